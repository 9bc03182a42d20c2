// tavrix-sim: simulated devices for trying the hub without hardware and for
// tests. Each mode prints where to connect and runs until interrupted.
// `tavrix-sim --help` lists the modes.
//
// Received bytes are printed as hex lines ("<<< 02 41 03"). A script holds
// the answers and faults, one rule a line (see SimCore.h):
//   02 41 03 -> reply 06
//   *        -> silence
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sim/SimCore.h"
#include "tools/sim/SimMode.h"

using namespace tavrix::sim;

namespace {

std::vector<TScriptedDevice::TRule> LoadScript(const std::string& path) {
  if (path.empty()) return TScriptedDevice::Parse("* -> silence");
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return TScriptedDevice::Parse(ss.str());
}

int RunPty(const TSimArgs& A) {
  TScriptedDevice dev(LoadScript(A.Get("--script")));
  TPtyServer srv(dev, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

int RunTcp(const TSimArgs& A) {
  TScriptedDevice dev(LoadScript(A.Get("--script")));
  TTcpServer srv(dev, Echo(), A.Port());
  Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

int RunHttp(const TSimArgs& A) {
  const int status = std::stoi(A.Get("--status", "200"));
  const std::string body = A.Get("--body", "{}");
  THttpServer srv(
      [&](const THttpRequest& r) {
        std::printf("%s %s %s\n", r.Method.c_str(), r.Target.c_str(), r.Body.c_str());
        std::fflush(stdout);
        return THttpResponse{status, body};
      },
      A.Port());
  Serve("http://127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

int RunWs(const TSimArgs& A) {
  TWsServer srv(
      [](const std::string& m) {
        std::printf("<<< %s\n", m.c_str());
        std::fflush(stdout);
        return std::vector<std::string>{m};
      },
      A.Port());
  Serve("ws://127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

// The generic devices; each simulated device registers its own mode.
const TSimMode CPtyMode{"pty", "[--script FILE]            a serial device on a pseudo-terminal", RunPty};
const TSimMode CTcpMode{"tcp", "[--port N] [--script FILE] a device on a loopback TCP port", RunTcp};
const TSimMode CHttpMode{"http", "[--port N] [--status N] [--body TEXT]  an HTTP server with one answer", RunHttp};
const TSimMode CWsMode{"ws", "[--port N]                 a WebSocket server that echoes", RunWs};

void PrintUsage(std::FILE* AOut) {
  std::fprintf(AOut, "usage:\n");
  for (const TSimMode* m : TSimMode::All()) std::fprintf(AOut, "  tavrix-sim %s %s\n", m->Name, m->Usage);
  std::fprintf(AOut, "  tavrix-sim --help\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  // SIGINT and SIGTERM end a mode through sigwait in every thread's stead.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (const TSimMode* m : TSimMode::All()) {
    if (argc < 2 || std::strcmp(argv[1], m->Name) != 0) continue;
    try {
      return m->Run(TSimArgs{argc, argv});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrix-sim: %s\n", e.what());
      return 1;
    }
  }
  if (argc >= 2) std::fprintf(stderr, "tavrix-sim: unknown mode \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
