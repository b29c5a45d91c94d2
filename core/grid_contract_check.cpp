/*
 * Matches the grids that sub-models read against the grids that sub-models publish, in two ways.
 * CheckGridReads works on built components: it asks each one which conditions hold, falls back on
 * the grid table, and ends at the first unmet read. ContractFaults has only the declared
 * contracts, so it takes the catalogue's producer in place of the table and gathers a text for
 * each fault. Both look up publishers with FindPublish and compare turns with ComesBefore, so a
 * change to the turn order reaches both.
 */
#include "core/grid_contract_check.h"

#include "core/exit_code.h"
#include "core/model_component.h"

namespace hydmo {

namespace {

// Grids that come with the control file, the configuration or the interpolators: they
// stand in the grid table before the first sub-model is built.
bool IsInputOfTheRun(const CatalogueGrid& entry) {
  const GridProducer p = entry.Producer();
  return p == GridProducer::kControlFile || p == GridProducer::kConfiguration ||
         p == GridProducer::kInterpolator;
}

// The read's grids for member m (m unused by single names), as the reader names them.
std::vector<std::string> NamesOf(const ModelComponent& reader, const GridReadSpec& read, int m) {
  // CheckMember pairs names[k] with refs[k], so the order of Refs() is kept and no reference may
  // be skipped here.
  std::vector<std::string> names;
  for (const GridRef& ref : read.grids.Refs()) names.push_back(reader.NameOf(ref, m));
  return names;
}

// The name of a reference in a text about contracts.
std::string Shown(const GridRef& ref) {
  // Pattern "p" with member 2 and instance "q" reads "p member 2 of q"; a negative member adds
  // nothing.
  std::string text(ref.entry->Pattern());
  if (ref.member >= 0) text += " member " + std::to_string(ref.member);
  if (!ref.instance.empty()) text += " of " + std::string(ref.instance);
  return text;
}

std::string ShownChoice(const GridReadSpec& read) {
  std::vector<std::string> names;
  for (const GridRef& ref : read.grids.Refs()) names.push_back(Shown(ref));
  return ChoiceList(names);
}

// Strictly before: two turns at the same position do not satisfy each other, so callers let a
// sub-model's own publication through separately.
bool ComesBefore(StepTurn publisher, StepTurn reader, bool interceptionFirst) {
  return StepPosition(publisher, interceptionFirst) < StepPosition(reader, interceptionFirst);
}

// Two publications of one entry that name a common grid.
bool Overlap(const GridPublish& a, const GridContract& ca, const GridPublish& b,
             const GridContract& cb) {
  // Entries are compared by address, so both contracts must point into the same catalogue.
  if (a.grid.entry != b.grid.entry) return false;
  // Tracer grids carry the module name of their publisher.
  if (a.grid.entry->Family() == GridFamily::kPerTracer) {
    // An empty instance stands for the contract's own module, so a publication by module "A"
    // without an instance overlaps one that names "A".
    const std::string_view ia = a.grid.instance.empty() ? ca.module : a.grid.instance;
    const std::string_view ib = b.grid.instance.empty() ? cb.module : b.grid.instance;
    if (ia != ib) return false;
  }
  // Member 2 overlaps member 2 and the every-member reference, but not member 3. The conditions of
  // the two publications take no part.
  return a.grid.member == GridRef::kEveryMember || b.grid.member == GridRef::kEveryMember ||
         a.grid.member == b.grid.member;
}

// Keeps only a view of the components, so their array must outlive the object.
class ReadCheck {
 public:
  ReadCheck(std::span<ModelComponent* const> components, bool interceptionFirst)
      : components_(components), interceptionFirst_(interceptionFirst) {}

  void Check(ModelComponent& reader) const {
    const GridContract* contract = reader.GetGridContract();
    if (contract == nullptr) return;
    for (const GridReadSpec& read : contract->reads) {
      if (read.need != GridNeed::kRequired || !reader.Holds(read.when)) continue;
      // The first reference decides for the whole choice whether it is checked member by member,
      // and its family gives the count.
      const GridRef& first = read.grids.refs[0];
      if (!first.IsEveryMember()) {
        CheckMember(reader, *contract, read, GridRef::kNoMember);
        continue;
      }
      const int count = reader.MemberCount(first.entry->Family());
      // The count is the last member number, inclusive: from 1 with count 3 checks 1, 2 and 3,
      // from 1 with count 0 checks nothing. Members may be met by different grids of the choice.
      for (int m = first.entry->FirstMember(); m <= count; ++m)
        CheckMember(reader, *contract, read, m);
    }
  }

