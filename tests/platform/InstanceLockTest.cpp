/*
 * Checks that an administrator can ask who holds an instance lock. A forked child takes the lock
 * "probe" with XDG_DATA_HOME pointed at a throwaway folder, and the parent reads the holder's
 * description while the child waits. The parent then kills the child and expects the lock to be
 * free again.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/InstanceLock.h"
#include "platform/Paths.h"

namespace tavrix::platform {
namespace {

// An administrator asks who holds the lock: the holding process and its
// command line, nobody once it has ended.
TEST(InstanceLock, TheHolderIsNamedWhileItHoldsTheLock) {
  char tmpl[] = "/tmp/tavrix-lock-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  EXPECT_EQ(TInstanceLock::LockHolder("probe"), "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through the pipe whether Acquire succeeded, then stays alive holding the
  // lock until the parent's SIGKILL ends it.
  if (child == 0) {
    const char ok = TInstanceLock::Acquire("probe") ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  // This blocks until the child has written, so the holder is never queried before the lock is
  // taken.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, '1');
  const std::string holder = TInstanceLock::LockHolder("probe");
  // The description must start with "process <pid> (" for this child, and its command line must
  // mention platform_tests.
  EXPECT_EQ(holder.rfind("process " + std::to_string(child) + " (", 0), 0u) << holder;
  EXPECT_NE(holder.find("platform_tests"), std::string::npos) << holder;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(TInstanceLock::LockHolder("probe"), "") << "the kernel released the lock of the ended process";
  close(ready[0]);
  close(ready[1]);
  std::filesystem::remove_all(root);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tavrix::platform
