// The modes of tavrix-sim: each simulated device registers its own mode
// beside its code, with its usage line:
//
//   const TSimMode CMariaMode{"maria", "[--fail CODE=ERROR] ...  a Maria register", RunMaria};
//
// tavrix-sim lists and runs what is registered; a device added later needs
// no line anywhere else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/sim/SimCore.h"

namespace tavrix::sim {

// The words after the mode's name.
struct TSimArgs {
  int argc;
  char** argv;
  // The value after AName, or ADef.
  std::string Get(const char* AName, const std::string& ADef = "") const;
  bool Has(const char* AName) const;
  std::uint16_t Port(const char* ADef = "0") const;
  // Every value of a repeatable option, split at its first "=" ("--fail
  // 58=2" gives {"58", "2"}; a value without "=" gives {value, ""}).
  std::vector<std::pair<std::string, std::string>> Pairs(const char* AName) const;
  // The word right after the mode's name, or "".
  std::string Word() const { return argc > 2 ? argv[2] : ""; }
};

using TSimRun = int (*)(const TSimArgs&);

struct TSimMode {
  const char* Name;
  const char* Usage;
  TSimRun Run;
  // Registers the mode (a static object of the device's unit).
  TSimMode(const char* AName, const char* AUsage, TSimRun ARun);
  // Every registered mode, in the order the program was linked.
  static const std::vector<const TSimMode*>& All();
};

// What every mode uses to serve.
// Prints where to connect, then sleeps until SIGINT or SIGTERM.
void Serve(const std::string& AWhere);
// The recorder that prints what arrives as hex lines on standard output.
TRecorder& Echo();
// Prints each HTTP request as it arrives.
THttpServer::THandler Printing(THttpServer::THandler AHandler);
// "--user NAME:PASSWORD[:ACCOUNT]", repeatable; ADefault when none is given.
std::vector<std::vector<std::string>> Users(const TSimArgs& A, const char* ADefault);
std::string ReadFile(const std::string& APath);

}  // namespace tavrix::sim
