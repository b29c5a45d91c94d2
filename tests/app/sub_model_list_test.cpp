#include "app/sub_model_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hydmo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A component that writes every call the list makes on it into a shared log.
class FakeComponent : public ModelComponent {
 public:
  FakeComponent(std::string name, std::vector<std::string>& log)
      : name_(std::move(name)), log_(log) {}
  ~FakeComponent() override { log_.push_back("delete " + name_); }
  void SetDate(int year, int month, int day, int hour, int minute) override {
    log_.push_back("date " + name_);
    ModelComponent::SetDate(year, month, day, hour, minute);
  }
  void Flush() { log_.push_back("flush " + name_); }
  void ReleaseModule() override {
    log_.push_back("release " + name_);
    ModelComponent::ReleaseModule();
  }
  void FinishRun() { log_.push_back("finish " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

using Duties = SubModelList::Duties<FakeComponent>;

// Four components a..d in list order, each with one duty that sets it apart:
//   a  turn 2, dated, flushed
//   b  turn 1, not dated
//   c  turn 2, flushed last at the end of the run
//   d  turn 2, left alone by the pre-spin-up
class SubModelListTest : public ::testing::Test {
 protected:
  SubModelListTest() {
    a_.Put(std::make_unique<FakeComponent>("a", log_), {.flush = &FakeComponent::Flush});
    b_.Put(std::make_unique<FakeComponent>("b", log_),
           {.flush = &FakeComponent::Flush, .dated = false});
    c_.Put(std::make_unique<FakeComponent>("c", log_),
           {.flush = &FakeComponent::Flush, .flushedLastAtEnd = true});
    d_.Put(std::make_unique<FakeComponent>("d", log_),
           {.flush = &FakeComponent::Flush, .inPreSpinUp = false});
  }

  std::vector<std::string> log_;
  SubModelList list_;
  SubModelList::Slot<FakeComponent> a_{list_, 2};
  SubModelList::Slot<FakeComponent> b_{list_, 1};
  SubModelList::Slot<FakeComponent> c_{list_, 2};
  SubModelList::Slot<FakeComponent> d_{list_, 2};
};

TEST_F(SubModelListTest, EachPassCallsEveryComponentItConcernsOnceInItsOrder) {
  const struct {
    const char* pass;
    std::function<void(SubModelList&)> run;
    std::vector<std::string> calls;
  } cases[] = {
      // b is not dated; d is not dated from the pre-spin-up.
      {"end date",
       [](SubModelList& l) {
         l.SetEndDate(ModelDate{0, 12, 31, 7, 2001}, false);
       },
       {"date a", "date c", "date d"}},
      {"end date in the pre-spin-up",
       [](SubModelList& l) {
         l.SetEndDate(ModelDate{0, 12, 31, 7, 2001}, true);
       },
       {"date a", "date c"}},
      {"flush on request",
       [](SubModelList& l) { l.FlushOnRequest(false); },
       {"flush a", "flush b", "flush c", "flush d"}},
      {"flush on request in the pre-spin-up",
       [](SubModelList& l) { l.FlushOnRequest(true); },
       {"flush a", "flush b", "flush c"}},
      // c goes after the others at the end of the run.
      {"flush at the end",
       [](SubModelList& l) { l.FlushAtEnd(); },
       {"flush a", "flush b", "flush d", "flush c"}},
      // Turn 1 first (b), then turn 2 from the end of the list back: d, c, a.
      {"release",
       [](SubModelList& l) { l.Release(); },
       {"release b", "release d", "release c", "release a"}},
      {"deletion",
       [](SubModelList& l) { l.Clear(); },
       {"delete b", "delete d", "delete c", "delete a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pass);
    log_.clear();
    c.run(list_);
    EXPECT_THAT(log_, ElementsAreArray(c.calls));
  }
}

// Each field reaches its own argument of SetDate (year first there, minute first here).
TEST_F(SubModelListTest, TheEndDateIsTheGivenDate) {
  list_.SetEndDate(ModelDate{15, 6, 30, 11, 1999}, false);
  EXPECT_EQ(a_->endDate.year, 1999);
  EXPECT_EQ(a_->endDate.month, 11);
  EXPECT_EQ(a_->endDate.day, 30);
  EXPECT_EQ(a_->endDate.hour, 6);
  EXPECT_EQ(a_->endDate.minute, 15);
}

TEST(SubModelList, OwnReleaseReplacesReleaseModuleAndEmptyPlacesAreSkipped) {
  std::vector<std::string> log;
  SubModelList list;
  SubModelList::Slot<FakeComponent> writer(list, 0);
  SubModelList::Slot<FakeComponent> missing(list, 0);
  EXPECT_FALSE(writer);
  writer.Put(std::make_unique<FakeComponent>("w", log),
             {.release = [](FakeComponent& f) { f.FinishRun(); }});
  // A place whose component was never built (a construction that failed) is passed over.
  EXPECT_FALSE(list.IsComplete());
  list.SetEndDate(ModelDate{}, false);
  list.FlushAtEnd();
  list.Release();
  EXPECT_THAT(log, ElementsAre("date w", "finish w"));
  list.Clear();
  EXPECT_FALSE(writer);
  EXPECT_THAT(log, ElementsAre("date w", "finish w", "delete w"));
}

TEST(SubModelList, CompleteOnceEveryPlaceHoldsItsComponentUntilCleared) {
  std::vector<std::string> log;
  SubModelList list;
  EXPECT_TRUE(list.IsComplete());
  SubModelList::Slot<FakeComponent> one(list, 0);
  EXPECT_FALSE(list.IsComplete());
  FakeComponent* put = one.Put(std::make_unique<FakeComponent>("one", log));
  EXPECT_EQ(one.get(), put);
  EXPECT_TRUE(list.IsComplete());
  list.Clear();
  EXPECT_FALSE(list.IsComplete());
  EXPECT_EQ(one.get(), nullptr);
}

}  // namespace
}  // namespace hydmo
