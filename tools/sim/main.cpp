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
#include <functional>
#include <sstream>
#include <string>

#include "tools/sim/EscPosSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/PaymentSim.h"
#include "tools/sim/SimCore.h"

using namespace tavrix::sim;

namespace {

struct TArgs {
  int argc;
  char** argv;
  // The value after ANname, or ADef.
  std::string Get(const char* AName, const std::string& ADef = "") const {
    for (int i = 2; i + 1 < argc; ++i)
      if (std::strcmp(argv[i], AName) == 0) return argv[i + 1];
    return ADef;
  }
  bool Has(const char* AName) const {
    for (int i = 2; i < argc; ++i)
      if (std::strcmp(argv[i], AName) == 0) return true;
    return false;
  }
  std::uint16_t Port(const char* ADef = "0") const { return static_cast<std::uint16_t>(std::stoul(Get("--port", ADef))); }
};

std::vector<TScriptedDevice::TRule> LoadScript(const std::string& path) {
  if (path.empty()) return TScriptedDevice::Parse("* -> silence");
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return TScriptedDevice::Parse(ss.str());
}

// Prints where to connect, then sleeps until SIGINT or SIGTERM.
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

TRecorder& Echo() {
  static TRecorder rec;
  rec.EchoTo(stdout);
  return rec;
}

int RunPty(const TArgs& A) {
  TScriptedDevice dev(LoadScript(A.Get("--script")));
  TPtyServer srv(dev, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

int RunTcp(const TArgs& A) {
  TScriptedDevice dev(LoadScript(A.Get("--script")));
  TTcpServer srv(dev, Echo(), A.Port());
  Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

int RunHttp(const TArgs& A) {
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

int RunWs(const TArgs& A) {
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

int RunEscPos(const TArgs& A) {
  TEscPosPrinterSim printer;
  TRecorder bytes;  // decoded as a receipt at the end, raw bytes to --raw
  TTcpServer srv(printer, bytes, A.Port("9100"));
  Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  srv.Stop();
  const TBytes all = bytes.All();  // what every connection sent
  if (const std::string raw = A.Get("--raw"); !raw.empty())
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  std::printf("%s", TEscPosPrinterSim::Decode(all).c_str());
  return 0;
}

int RunMaria(const TArgs& A) {
  TMariaRegisterSim reg;
  reg.SilentAfterWake(A.Has("--silent"));
  reg.NoWake(A.Has("--nowake"));
  reg.BadCrc(A.Has("--badcrc"));
  for (int i = 2; i + 1 < A.argc; ++i) {
    if (std::strcmp(A.argv[i], "--fail") != 0) continue;
    const std::string spec = A.argv[++i];
    const size_t eq = spec.find('=');
    reg.FailOn(spec.substr(0, eq), eq == std::string::npos ? "SOFTPARAM" : spec.substr(eq + 1));
  }
  TPtyServer srv(reg, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

// --mode approve|decline|silent|noack|nak|drop
TTermMode TermMode(const TArgs& A) {
  const std::string m = A.Get("--mode", "approve");
  if (m == "decline") return TTermMode::Decline;
  if (m == "silent") return TTermMode::Silent;
  if (m == "noack") return TTermMode::NoAck;
  if (m == "nak") return TTermMode::Nak;
  if (m == "drop") return TTermMode::Drop;
  if (m != "approve") throw std::runtime_error("unknown --mode " + m);
  return TTermMode::Approve;
}

int RunMove2xxx(const TArgs& A) {
  TMove2xxxTerminalSim term;
  term.SetMode(TermMode(A));
  term.SetDeclineCode(std::stoi(A.Get("--code", "5")));
  term.AnswerAfterEot(A.Has("--late"));
  TTcpServer srv(term, Echo(), A.Port("2000"));
  Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

int RunPosSvc(const TArgs& A) {
  TPosSvcSim svc;
  svc.SetMode(TermMode(A));
  svc.SetDeclineCode(A.Get("--code", "1002"));
  svc.AnswerInterrupt(!A.Has("--deaf"));
  Serve("ws://127.0.0.1:" + std::to_string(svc.Port()) + "/echo");
  for (const auto& m : svc.Received()) std::printf("<<< %s\n", m.c_str());
  return 0;
}

struct TMode {
  const char* Name;
  const char* Usage;
  int (*Run)(const TArgs&);
};

// One row a simulated device.
constexpr TMode CModes[] = {
    {"pty", "[--script FILE]            a serial device on a pseudo-terminal", RunPty},
    {"tcp", "[--port N] [--script FILE] a device on a loopback TCP port", RunTcp},
    {"http", "[--port N] [--status N] [--body TEXT]  an HTTP server with one answer", RunHttp},
    {"ws", "[--port N]                 a WebSocket server that echoes", RunWs},
    {"escpos", "[--port N] [--raw FILE]  a receipt printer on TCP (port 9100 by default)", RunEscPos},
    {"maria", "[--fail CODE=ERROR] [--silent] [--nowake] [--badcrc]  a Maria 304x register on a pseudo-terminal",
     RunMaria},
    {"move2xxx", "[--port N] [--mode approve|decline|silent|noack|nak|drop] [--code RC] [--late]  a Move/2xxx card "
     "terminal on TCP (port 2000 by default)", RunMove2xxx},
    {"possvc", "[--mode approve|decline|silent|drop] [--code CODE] [--deaf]  a Privat POSsvc service on a WebSocket",
     RunPosSvc},
};

void PrintUsage(std::FILE* AOut) {
  std::fprintf(AOut, "usage:\n");
  for (const TMode& m : CModes) std::fprintf(AOut, "  tavrix-sim %s %s\n", m.Name, m.Usage);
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
  for (const TMode& m : CModes) {
    if (argc < 2 || std::strcmp(argv[1], m.Name) != 0) continue;
    try {
      return m.Run(TArgs{argc, argv});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrix-sim: %s\n", e.what());
      return 1;
    }
  }
  if (argc >= 2) std::fprintf(stderr, "tavrix-sim: unknown mode \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
