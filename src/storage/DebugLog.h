// A one-line trace of every event and SQL statement, for debugging. It writes
// nowhere unless a sink is installed (tests and diagnostics install one).
#pragma once

#include <functional>
#include <string>

#include "tasks/Format.h"

namespace tavrix {

class TDebugLog {
 public:
  static void Write(const std::string& AText);
  static void Write(const char* ATextFrm, const TFmtArgs& AArgs);
  // Installs a sink for the trace lines; an empty function removes it.
  static void SetSink(std::function<void(const std::string&)> ASink);
};

}  // namespace tavrix
