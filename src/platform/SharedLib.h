// Shared libraries loaded at run time: for what only some tasks need (the
// HTTP client, the zip writer, the window module), so that every other task
// starts without loading them.
#pragma once

#include <string>

namespace tavrix::platform {

class TSharedLib {
 public:
  // Throws std::runtime_error "ADisplayName is not available: <reason>".
  TSharedLib(const std::string& AFileName, const std::string& ADisplayName);
  ~TSharedLib() = default;  // kept loaded for the life of the process
  TSharedLib(const TSharedLib&) = delete;
  TSharedLib& operator=(const TSharedLib&) = delete;

  // The named function; throws "ADisplayName lacks <name>" when absent.
  template <class F>
  F Get(const char* AName) const {
    return reinterpret_cast<F>(Symbol(AName));
  }

 private:
  void* Symbol(const char* AName) const;
  void* FHandle = nullptr;
  std::string FDisplayName;
};

}  // namespace tavrix::platform
