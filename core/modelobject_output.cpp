// Grid output control. Placeholder until the accumulation and writing of the
// entries' output files is built: any write code that asks for output ends the
// run with a clear message instead of silently writing nothing.
#include "core/diagnostics.h"
#include "core/exitcode.h"
#include "core/modelobject.h"

namespace hydmo {

void modelobject::WriteGridOutputs(int index, int /*gather*/, bool /*suppressEnd*/) {
  if (gridTable == nullptr || index < 1 || index > kGridTableLimit) return;
  const GridTableEntry& entry = (*gridTable)[index];
  if (entry.grid == nullptr && entry.stack == nullptr) return;
  if (entry.writeDigit1 == 0 && entry.writeDigit2 == 0 && entry.minFlag == 0 &&
      entry.maxFlag == 0 && entry.writeDigit4 == 0)
    return;
  if (diagnostics_) {
    *diagnostics_ << "FATAL: grid output control is not available (grid table entry " << index
                  << ")" << kEndEntry;
  }
  ThrowExitCode(exitcodes::kOutputCreate);
}

void modelobject::WriteStackOutputs(int index) {
  WriteGridOutputs(index, 0, false);
}

}  // namespace hydmo
