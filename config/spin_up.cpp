/*
 * Turns a grid value into a whole-numbered class, and that class into the text piece a class key
 * holds.
 */
#include "config/spin_up.h"

#include <cmath>
#include <cstdio>

namespace hydmo {

double SpinUpClass(double value, double width, bool squareRoot) {
  if (squareRoot) value = std::sqrt(std::fabs(value));
  return std::floor(value / width);
}

std::string SpinUpKeyPart(double spinUpClass) {
  char text[64];
  std::snprintf(text, sizeof text, "%04.0lf'", spinUpClass);
  return text;
}

}  // namespace hydmo
