// The driver's side of the groundwater model: the wiring setters, the outputs of a
// step, the control-point file and the release.
#include "lateral/groundwater_model.h"

#include <cstdio>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/signals.h"
#include "core/zone_statistic.h"

namespace hydmo {

// Stores the pointer itself without copying the records; while the model is inactive the call does
// nothing and the member keeps its null default.
void GroundwaterModel::SetRiverExchangeRecords(RiverExchangeRecord* records) {
  if (!IsActive()) return;
  riverExchange_ = records;
}

void GroundwaterModel::SetSoilRunoff(SubbasinRunoffArrays runoff) {
  if (!IsActive()) return;
  soilRunoff_ = runoff;
}

// Goes through the layers from 1, because entry 0 of the layer and tracer vectors is unused. The
// two reports come last, once every layer's grids are written.
void GroundwaterModel::WriteOutputs(const ModelDate& date) {
  if (!IsActive()) return;
  // The baseflow grid is the soil model's, written with its outputs of the step; written here
  // as well, each step's file came twice (the second with "_001") and its sums counted
  // the step twice.
  for (int l = 1; l <= parameters_.layerCount; ++l) {
    const LayerState& layer = layers_[static_cast<std::size_t>(l)];
    for (GroundwaterLayerGrid which :
         {kLayerHead, kLayerOldHead, kLayerFlowX, kLayerFlowY, kLayerBalance})
      WriteGridOutputs(layer.indices[which], 1, false);
    for (std::size_t t = 1; t < tracers_.size(); ++t) {
      const GroundwaterTracerLayer& state = tracers_[t].layers[static_cast<std::size_t>(l)];
      WriteGridOutputs(state.index, 1, false);
      // The statistic pointer may be null, so it is tested before each use, here and in
      // FlushBuffers.
      if (state.statistic != nullptr)
        state.statistic->FinishStep(date.year, date.month, date.day, date.hour, date.minute, 1);
    }
  }
  ReportUnbalancedLayers(date);
  ReportTracerBounds(date);
}

void GroundwaterModel::FlushBuffers() {
  if (!IsActive()) return;
  for (std::size_t t = 1; t < tracers_.size(); ++t)
    for (std::size_t l = 1; l < tracers_[t].layers.size(); ++l)
      if (tracers_[t].layers[l].statistic != nullptr) tracers_[t].layers[l].statistic->FlushRows();
  // A process that buffered no rows returns from this call before it opens the file.
  if (parameters_.controlRow > 0) WriteControlPointFluxes();
}

void GroundwaterModel::WriteControlPointFluxes() {
  if (controlPointRows_ == 0) return;
  // Lives to the end of the function, so it spans both the append and the reset of the row count.
  InterruptShield shield;
  const std::string& name = parameters_.controlPointFile;
  // Append mode creates a missing file and keeps the rows of earlier flushes.
  std::FILE* file = std::fopen(name.c_str(), "a+");
  if (file == nullptr) {
    if (diagnostics_) *diagnostics_ << "FATAL: error opening file " << name << kEndEntry;
    ThrowExitCode(exit_codes::kControlPointOpen);
  }
  const int n = parameters_.layerCount;
  for (int k = 0; k < controlPointRows_; ++k) {
    const GroundwaterControlPointRow& row = controlPointBuffer_[static_cast<std::size_t>(k)];
    std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year),
                 static_cast<long>(row.month), static_cast<long>(row.day),
                 static_cast<long>(row.hour));
    const double* v = row.values.data();
    // The pointer moves on six values per layer: layer 1 prints values 0 to 5, layer 2 values 6 to
    // 11. With two layers a line has 4 + 12 = 16 columns.
    for (int l = 0; l < n; ++l, v += 6)
      std::fprintf(file, "\t%g\t%g\t%g\t%g\t%g\t%g", v[0], v[1], v[2], v[3], v[4], v[5]);
    std::fputc('\n', file);
  }
  std::fclose(file);
  if (diagnostics_) {
    *diagnostics_ << "write " << name << "("
                  << static_cast<long>(controlPointRows_) * (48L * n + 24) << " of "
                  << kZoneStatisticsBufferBytes << " buffer-bytes)" << kEndEntry;
  }
  // Only the count goes back to 0; the rows keep their allocated values for reuse. Without this
  // the next flush would append the same rows again.
  controlPointRows_ = 0;
}

void GroundwaterModel::ReleaseModule() {
  if (moduleSwitch > 0) {
    // Must come before the clearing below, since the write needs the buffered rows, their count
    // and the file name.
    if (controlPointHere_ && initialised != 0) WriteControlPointFluxes();
    controlPointBuffer_.clear();
    controlPointRows_ = 0;
    parameters_.controlPointFile.clear();
    FreeLayerGrids();
    parameters_.layers.clear();
  }
  ModelComponent::ReleaseModule();
}

// The checked access throws std::out_of_range for a layer past the last one, and for a negative
// one, which the cast turns into a huge index. Layer 0 passes the check although its entry is
// unused.
GridMatrix GroundwaterModel::LayerGrid(int layer, GroundwaterLayerGrid which) const {
  return layers_.at(static_cast<std::size_t>(layer)).grids[which];
}

int GroundwaterModel::LayerGridIndex(int layer, GroundwaterLayerGrid which) const {
  return layers_.at(static_cast<std::size_t>(layer)).indices[which];
}

const GroundwaterLayerInputs& GroundwaterModel::LayerInputs(int layer) const {
  return layers_.at(static_cast<std::size_t>(layer)).in;
}

const GroundwaterLayerCounters& GroundwaterModel::LayerCounters(int layer) const {
  return layers_.at(static_cast<std::size_t>(layer)).counters;
}

const GroundwaterTracer& GroundwaterModel::Tracer(int tracer) const {
  return tracers_.at(static_cast<std::size_t>(tracer));
}

}  // namespace hydmo