 private:
  void CheckMember(ModelComponent& reader, const GridContract& contract, const GridReadSpec& read,
                   int m) const {
    const std::vector<std::string> names = NamesOf(reader, read, m);
    for (std::size_t k = 0; k < names.size(); ++k)
      if (IsMet(reader, contract, read, read.grids.refs[k], names[k])) return;
    // absentName only enters the message; it is never tried as a grid.
    if (names.size() == 1 && read.absentName.empty()) {
      WriteMissingGrid(reader.Diagnostics(), names.front(), reader.ModuleName());
    } else {
      std::vector<std::string> listed = names;
      if (!read.absentName.empty()) listed.emplace_back(read.absentName);
      WriteMissingChoice(reader.Diagnostics(), ChoiceList(listed), reader.ModuleName());
    }
    ThrowExitCode(exit_codes::kGridMissing);
  }

  bool IsMet(const ModelComponent& reader, const GridContract& contract, const GridReadSpec& read,
             const GridRef& ref, const std::string& name) const {
    // Stays true when a publisher is found but its turn is too late. The grid table is then not
    // asked, since a grid standing there does not show that this step's value has been written.
    bool published = false;
    for (ModelComponent* publisher : components_) {
      if (publisher == nullptr || !publisher->IsSwitchedOn()) continue;
      const GridContract* other = publisher->GetGridContract();
      if (other == nullptr) continue;
      // The search goes by reference, not by member, so one publication answers for every member;
      // the name serves the table lookup alone.
      const GridPublish* publish = other->FindPublish(ref);
      if (publish == nullptr || !publisher->Holds(publish->when)) continue;
      published = true;
      // A late publisher does not end the loop, as another one may still come in time.
      if (read.from != ReadsFrom::kThisStep || publisher == &reader ||
          ComesBefore(other->TurnOf(*publish), contract.TurnOf(read), interceptionFirst_))
        return true;
    }
    // A grid no switched-on sub-model publishes may still come with the control file.
    return !published && reader.HasGridNamed(name);
  }

  std::span<ModelComponent* const> components_;
  bool interceptionFirst_;
};

}  // namespace

// The whole list is searched for publishers, so a component may be served by one listed after it;
// only turns count.
void CheckGridReads(std::span<ModelComponent* const> components, bool interceptionFirst) {
  const ReadCheck check(components, interceptionFirst);
  for (ModelComponent* reader : components)
    if (reader != nullptr && reader->IsSwitchedOn()) check.Check(*reader);
}

// Without components no condition can be asked: a publication counts whatever its condition, and
// optional reads are checked like required ones.
std::vector<std::string> ContractFaults(std::span<const GridContract* const> contracts,
                                        bool interceptionFirst) {
  std::vector<std::string> faults;
  for (const GridContract* reader : contracts) {
    if (reader == nullptr) continue;
    for (const GridReadSpec& read : reader->reads) {
      // A read of the other order of snow and interception is not made in this one.
      if ((read.when == kWhenInterceptionFirst && !interceptionFirst) ||
          (read.when == kWhenSnowFirst && interceptionFirst))
        continue;
      bool met = false;
      // Only chooses the wording of the fault; one publisher in time, for any grid of the choice,
      // outweighs late ones.
      bool later = false;
      for (const GridRef& ref : read.grids.Refs()) {
        if (IsInputOfTheRun(*ref.entry)) met = true;
        for (const GridContract* publisher : contracts) {
          if (publisher == nullptr) continue;
          const GridPublish* publish = publisher->FindPublish(ref);
          if (publish == nullptr) continue;
          if (read.from != ReadsFrom::kThisStep || publisher == reader ||
              ComesBefore(publisher->TurnOf(*publish), reader->TurnOf(read), interceptionFirst))
            met = true;
          else
            later = true;
        }
      }
      if (met) continue;
      faults.push_back(
          std::string(reader->module) + " reads " + ShownChoice(read) +
          (later ? " of this step before its publisher's turn" : ", which no sub-model publishes"));
    }
  }
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    const GridContract* a = contracts[i];
    if (a == nullptr) continue;
    for (std::size_t pa = 0; pa < a->publishes.size(); ++pa) {
      const GridPublish& publish = a->publishes[pa];
      const GridProducer producer = publish.grid.entry->Producer();
      if (producer != a->producer && producer != GridProducer::kEverySubModel)
        faults.push_back(std::string(a->module) + " publishes " + Shown(publish.grid) +
                         ", which the catalogue gives to another publisher");
      for (std::size_t j = i; j < contracts.size(); ++j) {
        const GridContract* b = contracts[j];
        if (b == nullptr) continue;
        // Within one contract the partner starts after pa, so three publications give the pairs
        // 0-1, 0-2 and 1-2: no publication meets itself and no pair is reported twice.
        for (std::size_t pb = j == i ? pa + 1 : 0; pb < b->publishes.size(); ++pb)
          if (Overlap(publish, *a, b->publishes[pb], *b))
            faults.push_back(Shown(publish.grid) + " is published by " + std::string(a->module) +
                             " and " + std::string(b->module));
      }
    }
  }
  return faults;
}

}  // namespace hydmo
