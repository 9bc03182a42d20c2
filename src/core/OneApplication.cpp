#include "core/OneApplication.h"

#include <stdexcept>

#include "platform/InstanceLock.h"
#include "tasks/IntException.h"

namespace tavrix {

bool TOneApplicationMutex::Init(const std::string& AMutexName) {
  try {
    return platform::TInstanceLock::Acquire(AMutexName);
  } catch (const std::runtime_error& e) {
    // The lock file lives in the database's folder: a folder or lock file
    // refused there is the database's trouble, and named as such.
    throw EIntException::CreateArg(TIntErr::e202DB, {e.what()});
  }
}
bool TOneApplicationMutex::IsInit(const std::string& AMutexName) { return platform::TInstanceLock::IsHeld(AMutexName); }
void TOneApplicationMutex::DeInit() { platform::TInstanceLock::Release(); }

}  // namespace tavrix
