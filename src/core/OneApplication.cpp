#include "core/OneApplication.h"

#include "platform/InstanceLock.h"

namespace tavrix {

bool TOneApplicationMutex::Init(const std::string& AMutexName) { return platform::TInstanceLock::Acquire(AMutexName); }
bool TOneApplicationMutex::IsInit(const std::string& AMutexName) { return platform::TInstanceLock::IsHeld(AMutexName); }
void TOneApplicationMutex::DeInit() { platform::TInstanceLock::Release(); }

}  // namespace tavrix
