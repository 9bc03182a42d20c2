// Libraries loaded on first use: when one is missing, or lacks a function,
// the error names the library, the reason and the function.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/SharedLib.h"

namespace tavrix::platform {
namespace {

std::string ErrorOf(void (*AAction)()) {
  try {
    AAction();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(SharedLib, LoadsFunctionsAndExplainsWhatIsMissing) {
  const TSharedLib libc("libc.so.6", "the C library");
  const auto strlen_ = libc.Get<size_t (*)(const char*)>("strlen");
  EXPECT_EQ(strlen_("four"), 4u);

  EXPECT_EQ(ErrorOf([] { TSharedLib("libtavrix-absent.so.9", "libabsent"); }),
            "libabsent is not available: libtavrix-absent.so.9: cannot open shared object file: No such file or "
            "directory");
  EXPECT_EQ(ErrorOf([] { TSharedLib("libc.so.6", "the C library").Get<void (*)()>("tavrix_no_such_function"); }),
            "the C library lacks tavrix_no_such_function");
}

}  // namespace
}  // namespace tavrix::platform
