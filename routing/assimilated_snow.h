// The snow storages of one cell when an assimilated grid gives its total snow water: the
// new total is shared between liquid and solid water as the cell held them, and with the
// glacier weighing the on-glacier storages take the same total and the glacier mask decides
// which of the two sets the cell keeps.
#pragma once

namespace hydmo {

// The snow storages of one cell (mm) and its glacierized fraction.
struct AssimilatedSnowCell {
  double liquid = 0;  // liquid water of the snow cover
  double solid = 0;   // frozen water of the snow cover
  double liquidOnGlacier = 0;
  double solidOnGlacier = 0;
  double totalOnGlacier = 0;
  double glacierized = 0;  // glacier share of the cell: 1 glacier, 0 none
};

// Shares total between liquid and solid by their present ratio; where there is no solid
// storage, defaultLiquidPercent of it becomes liquid and the rest solid.
inline void SplitSnowStorage(double total, double defaultLiquidPercent, double& liquid,
                             double& solid) {
  if (solid > 0) {
    const double a = liquid / (liquid + solid);
    liquid = a * total;
    solid = (1 - a) * total;
  } else {
    liquid = total * defaultLiquidPercent / 100;
    solid = (100 - defaultLiquidPercent) * total / 100;
  }
}

// The new total snow water of the cell. With weighing, the on-glacier storages take it as
// well; a glacier cell (fraction 1 or more) then keeps only the on-glacier storages, a cell
// without glacier only the others.
inline void AssimilateSnowCell(double total, double defaultLiquidPercent, bool weighing,
                               AssimilatedSnowCell& cell) {
  SplitSnowStorage(total, defaultLiquidPercent, cell.liquid, cell.solid);
  if (!weighing) return;
  SplitSnowStorage(total, defaultLiquidPercent, cell.liquidOnGlacier, cell.solidOnGlacier);
  cell.totalOnGlacier = total;
  if (cell.glacierized >= 1) {
    cell.liquid = 0;
    cell.solid = 0;
  } else if (cell.glacierized <= 0) {
    cell.liquidOnGlacier = 0;
    cell.solidOnGlacier = 0;
    cell.totalOnGlacier = 0;
  }
}

}  // namespace hydmo
