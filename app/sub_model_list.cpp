/*
 * Keeps a run's components in reserved places and passes the driver's requests on to them. Places
 * are reserved first and filled later, so the loops that call components skip empty ones. Requests
 * go in list order, while Release and Clear share the order from ReleaseOrder. Release leaves the
 * components in existence; Clear or the destructor deletes them.
 */
#include "app/sub_model_list.h"

#include <algorithm>
#include <numeric>

namespace hydmo {

SubModelList::~SubModelList() {
  Clear();
}

std::size_t SubModelList::Reserve(int releaseTurn, const GridContract* contract) {
  entries_.emplace_back();
  entries_.back().releaseTurn = releaseTurn;
  entries_.back().contract = contract;
  // An index stays valid when later reservations make the vector reallocate; a pointer to the
  // entry would not.
  return entries_.size() - 1;
}

std::vector<const GridContract*> SubModelList::Contracts() const {
  std::vector<const GridContract*> contracts;
  // Nulls are kept, so an index here equals the place, unlike in Components, which leaves out
  // empty places.
  for (const Entry& e : entries_) contracts.push_back(e.contract);
  return contracts;
}

std::vector<ModelComponent*> SubModelList::Components() const {
  std::vector<ModelComponent*> components;
  for (const Entry& e : entries_)
    if (e.component) components.push_back(e.component.get());
  return components;
}

bool SubModelList::IsComplete() const {
  // An empty list counts as complete.
  return std::all_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.component != nullptr; });
}

void SubModelList::SetEndDate(const ModelDate& d, bool inPreSpinUp) {
  for (Entry& e : entries_)
    if (e.component && e.dated && (e.inPreSpinUp || !inPreSpinUp))
      e.component->SetDate(d.year, d.month, d.day, d.hour, d.minute);
}

void SubModelList::FlushOnRequest(bool inPreSpinUp) {
  for (Entry& e : entries_)
    if (e.component && e.flush && (e.inPreSpinUp || !inPreSpinUp)) e.flush();
}

void SubModelList::FlushAtEnd() {
  // Two passes over the list: the second flushes just the entries marked flushedLastAtEnd.
  for (const bool last : {false, true})
    for (Entry& e : entries_)
      if (e.component && e.flush && e.flushedLastAtEnd == last) e.flush();
}

void SubModelList::SetInitialised(int flag) {
  for (Entry& e : entries_)
    if (e.component) e.component->SetInitialised(flag);
}

void SubModelList::FreeTracers() {
  for (Entry& e : entries_)
    if (e.component && e.freeTracers) e.freeTracers();
}

std::vector<std::size_t> SubModelList::ReleaseOrder() const {
  std::vector<std::size_t> order(entries_.size());
  // Filling from the back gives descending places, which the stable sort keeps within equal turns:
  // turns 1, 2, 1 at places 0, 1, 2 start as 2, 1, 0 and end as 2, 0, 1.
  std::iota(order.rbegin(), order.rend(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return entries_[a].releaseTurn < entries_[b].releaseTurn;
  });
  return order;
}

void SubModelList::Release() {
  for (const std::size_t place : ReleaseOrder()) {
    Entry& e = entries_[place];
    if (!e.component) continue;
    if (e.release)
      e.release();
    else
      e.component->ReleaseModule();
  }
}

void SubModelList::Clear() {
  for (const std::size_t place : ReleaseOrder()) {
    Entry& e = entries_[place];
    e.component.reset();
    // The typed pointer and the callbacks refer to the deleted component, so they are emptied with
    // it. Clearing again then does nothing.
    e.typed = nullptr;
    e.flush = nullptr;
    e.release = nullptr;
    e.freeTracers = nullptr;
  }
}

}  // namespace hydmo
