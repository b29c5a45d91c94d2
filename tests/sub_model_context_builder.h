// The run context a sub-model receives at construction, built for a test: the fixture
// names the pieces it cares about (domain, zones, period, tables, halos) and everything
// else keeps the value the driver leaves for a run without it.
#pragma once

#include <string>

#include "core/sub_model.h"

namespace hydmo::test {

class SubModelContextBuilder {
 public:
  // Diagnostics and grid table; the control file is "control.intern" in dir (which ends
  // in '/'), and the outputs go to dir.
  SubModelContextBuilder(DiagnosticsStream* diagnostics, GridTable* table, const std::string& dir) {
    context_.diagnostics = diagnostics;
    context_.gridTable = table;
    context_.controlFileName = dir + "control.intern";
    context_.outputDirectory = dir;
  }

  // The domain and the band of rows this process computes.
  SubModelContextBuilder& Grid(const ModelGridGeometry& g) {
    context_.ncols = g.ncols;
    context_.nrows = g.nrows;
    context_.firstOwnRow = g.FirstOwnRow;
    context_.lastOwnRow = g.LastOwnRow;
    context_.xllcorner = g.xllcorner;
    context_.yllcorner = g.yllcorner;
    context_.cellsize = g.cellsize;
    context_.nodata = g.nodata_value;
    return *this;
  }
  SubModelContextBuilder& CellSize(double metres) {
    context_.cellsize = metres;
    return *this;
  }
  SubModelContextBuilder& OwnRows(int first, int last) {
    context_.firstOwnRow = first;
    context_.lastOwnRow = last;
    return *this;
  }
  SubModelContextBuilder& Ranges(RowColumnRange* ranges) {
    context_.rowColumnRange = ranges;
    return *this;
  }
  // Zones of codes 1..count; records may be null where the sub-model keeps no statistics.
  SubModelContextBuilder& Zones(int* index, ZoneRecord* records, int count) {
    context_.zoneIndex = index;
    context_.zoneRecords = records;
    context_.zoneCount = count;
    context_.maxZoneCode = count;
    return *this;
  }
  SubModelContextBuilder& InputDirectory(const std::string& dir) {
    context_.inputDirectory = dir;
    return *this;
  }
  SubModelContextBuilder& OutputDirectory(const std::string& dir) {
    context_.outputDirectory = dir;
    return *this;
  }
  SubModelContextBuilder& Start(const ModelDate& date) {
    context_.startDate = date;
    return *this;
  }
  SubModelContextBuilder& End(const ModelDate& date) {
    context_.endDate = date;
    return *this;
  }
  SubModelContextBuilder& TimeStep(int minutes) {
    context_.modelTimeStep = minutes;
    return *this;
  }
  SubModelContextBuilder& Period(const ModelDate& start, const ModelDate& end, int minutes) {
    return Start(start).End(end).TimeStep(minutes);
  }
  SubModelContextBuilder& LandUses(LandUseRecord* table) {
    context_.landUseTable = table;
    return *this;
  }
  SubModelContextBuilder& Soils(SoilRecord* table) {
    context_.soilTable = table;
    return *this;
  }
  SubModelContextBuilder& ProgressInterval(int hours) {
    context_.progressInterval = hours;
    return *this;
  }
  SubModelContextBuilder& Location(double latitude, double longitude, double referenceMeridian) {
    context_.latitude = latitude;
    context_.longitude = longitude;
    context_.referenceMeridian = referenceMeridian;
    return *this;
  }
  // The cell counts and halo lists of a decomposition into bands.
  template <class Decomposition>
  SubModelContextBuilder& Halos(Decomposition& decomposition) {
    context_.mpiCellCounts = decomposition.cellCounts.data();
    context_.haloSendList = &decomposition.haloSendList;
    context_.haloReceiveList = &decomposition.haloReceiveList;
    return *this;
  }

  SubModelContext Build() const { return context_; }
  operator SubModelContext() const { return context_; }  // NOLINT: implicit on purpose

 private:
  SubModelContext context_;
};

}  // namespace hydmo::test
