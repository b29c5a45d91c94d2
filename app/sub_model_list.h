// SubModelList: the components of a run after the interpolators, in one ordered list.
// The driver dates, flushes, marks and releases them through the list alone; only its
// step (Application::RunStep) names them one by one, since that order is the model.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/grid_catalogue.h"
#include "core/model_component.h"
#include "core/sub_model.h"

namespace hydmo {

class SubModelList {
 public:
  // What the driver asks of one component besides its steps.
  template <class T>
  struct Duties {
    // Appends the buffered rows of its statistics and files; empty: nothing buffered.
    std::function<void(T&)> flush = nullptr;
    // The release at the end of the run; empty: ReleaseModule.
    std::function<void(T&)> release = nullptr;
    // Frees its tracer arrays (when active) before any component is released.
    bool freesTracers = false;
    // Takes the end date when the user ends the run after the current step.
    bool dated = true;
    // At the end of the run its buffers go after those of every other component.
    bool flushedLastAtEnd = false;
    // Dated and flushed by the commands of the temperature pre-spin-up as well.
    bool inPreSpinUp = true;
  };

  // The grid contract a component type declares (its static GridContractOf), or null.
  template <class T>
  static const GridContract* DeclaredContract() {
    if constexpr (requires { T::GridContractOf(); })
      return &T::GridContractOf();
    else
      return nullptr;
  }

  // A typed place of the list. Declaring one reserves the next place; the component is
  // put there once it is built. Reads like a pointer; null until put and after Clear.
  template <class T>
  class Slot {
   public:
    Slot(SubModelList& list, int releaseTurn)
        : list_(list), place_(list.Reserve(releaseTurn, DeclaredContract<T>())) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    T* Put(std::unique_ptr<T> component, Duties<T> duties = {}) {
      return list_.Put(place_, std::move(component), std::move(duties));
    }
    T* get() const { return static_cast<T*>(list_.TypedAt(place_)); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

   private:
    SubModelList& list_;
    std::size_t place_;
  };

  SubModelList() = default;
  // Deletes what Clear did not, in release order, without releasing it first.
  ~SubModelList();
  SubModelList(const SubModelList&) = delete;
  SubModelList& operator=(const SubModelList&) = delete;

  // The next place of the list. Release goes by ascending turn; of one turn, the later
  // place goes first (so a list of one turn is released in reverse order). contract:
  // what the place's component type reads and publishes, null when it declares nothing.
  std::size_t Reserve(int releaseTurn, const GridContract* contract = nullptr);
  template <class T>
  T* Put(std::size_t place, std::unique_ptr<T> component, Duties<T> duties);
  // The component at place as its own type (void*), null while the place is empty.
  void* TypedAt(std::size_t place) const { return entries_[place].typed; }
  // True when every reserved place holds its component.
  bool IsComplete() const;
  // The declared contracts of the places (built or not), in list order; null: none.
  std::vector<const GridContract*> Contracts() const;
  // The components put into their places, in list order.
  std::vector<ModelComponent*> Components() const;

  // Every dated component takes date as its end date (ModelComponent::SetDate); in the
  // pre-spin-up only those dated there.
  void SetEndDate(const ModelDate& date, bool inPreSpinUp);
  // The flush of a user's request, in list order; in the pre-spin-up only the
  // components flushed there.
  void FlushOnRequest(bool inPreSpinUp);
  // The flush at the end of the run: list order, those flushed last at the end after.
  void FlushAtEnd();
  void SetInitialised(int flag);
  void FreeTracers();
  // Releases every component in release order.
  void Release();
  // Deletes every component in release order; the places stay reserved and empty.
  void Clear();

 private:
  struct Entry {
    int releaseTurn = 0;
    const GridContract* contract = nullptr;
    std::unique_ptr<ModelComponent> component;
    void* typed = nullptr;
    std::function<void()> flush;
    std::function<void()> release;
    std::function<void()> freeTracers;
    bool dated = true;
    bool flushedLastAtEnd = false;
    bool inPreSpinUp = true;
  };
  // Places in release order.
  std::vector<std::size_t> ReleaseOrder() const;

  std::vector<Entry> entries_;
};

template <class T>
T* SubModelList::Put(std::size_t place, std::unique_ptr<T> component, Duties<T> duties) {
  static_assert(std::is_base_of_v<ModelComponent, T>);
  Entry& entry = entries_[place];
  T* typed = component.get();
  entry.component = std::move(component);
  entry.typed = typed;
  if (duties.flush) entry.flush = [typed, flush = std::move(duties.flush)] { flush(*typed); };
  if (duties.release)
    entry.release = [typed, release = std::move(duties.release)] { release(*typed); };
  if constexpr (std::is_base_of_v<SubModel, T>) {
    if (duties.freesTracers)
      entry.freeTracers = [typed] {
        if (typed->IsActive() != 0) typed->FreeTracers();
      };
  }
  entry.dated = duties.dated;
  entry.flushedLastAtEnd = duties.flushedLastAtEnd;
  entry.inPreSpinUp = duties.inPreSpinUp;
  return typed;
}

}  // namespace hydmo
