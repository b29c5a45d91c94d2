/*
 * Adds up the wall time of output scopes: a depth counter lets only the outermost one add its
 * span, so nested scopes are not counted twice.
 */
#include "core/output_time.h"

#include <chrono>

namespace hydmo {

namespace {

double seconds = 0;
int depth = 0;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double OutputSeconds() {
  return seconds;
}

OutputTime::OutputTime() : outermost_(depth++ == 0) {
  if (outermost_) start_ = Now();
}

OutputTime::~OutputTime() {
  --depth;
  if (outermost_) seconds += Now() - start_;
}

}  // namespace hydmo
