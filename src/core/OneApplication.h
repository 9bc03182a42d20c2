// The single-instance lock "TavrixGo_Mutex".
#pragma once

#include <string>

namespace tavrix {

inline constexpr const char* CAppMutexName = "TavrixGo_Mutex";

class TOneApplicationMutex {
 public:
  // True when this process holds the lock (now or already); false when
  // another process holds it. EIntException e202DB when the lock file in the
  // data folder cannot be made or is refused (a folder or file that is not
  // this user's own, a symbolic link).
  static bool Init(const std::string& AMutexName = CAppMutexName);
  static bool IsInit(const std::string& AMutexName = CAppMutexName);
  static void DeInit();
};

}  // namespace tavrix
