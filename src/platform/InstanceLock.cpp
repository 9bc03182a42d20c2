#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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
  if (GFd >= 0) close(GFd);
  GFd = fd;
  GName = AName;
  return true;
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
