// tavrix-sim: simulated devices for trying the hub without hardware and for
// tests. Each mode prints where to connect and runs until interrupted.
//
//   tavrix-sim pty  [--script FILE]               a serial device on a pseudo-terminal
//   tavrix-sim tcp  [--port N] [--script FILE]    a device on a loopback TCP port
//   tavrix-sim http [--port N] [--status N] [--body TEXT]
//   tavrix-sim ws   [--port N]                    a WebSocket server that echoes
//   tavrix-sim escpos [--port N] [--raw FILE]   a receipt printer on TCP (port 9100 by default)
//   tavrix-sim maria [--fail CODE=ERROR] [--silent] [--nowake] [--badcrc]
//                                                 a Maria 304x register on a pseudo-terminal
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
#include <thread>

#include "tools/sim/EscPosSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"

using namespace tavrix::sim;

namespace {

volatile std::sig_atomic_t GStop = 0;
void OnSignal(int) { GStop = 1; }

std::string Arg(int argc, char** argv, const char* name, const std::string& def = "") {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return def;
}

std::vector<TScriptedDevice::TRule> LoadScript(const std::string& path) {
  if (path.empty()) return TScriptedDevice::Parse("* -> silence");
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return TScriptedDevice::Parse(ss.str());
}

void WaitForSignal() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!GStop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

int Usage() {
  std::fprintf(stderr,
               "usage: tavrix-sim pty [--script FILE]\n"
               "       tavrix-sim tcp [--port N] [--script FILE]\n"
               "       tavrix-sim http [--port N] [--status N] [--body TEXT]\n"
               "       tavrix-sim ws [--port N]\n"
               "       tavrix-sim escpos [--port N] [--raw FILE]\n"
               "       tavrix-sim maria [--fail CODE=ERROR] [--silent] [--nowake] [--badcrc]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  try {
    const auto port = static_cast<std::uint16_t>(std::stoul(Arg(argc, argv, "--port", "0")));
    TRecorder rec;
    rec.EchoTo(stdout);
    if (mode == "pty") {
      TScriptedDevice dev(LoadScript(Arg(argc, argv, "--script")));
      TPtyServer srv(dev, rec);
      std::printf("port %s\n", srv.PeerPath().c_str());
      std::fflush(stdout);
      WaitForSignal();
    } else if (mode == "tcp") {
      TScriptedDevice dev(LoadScript(Arg(argc, argv, "--script")));
      TTcpServer srv(dev, rec, port);
      std::printf("tcp 127.0.0.1:%u\n", srv.Port());
      std::fflush(stdout);
      WaitForSignal();
    } else if (mode == "http") {
      const int status = std::stoi(Arg(argc, argv, "--status", "200"));
      const std::string body = Arg(argc, argv, "--body", "{}");
      THttpServer srv(
          [&](const THttpRequest& r) {
            std::printf("%s %s %s\n", r.Method.c_str(), r.Target.c_str(), r.Body.c_str());
            std::fflush(stdout);
            return THttpResponse{status, body};
          },
          port);
      std::printf("http://127.0.0.1:%u\n", srv.Port());
      std::fflush(stdout);
      WaitForSignal();
    } else if (mode == "escpos") {
      TEscPosPrinterSim printer;
      TRecorder bytes;  // decoded as a receipt at the end, raw bytes to --raw
      TTcpServer srv(printer, bytes, static_cast<std::uint16_t>(std::stoul(Arg(argc, argv, "--port", "9100"))));
      std::printf("tcp 127.0.0.1:%u\n", srv.Port());
      std::fflush(stdout);
      WaitForSignal();
      srv.Stop();
      const TBytes all = bytes.All();  // what every connection sent
      if (const std::string raw = Arg(argc, argv, "--raw"); !raw.empty())
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                   static_cast<std::streamsize>(all.size()));
      std::printf("%s", TEscPosPrinterSim::Decode(all).c_str());
    } else if (mode == "maria") {
      TMariaRegisterSim reg;
      for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--silent") reg.SilentAfterWake(true);
        if (a == "--nowake") reg.NoWake(true);
        if (a == "--badcrc") reg.BadCrc(true);
        if (a == "--fail" && i + 1 < argc) {
          const std::string spec = argv[++i];
          const size_t eq = spec.find('=');
          reg.FailOn(spec.substr(0, eq), eq == std::string::npos ? "SOFTPARAM" : spec.substr(eq + 1));
        }
      }
      TPtyServer srv(reg, rec);
      std::printf("port %s\n", srv.PeerPath().c_str());
      std::fflush(stdout);
      WaitForSignal();
    } else if (mode == "ws") {
      TWsServer srv(
          [](const std::string& m) {
            std::printf("<<< %s\n", m.c_str());
            std::fflush(stdout);
            return std::vector<std::string>{m};
          },
          port);
      std::printf("ws://127.0.0.1:%u\n", srv.Port());
      std::fflush(stdout);
      WaitForSignal();
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
