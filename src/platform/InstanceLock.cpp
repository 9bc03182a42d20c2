#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/Paths.h"

namespace tavrix::platform {

namespace {
std::mutex GLock;
int GFd = -1;
std::string GName;
}  // namespace

std::string InstanceLockPath(const std::string& AName, bool ACreate) {
  return DataDir(ACreate) + "/" + AName + ".lock";
}

bool TInstanceLock::Acquire(const std::string& AName) {
  std::lock_guard g(GLock);
  if (GFd >= 0 && GName == AName) return true;
  const std::string path = InstanceLockPath(AName, true);
  const int fd = OpenPrivateFile(path);  // a planted link or another user's file is refused
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return false;
    throw std::runtime_error(path + ": " + std::strerror(err));
  }
  // Who holds it, for an administrator's look (LockHolder); the lock is
  // the flock, not the text.
  const std::string holder = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, holder.data(), holder.size(), 0) < 0) {
    // the lock holds all the same; only the holder's name is not shown
  }
  if (GFd >= 0) close(GFd);
  GFd = fd;
  GName = AName;
  return true;
}

std::string TInstanceLock::LockHolder(const std::string& AName) {
  if (!IsHeld(AName)) return {};
  const int fd = open(InstanceLockPath(AName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[32] = {};
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return {};
  const long pid = std::strtol(buf, nullptr, 10);
  if (pid <= 0) return {};
  // The holder's command line, its arguments joined by blanks.
  std::string cmd;
  const int cf = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (cf >= 0) {
    char c[512];
    const ssize_t m = read(cf, c, sizeof c);
    close(cf);
    for (ssize_t i = 0; i < m; ++i) cmd += c[i] == '\0' ? ' ' : c[i];
    while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
  }
  return "process " + std::to_string(pid) + (cmd.empty() ? "" : " (" + cmd + ")");
}

bool TInstanceLock::IsHeld(const std::string& AName) {
  {
    std::lock_guard g(GLock);
    if (GFd >= 0 && GName == AName) return true;
  }
  const int fd = open(InstanceLockPath(AName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);  // closing also drops the probe's own lock
  return !free;
}

void TInstanceLock::Release() {
  std::lock_guard g(GLock);
  if (GFd >= 0) close(GFd);
  GFd = -1;
  GName.clear();
}

}  // namespace tavrix::platform
