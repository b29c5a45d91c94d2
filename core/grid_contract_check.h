// The checks of the grid contracts of a run (core/grid_catalogue.h): the one the driver
// makes before the first step, on the built sub-models, and the one over the declared
// contracts alone, which the tests make for every sub-model of the run.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/grid_catalogue.h"

namespace hydmo {

class ModelComponent;

// Every required read of every switched-on component whose condition holds must be met
// by one of its grids: published by a switched-on component (itself included) whose
// turn comes before the read's turn when the value is of this step, or, when no
// switched-on component publishes it, standing in the grid table. The first read that is
// not met ends the run with the message of a missing grid (or choice) that names it and
// its reader, exit code 33. Components are taken in the order given; null ones are
// skipped. interceptionFirst: interception takes its turn before snow.
void CheckGridReads(std::span<ModelComponent* const> components, bool interceptionFirst);

// The faults of a run's declared contracts, one text each: a read (of any condition but
// that of the other order of snow and interception) of
// which no grid is published by a contract or provided by the control file or the
// configuration; a read of this step whose every publisher takes a later turn; a grid
// published twice; a grid published by a contract that the catalogue gives to another
// publisher.
std::vector<std::string> ContractFaults(std::span<const GridContract* const> contracts,
                                        bool interceptionFirst);

}  // namespace hydmo
