/*
 * Turns catalogue entries and references into grid-table names, finds the publication that serves
 * a reference, and writes the messages for absent grids. The name methods of GridRef return an
 * empty string without an entry, take a single grid's pattern as it is, and leave families to
 * CatalogueGrid::NameOf, which fills the placeholders. Asking for a name that lacks its number
 * throws std::logic_error.
 */
#include "core/grid_catalogue.h"

#include <stdexcept>

#include "core/diagnostics.h"

namespace hydmo {

// Positions are the enumerator values, so comparing two of them gives the order within a step.
// Normally snow is 8 and interception 9; with interceptionFirst they trade places and other turns
// keep theirs.
int StepPosition(StepTurn turn, bool interceptionFirst) {
  if (interceptionFirst) {
    if (turn == StepTurn::kSnow) return static_cast<int>(StepTurn::kInterception);
    if (turn == StepTurn::kInterception) return static_cast<int>(StepTurn::kSnow);
  }
  return static_cast<int>(turn);
}

namespace {

// Replaces the first placeholder of pattern by text; a pattern without it stays.
void Fill(std::string& name, std::string_view placeholder, const std::string& text) {
  const std::size_t at = name.find(placeholder);
  if (at != std::string::npos) name.replace(at, placeholder.size(), text);
}

}  // namespace

// Throws for a family, so that a pattern with open placeholders is never taken for a grid's name.
std::string CatalogueGrid::Name() const {
  if (family_ != GridFamily::kSingle)
    throw std::logic_error("the family " + std::string(pattern_) + " has no single name");
  return std::string(pattern_);
}

std::string CatalogueGrid::NameOf(int number, std::string_view instance) const {
  std::string name(pattern_);
  if (family_ == GridFamily::kPerLayer || family_ == GridFamily::kPerLayerAndTotal ||
      family_ == GridFamily::kPerTracer) {
    // Both kNoMember (-1) and kEveryMember (-2) are caught here; member 0 passes.
    if (number < 0) throw std::logic_error("a member of " + name + " needs its number");
    Fill(name, "%d", std::to_string(number));
  }
  // The number is filled in before the instance, so a "%d" inside the instance text would stay
  // untouched. A pattern like "x_%d_%s" with 2 and "abc" gives "x_2_abc".
  if (family_ == GridFamily::kPerTracer || family_ == GridFamily::kPerInstance)
    Fill(name, "%s", std::string(instance));
  return name;
}

// For a numbered family the reference must hold a real member: an every-member one passes -2 on
// and throws.
std::string GridRef::Name() const {
  if (entry == nullptr) return {};
  if (entry->Family() == GridFamily::kSingle) return entry->Name();
  return entry->NameOf(member, instance);
}

// The given m replaces the stored member, even when the reference names one.
std::string GridRef::NameOfMember(int m) const {
  if (entry == nullptr) return {};
  if (entry->Family() == GridFamily::kSingle) return entry->Name();
  return entry->NameOf(m, instance);
}

std::string GridRef::NameFor(int m, std::string_view ownInstance) const {
  if (entry == nullptr) return {};
  if (entry->Family() == GridFamily::kSingle) return entry->Name();
  // With m = 5, a reference to member 2 still yields member 2, while an every-member reference
  // yields member 5.
  return entry->NameOf(IsEveryMember() ? m : member, instance.empty() ? ownInstance : instance);
}

const GridPublish* GridContract::FindPublish(const GridRef& ref) const {
  for (const GridPublish& publish : publishes) {
    // Entries are compared by address, which identifies them because CatalogueGrid cannot be
    // copied.
    if (publish.grid.entry != ref.entry) continue;
    // A tracer grid of another sub-model carries that one's module name.
    if (ref.entry->Family() == GridFamily::kPerTracer && !ref.instance.empty() &&
        ref.instance != module)
      continue;
    // An every-member publication serves any member, but an every-member reference is not matched
    // by a publication of one member. The result points into publishes and is valid only while
    // that vector is unchanged.
    if (publish.grid.member == GridRef::kEveryMember || publish.grid.member == ref.member)
      return &publish;
  }
  return nullptr;
}

std::string ChoiceList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last separator differs: two names give "a or b", three give "a, b or c", and a single
    // name gets none.
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

// Only writes the message, or nothing without a stream; ending the run is left to the caller.
void WriteMissingGrid(DiagnosticsStream* diagnostics, const std::string& name,
                      const std::string& reader) {
  if (diagnostics == nullptr) return;
  *diagnostics << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n"
               << name << " not found in memory,\nThese data are needed within " << reader
               << " \nif they are interpolated data, please specify an interpolator for\n"
               << name
               << " in the control file or read it in as a "
                  "standardfile,\n-----------------------------------------------------------\n"
               << kEndEntry;
}

// Expects nameList already joined, as ChoiceList does it, since the text is inserted twice as it
// stands.
void WriteMissingChoice(DiagnosticsStream* diagnostics, const std::string& nameList,
                        const std::string& reader) {
  if (diagnostics == nullptr) return;
  *diagnostics << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
               << "Wether " << nameList << " \nwhere found in memory,\n"
               << "One of these data sets has to be present within " << reader << " \n"
               << "If the data are to be interpolated, please specify an interpolatior for\n"
               << nameList << " in the control file,\n"
               << "or read it as a standard grid \n"
               << "-----------------------------------------------------------------------\n"
               << kEndEntry;
}

}  // namespace hydmo
