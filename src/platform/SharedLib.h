// Shared libraries loaded at run time: for what only some tasks need (the
// HTTP client, the zip writer, the window module), so that every other task
// starts without loading them.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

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

// A table T of functions from a library, filled by AFill at the first use
// and kept for the life of the process. A library or function that is
// missing is remembered and thrown (std::runtime_error) at every use.
template <class T, class F>
const T& LoadFunctions(const char* AFileName, const char* ADisplayName, F AFill) {
  static const auto loaded = [&]() -> std::pair<T, std::string> {
    try {
      static const TSharedLib lib(AFileName, ADisplayName);
      T table{};
      AFill(lib, table);
      return {table, std::string()};
    } catch (const std::exception& e) {
      return {T{}, e.what()};
    }
  }();
  if (!loaded.second.empty()) throw std::runtime_error(loaded.second);
  return loaded.first;
}

}  // namespace tavrix::platform
