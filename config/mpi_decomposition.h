// MPI domain decomposition: the model domain is cut into one band of grid rows per
// process, the northernmost band going to the highest-numbered process. Each process
// gets a share of the domain's cells by its measured speed; with river re-infiltration
// between processes every river link stays whole on one process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "core/mpi_services.h"

namespace hydmo {

class ModelComponent;

// One cell of a river link.
struct RiverLinkCell {
  RiverLinkCell() = default;
  RiverLinkCell(std::int32_t row, std::int32_t column, double elevation, std::int32_t linkId,
                std::int32_t bandProcess, std::int32_t ownerProcess, std::int32_t indexInLink)
      : row(row),
        column(column),
        linkId(linkId),
        bandProcess(bandProcess),
        ownerProcess(ownerProcess),
        elevation(elevation),
        indexInLink(indexInLink) {}

  // Link id ascending, then the higher cell first.
  bool operator<(const RiverLinkCell& other) const {
    if (linkId != other.linkId) return linkId < other.linkId;
    return elevation > other.elevation;
  }

  std::int32_t row = 0;
  std::int32_t column = 0;
  std::int32_t linkId = 0;
  std::int32_t bandProcess = 0;   // process whose band holds the cell
  std::int32_t ownerProcess = 0;  // process that owns the whole link
  double elevation = 0;
  std::int32_t indexInLink = 0;  // 0 for the highest cell
};

// The 32-byte broadcast form of a cell (little-endian, no padding).
inline constexpr int kRiverLinkCellBytes = 32;
void PackRiverLinkCell(const RiverLinkCell& cell, unsigned char* out);
RiverLinkCell UnpackRiverLinkCell(const unsigned char* in);

class RiverLink {
 public:
  RiverLink() = default;
  RiverLink(std::int32_t linkId, std::int32_t ownerProcess, std::int32_t cellCount,
            std::vector<RiverLinkCell> cells = {})
      : linkId(linkId),
        ownerProcess(ownerProcess),
        cellCount(cellCount),
        cells_(std::move(cells)) {}
  virtual ~RiverLink() = default;

  virtual void SetCells(std::vector<RiverLinkCell> cells) { cells_ = std::move(cells); }
  virtual std::vector<RiverLinkCell>& GetCells() { return cells_; }
  virtual const std::vector<RiverLinkCell>& GetCells() const { return cells_; }
  virtual RiverLinkCell& GetLastCell() { return cells_.back(); }
  virtual void AppendCell(const RiverLinkCell& cell) {
    cells_.push_back(cell);
    ++cellCount;
  }

  std::int32_t linkId = 0;
  std::int32_t ownerProcess = 0;
  std::int32_t cellCount = 0;

 private:
  std::vector<RiverLinkCell> cells_;
};

// ---- the steps of the decomposition, as pure functions ----

// w_j = s_j / sum(s), s_j = 1 / t_j (1 when t_j <= 0).
std::vector<double> SpeedWeights(const std::vector<double>& times);

// Regular-cell quotas of the processes for S regular and U river cells; hands out the
// links (ordered most cells first) and sets their owners and the owners of their cells.
std::vector<long> ComputeQuotas(long regularCells, long riverCells,
                                const std::vector<double>& weights, std::vector<RiverLink>& links);

// Rows 1..nrows of regions (preset to nodata) get the owner of every domain cell (zone
// above nodata): process n-1 from the north until its quota of regular cells is used,
// then n-2, ... ; process 0 takes all that remain. isRiver (may be null) marks river cells,
// which count against no quota. firstRows/lastRows get each band (-1 when empty).
void AssignRows(GridMatrix zones, GridMatrix isRiver, int nrows, int ncols, double nodata,
                std::vector<long> quotas, GridMatrix regions, std::vector<int>& firstRows,
                std::vector<int>& lastRows);

// Largest number of run pairs a row of grids::kMpiHelper can carry (the pair after the last
// run, which ends the list, must fit as well).
inline int MaxStripsPerRow(int ncols) {
  return (ncols - 2) / 2;
}
// Run-length pairs of one row for process 0 (owner, length; element 0 = leading nodata
// cells) or, for rank > 0, (first column, length) of the own runs. False when the row
// needs more pairs than MaxStripsPerRow; the row is then left partly written.
bool BuildHelperRow(const double* regions, double* helper, int ncols, double nodata, int rank);

// grids::kMpiHalo of rows first..last: every neighbour of an own cell that another process owns.
void MarkHalo(GridMatrix regions, GridMatrix halo, int ownFirst, int ownLast, int nrows, int ncols,
              int rank, double nodata);

// HaloReceiveList over rows first..last (the band with its halo rows).
std::vector<HaloSegment> BuildHaloReceiveList(GridMatrix regions, GridMatrix halo, int first,
                                              int last, int ncols);

// The surface-water interaction switch of [unsatzon_model] (its fourth value line; 2 and
// more select river re-infiltration between processes); 0 when the section is absent.
// Reads the first integer of each of the section's first five value lines.
int ReadReinfiltrationSwitch(ModelComponent& reader, const std::string& controlFileName);

// The cells of this process's band by the owner of their link (linkCellsInBand, as long
// as the largest such owner needs) and the cells of the links this process owns by the
// process whose band holds them (ownLinkCells, one list per process), each in the order
// of the link list and, within a link, in link order.
void BuildLinkCellLists(std::vector<RiverLink>& links, int rank, int processCount,
                        std::vector<std::vector<RiverLinkCell>>& linkCellsInBand,
                        std::vector<std::vector<RiverLinkCell>>& ownLinkCells);

// ---- the collective operation ----

struct MPIDecompositionInput {
  GridMatrix zones = nullptr;       // process 0: whole domain
  GridMatrix elevation = nullptr;   // process 0: whole domain
  GridMatrix riverLinks = nullptr;  // process 0: grids::kRiverLinks, or null
  int reinfiltrationSwitch = 0;     // process 0: from ReadReinfiltrationSwitch
  std::string speedFactorFile = "MpiSpeedFactor.dat";
};

struct MPIDecomposition {
  std::vector<int> firstRows;  // per process
  std::vector<int> lastRows;
  int regionsIndex =
      0;  // grid-table entries of grids::kMpiRegions, grids::kMpiHelper, grids::kMpiHalo
  int helperIndex = 0;
  int haloIndex = 0;
  GridMatrix regions = nullptr;
  GridMatrix helper = nullptr;
  GridMatrix halo = nullptr;
  int gridFirstRow = 1;  // rows of the three grids on this process
  int gridLastRow = 0;
  std::vector<HaloSegment> haloSendList;
  std::vector<HaloSegment> haloReceiveList;
  std::vector<std::int32_t> cellCounts;  // n + 1 elements
  std::vector<RiverLink> riverLinks;
  std::vector<std::vector<RiverLinkCell>> linkCellsInBand;  // by link owner
  std::vector<std::vector<RiverLinkCell>> ownLinkCells;     // by band process
  std::vector<double> weights;                              // process 0
};

// Collective over the world communicator. Registers the three region grids in the grid
// table of config, sets its own rows, region grid pointers, halo lists and cell counts.
void CreateMPIRegions(ModelComponent& config, const MPIDecompositionInput& input,
                      MPIDecomposition& out);

}  // namespace hydmo
