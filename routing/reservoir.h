// Reservoir: a reservoir or lake of a routing description of the channel routing.
#pragma once

namespace hydmo {

// Its storage, outflow rules and water-level/volume table come with the channel routing;
// until then the driver and the data assimilation only pass pointers to it around.
class Reservoir {};

}  // namespace hydmo
