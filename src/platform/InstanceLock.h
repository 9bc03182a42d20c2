// The system-wide lock that lets one process at a time run tasks.
//
// A lock file in the data folder, beside the database it protects: two
// processes on one database always exclude each other, whatever their
// runtime folders say. Held with flock: the kernel releases it when the
// process ends, however it ends. The folder must be this user's own and the
// file a plain file of this user (see DataDir and OpenPrivateFile): another
// user can neither hold the lock forever nor redirect it with a link.
#pragma once

#include <string>

namespace tavrix::platform {

// AName + ".lock" in the data folder (created with ACreate).
std::string InstanceLockPath(const std::string& AName, bool ACreate = false);

class TInstanceLock {
 public:
  // True when this process now holds the lock (or already did); false when
  // another process holds it. Throws std::runtime_error when the lock file
  // cannot be made or is refused.
  static bool Acquire(const std::string& AName);
  // True when some process, this one included, holds the lock.
  static bool IsHeld(const std::string& AName);
  // Who holds it, as "process PID (its command line)"; empty when nobody
  // does or the holder cannot be read.
  static std::string LockHolder(const std::string& AName);
  static void Release();
};

}  // namespace tavrix::platform
