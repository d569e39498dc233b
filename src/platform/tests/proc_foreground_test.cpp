// What /proc tells of a process: its name and whether root runs it, and how a
// failure to look is taken.
#include "platform/linux/proc_foreground.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace korva::platform::linux_impl {
namespace {

TEST(ProcStatus, ParsesTheNameAndTheEffectiveUser) {
  // Fields of the Uid line are split on tabs or spaces and the second one, the effective user, is
  // taken: here 0, not the real user 1000.
  EXPECT_EQ(parse_proc_status("Name:\tbash\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t0\t1000\t1000\n").value(),
            (ProcStatus{"bash", 0}));
  // Line order does not matter and the spaces around the name are dropped, leaving the inner space
  // of "my editor".
  EXPECT_EQ(parse_proc_status("Uid: 0 1000 0 0\nName:  my editor \n").value(), (ProcStatus{"my editor", 1000}));
  EXPECT_EQ(parse_proc_status("Name:\tx\n").error(), "no readable Uid line");
  // A Uid line with a single field counts as unreadable, the same as no Uid line at all.
  EXPECT_EQ(parse_proc_status("Name:\tx\nUid:\t1000\n").error(), "no readable Uid line");
  EXPECT_EQ(parse_proc_status("Uid:\t1\t1\t1\t1\n").error(), "no Name line");
}

TEST(ProcStatus, RootIsTheAdministratorLevelAndFailuresAreSortedByCause) {
  EXPECT_EQ(privilege_level_of_uid(0), kAdministratorLevel);
  EXPECT_EQ(privilege_level_of_uid(1000), kUserLevel);
  EXPECT_GT(kAdministratorLevel, kUserLevel);
  using K = ProcessQueryError::Kind;
  EXPECT_EQ(query_error_kind(EACCES), K::AccessDenied);
  EXPECT_EQ(query_error_kind(EPERM), K::AccessDenied);
  EXPECT_EQ(query_error_kind(ENOENT), K::NoSuchProcess);
  EXPECT_EQ(query_error_kind(ESRCH), K::NoSuchProcess);
  EXPECT_EQ(query_error_kind(EIO), K::Other);
}

TEST(ProcForeground, ReadsALiveProcessAndReportsAVanishedOneAsGone) {
  ProcForeground foreground;
  // The expected level comes from this process's effective user, so the check holds whether or not
  // the tests run as root.
  const std::uint32_t own = privilege_level_of_uid(static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(foreground.own_privilege_level().value(), own);
  auto self = foreground.process_identity(::getpid());
  ASSERT_TRUE(self) << self.error().message;
  EXPECT_FALSE(self->name.empty());
  EXPECT_EQ(self->privilege_level, own);

  // A child that has ended and been reaped leaves no trace.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child exits at once and waitpid reaps it, so by the next call its pid has no /proc entry.
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto gone = foreground.process_identity(child);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ProcessQueryError::Kind::NoSuchProcess);
  // Pid 0 is reported the same way as the reaped child.
  EXPECT_EQ(foreground.process_identity(0).error().kind, ProcessQueryError::Kind::NoSuchProcess);
  EXPECT_FALSE(foreground.foreground_window());
}

}  // namespace
}  // namespace korva::platform::linux_impl
