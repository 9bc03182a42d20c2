/*
 * Parses the words that follow a mode's name, keeps the registry of simulator modes and gives the
 * helpers every mode uses to serve. Each TSimMode constructor appends itself to one function-local
 * static vector, and All returns that vector. Every option scan starts at argv[2], past the
 * program name and the mode name. A mode builds its servers and then calls Serve, which waits in
 * sigwait for SIGINT or SIGTERM.
 */
#include "tools/sim/SimMode.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrix::sim {

// The bound i + 1 < argc means a name given as the last word has no value, so ADef comes back. The
// first match wins: "--port 1 --port 2" gives "1".
std::string TSimArgs::Get(const char* AName, const std::string& ADef) const {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], AName) == 0) return argv[i + 1];
  return ADef;
}

// Unlike Get, a match as the very last word counts, so a flag needs no value.
bool TSimArgs::Has(const char* AName) const {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], AName) == 0) return true;
  return false;
}

// std::stoul throws on a value that is not a number, and the cast keeps only the low 16 bits:
// "70000" becomes 4464.
std::uint16_t TSimArgs::Port(const char* ADef) const {
  return static_cast<std::uint16_t>(std::stoul(Get("--port", ADef)));
}

std::vector<std::pair<std::string, std::string>> TSimArgs::Pairs(const char* AName) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], AName) != 0) continue;
    // The ++i skips the value, so a value spelled like AName is not taken as another occurrence of
    // the option.
    const std::string spec = argv[++i];
    const size_t eq = spec.find('=');
    // With no '=', eq is npos and substr(0, npos) takes the whole word.
    out.emplace_back(spec.substr(0, eq), eq == std::string::npos ? "" : spec.substr(eq + 1));
  }
  return out;
}

namespace {
// Function-local static, so TSimMode constructors that run during static initialization of other
// units find it already built.
std::vector<const TSimMode*>& Modes() {
  static std::vector<const TSimMode*> modes;
  return modes;
}
}  // namespace

// Only the pointer is kept and never removed, so a mode must be an object that lives as long as
// the program.
TSimMode::TSimMode(const char* AName, const char* AUsage, TSimRun ARun) : Name(AName), Usage(AUsage), Run(ARun) {
  Modes().push_back(this);
}

const std::vector<const TSimMode*>& TSimMode::All() { return Modes(); }

void Serve(const std::string& AWhere) {
  std::printf("%s\n", AWhere.c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
}

// One recorder for the whole process; EchoTo(stdout) is called again on every call, not only the
// first.
TRecorder& Echo() {
  static TRecorder rec;
  rec.EchoTo(stdout);
  return rec;
}

THttpServer::THandler Printing(THttpServer::THandler AHandler) {
  return [AHandler](const THttpRequest& r) {
    std::printf("%s %s %s\n", r.Method.c_str(), r.Target.c_str(), r.Body.c_str());
    std::fflush(stdout);
    return AHandler(r);
  };
}

// Each --user value is split at every ':', so "ann:pw:7" gives three parts and "ann:pw" two.
// ADefault is split the same way, and only when no --user was given.
std::vector<std::vector<std::string>> Users(const TSimArgs& A, const char* ADefault) {
  auto split = [](const std::string& s) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t c; (c = s.find(':', from)) != std::string::npos; from = c + 1) parts.push_back(s.substr(from, c - from));
    parts.push_back(s.substr(from));
    return parts;
  };
  std::vector<std::vector<std::string>> out;
  for (int i = 2; i + 1 < A.argc; ++i)
    if (std::strcmp(A.argv[i], "--user") == 0) out.push_back(split(A.argv[++i]));
  if (out.empty()) out.push_back(split(ADefault));
  return out;
}

// Binary mode returns the bytes unchanged; a file that cannot be opened throws std::runtime_error.
std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + APath);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tavrix::sim
