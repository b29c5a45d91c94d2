// Spin-up units: groups of cells that share one class key, so that the sub-models can
// treat the cells of a unit alike while the model period is repeated to bring slow
// storages into balance. The units come from a grid of unit numbers or from classes of
// given width of several grids.
#pragma once

#include <string>

namespace hydmo {

// One unit; its id is its position in the list of its process (entry 0 is a placeholder).
struct HydrologicResponseUnit {
  int id = 0;
  std::string key;  // the class key shared by its cells
  int row = 0;      // the first cell of the unit
  int column = 0;
  unsigned char flag = 0;  // free for the sub-models that use the list
};

// The values of [SpinUp] the time loop uses.
struct SpinUpSettings {
  int spinUpSwitch = 0;  // 0: no spin-up
  int doTemperaturePreSpinUp = 0;
  int repeatCount = 0;  // times the model period runs in all
};

// Most classes one grid may be divided into (0..9999).
inline constexpr double kMaxSpinUpClass = 9999;

// Class of a value for a class width: the value (or, with squareRoot, the square root of
// its absolute value) divided by the width and rounded down.
double SpinUpClass(double value, double width, bool squareRoot);
// A class as part of a class key: at least four digits, zero-filled, and an apostrophe
// ("0012'", "-003'").
std::string SpinUpKeyPart(double spinUpClass);

}  // namespace hydmo
