// Fixtures of the tests of the meteorological sub-models: the run context of a sub-model
// over one zone, on one process that computes whole grids, and an interpolator on it.
#pragma once

#include <memory>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/grid_table.h"
#include "core/model_component.h"
#include "core/mpi_services.h"
#include "core/sub_model.h"
#include "core/whole_grid_test.h"
#include "meteo/meteo_interpolator.h"
#include "sub_model_context_builder.h"
#include "test_util.h"

namespace hydmo::test {

// Zone code 1 and the run context of a sub-model over it.
class OneZoneContext {
 protected:
  // Diagnostics, grid table, the zone and the grid of the context; the control file is
  // "control.intern" in dir (which ends in '/') and the outputs go to dir. Dates, time
  // step and the zone's relative area are the test's.
  void SetOneZoneContext(DiagnosticsStream* diagnostics, GridTable* table, const std::string& dir,
                         const ModelGridGeometry& grid) {
    records_[1].zoneCode = 1;
    context_ =
        SubModelContextBuilder(diagnostics, table, dir).Grid(grid).Zones(zoneIndex_, records_, 1);
  }

  int zoneIndex_[2] = {0, 1};
  ZoneRecord records_[2];
  SubModelContext context_;
};

// A sub-model on one process over whole Rows x Cols grids of one zone.
template <int Rows, int Cols>
class OneZoneGridTest : public WholeGridTest<Rows, Cols>, public OneZoneContext {
 protected:
  // A grid filled by value(r, c), registered at the next entry of the table.
  GridMatrix AddGrid(const std::string& name, double (*value)(int, int)) {
    const GridMatrix g = this->Grid(value);
    this->Register(static_cast<int>(this->grids_.size()), name, g);
    return g;
  }

  // The context of the whole grid, its files in the test's directory.
  void SetUpContext(double cellsize, double nodata) {
    SetOneZoneContext(this->diag_.get(), &this->table_, this->Path(""),
                      WholeGridGeometry(Rows, Cols, 0, 0, cellsize, nodata));
  }
};

// An interpolator named "temperature" on whole grids of one zone.
template <int Rows, int Cols>
class OneZoneInterpolatorTest : public OneZoneGridTest<Rows, Cols> {
 protected:
  void TearDown() override {
    interpolator_.reset();
    this->FreeGrids();
    DiagnosticsTest::TearDown();
  }

  // Builds the interpolator at the first free entry of the table; returns its
  // constructor's result, which must be the code it throws.
  int Build() {
    int error = -1;
    interpolator_.reset();
    const int index = this->table_.FirstFreeIndex(1);
    const int thrown = ExitCodeOf([&] {
      interpolator_ = std::make_unique<MeteoInterpolator>(error, this->context_, nullptr, 200,
                                                          "temperature", index);
    });
    EXPECT_EQ(thrown, error);
    return error;
  }

  // Interpolates the record in use at its own date.
  int Step() {
    ModelDate d;
    interpolator_->GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    return ExitCodeOf([&] { interpolator_->InterpolateStep(d); });
  }

  std::unique_ptr<MeteoInterpolator> interpolator_;
};

}  // namespace hydmo::test
