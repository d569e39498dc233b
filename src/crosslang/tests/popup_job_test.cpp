// The current popup job: what making a job current cancels and what the
// write and speak actions take out.
#include "crosslang/popup_job.h"


#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

// A job whose wake-ups are counted.
struct CountedJob {
  std::shared_ptr<PopupJob> job = PopupJob::create();
  // Shared so the waker lambda keeps the counter alive for as long as the job holds it.
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  CountedJob() {
    job->register_waker([w = wakes] { ++*w; });
  }
};

TEST(PopupJobSlot, MakingAJobCurrentCancelsThePreviousOneWhateverItsKind) {
  PopupJobSlot slot;
  CountedJob read;
  // The slot is empty here, so making the job current cancels nothing and wakes no one.
  slot.set_current_job(read.job, PopupJobKind::Read);  // an empty slot: nothing to cancel
  EXPECT_FALSE(read.job->is_cancelled());
  EXPECT_EQ(*read.wakes, 0);

  CountedJob check;
  slot.set_current_job(check.job, PopupJobKind::Check);
  EXPECT_TRUE(read.job->is_cancelled());
  EXPECT_EQ(*read.wakes, 1) << "the waiter of the replaced job is woken";
  EXPECT_FALSE(check.job->is_cancelled());

  CountedJob next;
  slot.set_current_job(next.job, PopupJobKind::Read);
  EXPECT_TRUE(check.job->is_cancelled());
  EXPECT_EQ(*check.wakes, 1);
  ASSERT_TRUE(slot.current());
  EXPECT_EQ(slot.current()->job, next.job);
  EXPECT_EQ(slot.current()->kind, PopupJobKind::Read);
  // Two owners: this test and the slot.
  EXPECT_EQ(next.job.use_count(), 2) << "the slot holds the job while it is current";
  // Once replaced, the old job is held by this test alone.
  EXPECT_EQ(read.job.use_count(), 1) << "and lets the replaced one go";
}

// cancel_check_job cancels and clears the slot only when it holds a Check job. A Read job is left
// current, and an empty slot stays empty.
TEST(PopupJobSlot, StartingAWriteTakesOutACheckAndLeavesARead) {
  struct Case {
    const char* name;
    std::optional<PopupJobKind> held;
    bool cancelled;
    bool still_held;
  };
  const Case cases[] = {
      {"empty", std::nullopt, false, false},
      {"read", PopupJobKind::Read, false, true},
      {"check", PopupJobKind::Check, true, false},
  };
  for (const Case& c : cases) {
    PopupJobSlot slot;
    CountedJob held;
    if (c.held) slot.set_current_job(held.job, *c.held);
    slot.cancel_check_job();
    EXPECT_EQ(held.job->is_cancelled(), c.cancelled) << c.name;
    EXPECT_EQ(*held.wakes, c.cancelled ? 1 : 0) << c.name;
    EXPECT_EQ(slot.current().has_value(), c.still_held) << c.name;
  }
}

}  // namespace
}  // namespace korva::crosslang
