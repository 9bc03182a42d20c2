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
#include <vector>

#include "tools/sim/BBVSim.h"
#include "tools/sim/EscPosSim.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/FiscalServerSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/GeraHttpSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/ScaleSim.h"
#include "tools/sim/PaymentSim.h"
#include "tools/sim/PineLabsSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"
#include "tools/sim/UpdateSim.h"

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

// --fail 56 answers the first close with the error flag; --fail 58=2 the
// second sale. --tcp listens on a loopback port (9100 by default).
int RunExcellio(const TArgs& A) {
  TExcellioPrinterSim fp;
  fp.PaperOut(A.Has("--paperout"));
  fp.Garbage(A.Has("--garbage"));
  fp.BadBcc(A.Has("--badbcc"));
  if (A.Has("--silent")) fp.SilentFrom(1);
  fp.Busy(std::stoi(A.Get("--busy", "0")));
  fp.Version(A.Get("--version", "2.11UA"));
  for (int i = 2; i + 1 < A.argc; ++i) {
    const bool fail = std::strcmp(A.argv[i], "--fail") == 0, nak = std::strcmp(A.argv[i], "--nak") == 0;
    if (!fail && !nak) continue;
    const std::string spec = A.argv[++i];
    const size_t eq = spec.find('=');
    const auto code = static_cast<std::uint8_t>(std::stoi(spec.substr(0, eq)));
    const int nth = eq == std::string::npos ? 1 : std::stoi(spec.substr(eq + 1));
    if (fail) fp.FailOn(code, {TExcellioPrinterSim::CInvalidCommand}, nth);
    else fp.NakOn(code, nth);
  }
  if (A.Has("--tcp")) {
    TTcpServer srv(fp, Echo(), A.Port("9100"));
    Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
    return 0;
  }
  TPtyServer srv(fp, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

// Options of the Unis printer, several of each: --fail O1=NAC1:27,
// --busy OC=3, --partial GS=1, --garbage O2, --goods 5=Хліб.
int RunUnis(const TArgs& A) {
  TUnisPrinterSim printer;
  printer.Silent(A.Has("--silent"));
  printer.BadCrc(A.Has("--badcrc"));
  printer.Block72(A.Has("--block72"));
  if (A.Has("--cpwd")) printer.CashierPassword(static_cast<std::uint32_t>(std::stoul(A.Get("--cpwd"))));
  for (int i = 2; i + 1 < A.argc; ++i) {
    const std::string opt = A.argv[i], spec = A.argv[i + 1];
    const size_t eq = spec.find('=');
    const std::string key = spec.substr(0, eq), value = eq == std::string::npos ? "" : spec.substr(eq + 1);
    if (opt == "--fail") {
      const size_t colon = value.find(':');
      const bool nac0 = value.rfind("NAC0", 0) == 0;
      const int code = colon == std::string::npos ? (nac0 ? 8 : 14) : std::stoi(value.substr(colon + 1));
      printer.FailOn(key, nac0 ? TUnisPrinterSim::kNAC0 : TUnisPrinterSim::kNAC1, static_cast<std::uint16_t>(code));
    } else if (opt == "--busy") {
      printer.Busy(key, value.empty() ? 1 : std::stoi(value));
    } else if (opt == "--partial") {
      printer.Partial(key, value.empty() ? 1 : std::stoul(value));
    } else if (opt == "--garbage") {
      printer.FaultOn(key, TUnisPrinterSim::TFault::Garbage);
    } else if (opt == "--goods") {
      printer.Program(static_cast<std::uint32_t>(std::stoul(key)), value, 0x20);
    } else {
      continue;
    }
    ++i;
  }
  if (A.Has("--tcp")) {
    TTcpServer srv(printer, Echo(), A.Port("21700"));
    Serve("tcp 127.0.0.1:" + std::to_string(srv.Port()));
  } else {
    TPtyServer srv(printer, Echo());
    Serve("port " + srv.PeerPath());
  }
  return 0;
}

int RunICS(const TArgs& A) {
  TICSPrinterSim printer;
  using TF = TICSPrinterSim::TFault;
  const std::pair<const char*, TF> faults[] = {{"--silent", TF::Silence}, {"--ackonly", TF::AckOnly},
                                               {"--garbage", TF::Garbage}, {"--nak", TF::Nak},
                                               {"--badcs", TF::BadCs},     {"--badcrc", TF::BadCrc}};
  for (const auto& [flag, fault] : faults)
    if (A.Has(flag)) printer.Fault(fault);
  if (A.Has("--paperout")) printer.SetStatus(0x01, 0x04);
  if (const std::string busy = A.Get("--busy"); !busy.empty()) printer.Busy(std::stoi(busy), 100);
  for (int i = 2; i + 1 < A.argc; ++i) {
    if (std::strcmp(A.argv[i], "--fail") != 0) continue;
    const std::string spec = A.argv[++i];  // CODE=RESULT, both decimal
    const size_t eq = spec.find('=');
    printer.FailOn(std::stoi(spec.substr(0, eq)),
                   static_cast<std::uint8_t>(eq == std::string::npos ? 2 : std::stoi(spec.substr(eq + 1))));
  }
  TPtyServer srv(printer, Echo());
  Serve("port " + srv.PeerPath());
  return 0;
}

int RunScale(const TArgs& A) {
  const std::string kind = A.argc > 2 ? A.argv[2] : "";
  const auto k = TScaleSim::KindByName(kind);
  if (!k) throw std::runtime_error("unknown scale \"" + kind + "\"");
  TScaleSim scale(*k, std::stod(A.Get("--kg", "1.234")));
  scale.SetSettling(std::stoi(A.Get("--settle", "0")));
  const std::string fault = A.Get("--fault", "none");
  const auto f = TScaleSim::FaultByName(fault);
  if (!f) throw std::runtime_error("unknown fault \"" + fault + "\"");
  scale.SetFault(*f, std::stoi(A.Get("--faults", "-1")));
  if (*k == TScaleSim::TKind::WiFi) {
    THttpServer srv([&](const THttpRequest& r) { return scale.Answer(r); }, A.Port());
    Serve("http://127.0.0.1:" + std::to_string(srv.Port()));
    return 0;
  }
  TPtyServer srv(scale, Echo());
  TScaleStreamer streamer(scale, srv, std::stoi(A.Get("--period", "100")));
  Serve("port " + srv.PeerPath());
  return 0;
}

// Prints each request as it arrives.
THttpServer::THandler Printing(THttpServer::THandler AHandler) {
  return [AHandler](const THttpRequest& r) {
    std::printf("%s %s %s\n", r.Method.c_str(), r.Target.c_str(), r.Body.c_str());
    std::fflush(stdout);
    return AHandler(r);
  };
}

// "--user NAME:PASSWORD" (and ":ACCOUNT" for the cloud register), repeatable.
std::vector<std::vector<std::string>> Users(const TArgs& A, const char* ADefault) {
  std::vector<std::vector<std::string>> out;
  auto split = [](const std::string& s) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t c; (c = s.find(':', from)) != std::string::npos; from = c + 1) parts.push_back(s.substr(from, c - from));
    parts.push_back(s.substr(from));
    return parts;
  };
  for (int i = 2; i + 1 < A.argc; ++i)
    if (std::strcmp(A.argv[i], "--user") == 0) out.push_back(split(A.argv[++i]));
  if (out.empty()) out.push_back(split(ADefault));
  return out;
}

int RunGera(const TArgs& A) {
  TGeraHttpSim reg;
  for (const auto& u : Users(A, "Cashier:1111")) reg.AddCashier(u[0], u.size() > 1 ? u[1] : "");
  reg.RequireAuth(!A.Has("--noauth"));
  // --fail /cgi/chk=xF9 answers that device error to the next request there
  for (int i = 2; i + 1 < A.argc; ++i) {
    if (std::strcmp(A.argv[i], "--fail") != 0) continue;
    const std::string rule = A.argv[++i];
    const size_t eq = rule.find('=');
    reg.FailOn(rule.substr(0, eq),
               {TGeraHttpSim::TFailKind::DeviceError, eq == std::string::npos ? "xF9" : rule.substr(eq + 1)});
  }
  THttpServer srv(Printing(reg.Handler()), A.Port());
  Serve("gera 127.0.0.1:" + std::to_string(srv.Port()));
  return 0;
}

// The tax service's fiscal server. It makes a throwaway key file for the hub
// (--key FILE, password --password) and takes documents signed with it.
int RunFiscalServer(const TArgs& A) {
  const std::string keyFile = A.Get("--key", "Key-6.dat"), password = A.Get("--password", "mivar");
  TTestIdentity client("Cash register (simulated)");
  if (!client.WritePkcs12(keyFile, password)) throw std::runtime_error("cannot write the key file " + keyFile);
  TFiscalServerSim server(client, A.Get("--object", "0123456789ABCDEF0123456789ABCDEF"),
                          std::stoll(A.Get("--fiscal", "4000123456")), std::stoi(A.Get("--local", "1")));
  TFiscalServerSim::TScript script;
  script.ErrorCode = std::stoi(A.Get("--error", "0"));
  script.ErrorText = A.Get("--errortext", "");
  script.Http500 = A.Has("--http500");
  script.WrongLocalNum = A.Has("--wronglocal");
  if (A.Has("--drop")) script.AfterTaken = THttpResponse::TFault::Drop;
  if (A.Has("--silent")) script.AfterTaken = THttpResponse::TFault::Silence;
  server.SetScript(script);
  // the hub trusts the answers' signer by this file (its "ereceiptcert" setting)
  const std::string certFile = A.Get("--cert", "fiscal-server.pem");
  if (!server.ServerIdentity().WriteCertPem(certFile))
    throw std::runtime_error("cannot write the certificate file " + certFile);
  THttpServer srv(Printing(server.Handler()), A.Port());
  Serve("http://127.0.0.1:" + std::to_string(srv.Port()) + " key " + keyFile + " cert " + certFile);
  return 0;
}

int RunBBV(const TArgs& A) {
  TBBVCloudSim svc;
  for (const auto& u : Users(A, "cashier:secret:ACC-1"))
    svc.AddUser(u[0], u.size() > 1 ? u[1] : "", u.size() > 2 ? u[2] : "");
  if (const std::string uses = A.Get("--token-uses"); !uses.empty()) svc.TokenUses(std::stoi(uses));
  THttpServer srv(Printing(svc.Handler()), A.Port());
  Serve("bbv http://127.0.0.1:" + std::to_string(srv.Port()));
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

int RunPineLabs(const TArgs& A) {
  TPineCloudSim cloud;
  cloud.SetUploadCode(std::stoi(A.Get("--upload", "0")));
  cloud.SetPendingPolls(std::stoi(A.Get("--pending", "1")));
  cloud.SetFinalCode(std::stoi(A.Get("--final", "0")));
  cloud.SetCancelCode(std::stoi(A.Get("--cancel", "0")));
  Serve("http://127.0.0.1:" + std::to_string(cloud.Port()));
  for (const auto& r : cloud.Requests()) std::printf("<<< %s %s\n", r.Target.c_str(), r.Body.c_str());
  return 0;
}

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + APath);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The update service. Without --key it signs with a throwaway key and
// prints the public half, for the hub's "updkey" setting.
int RunUpdate(const TArgs& A) {
  const std::string keyFile = A.Get("--key");
  TUpdateServiceSim svc(keyFile.empty() ? std::string() : ReadFile(keyFile), A.Get("--build", "RELEASE"),
                        A.Get("--prefix", "/tavrix/"));
  svc.SetVersion(A.Get("--version", "0.0.0.0"));
  if (const std::string app = A.Get("--app"); !app.empty()) svc.SetApp(ReadFile(app));
  using TF = TUpdateServiceSim::TFault;
  const std::string fault = A.Get("--fault", "none");
  if (fault == "badsig") svc.SetFault(TF::BadSignature);
  else if (fault == "nosig") svc.SetFault(TF::NoSignature);
  else if (fault == "truncated") svc.SetFault(TF::Truncated);
  else if (fault == "slow") svc.SetFault(TF::Slow, std::stoi(A.Get("--delay", "10000")));
  else if (fault != "none") throw std::runtime_error("unknown --fault " + fault);
  THttpServer srv(Printing(svc.Handler()), A.Port());
  if (keyFile.empty()) std::printf("updkey:\n%s", svc.PublicKeyPem().c_str());
  Serve("updurl http://127.0.0.1:" + std::to_string(srv.Port()));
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
    {"excellio",
     "[--tcp [--port N]] [--fail CMD[=NTH]] [--nak CMD[=NTH]] [--paperout] [--silent] [--garbage] [--badbcc] "
     "[--busy N] [--version V]  an Excellio fiscal printer on a pseudo-terminal or TCP",
     RunExcellio},
    {"unis",
     "[--tcp [--port N]] [--fail CMD=NAC1:CODE] [--busy CMD=N] [--partial CMD=N] [--garbage CMD] [--goods CODE=NAME]\n"
     "       [--cpwd N] [--block72] [--silent] [--badcrc]  a Unis fiscal printer on a pseudo-terminal or TCP",
     RunUnis},
    {"ics",
     "[--fail CODE=RESULT] [--paperout] [--busy N] [--silent|--ackonly|--garbage|--nak|--badcs|--badcrc]  an ICS "
     "fiscal printer on a pseudo-terminal",
     RunICS},
    {"scale",
     "KIND [--kg W] [--settle N] [--fault silence|garbage|broken|pounds|chatter] [--faults N] [--period MS] [--port N]\n"
     "                  a scale: KIND cas-sw2, cas-sw5, cas-type6, cas-pr2, vagar, ics-nt, vta60, digi (pseudo-terminal)\n"
     "                  or wifi (HTTP on loopback)",
     RunScale},
    {"gera", "[--port N] [--user NAME:PWD] [--fail PATH=CODE] [--noauth]  a Gera register's HTTP interface", RunGera},
    {"bbv", "[--port N] [--user NAME:PWD:ACCOUNT] [--token-uses N]  the BBV cloud register service", RunBBV},
    {"fiscalserver",
     "[--port N] [--key FILE] [--password P] [--cert FILE] [--object GUID] [--fiscal N] [--local N] [--error CODE --errortext T]\n"
     "       [--http500] [--wronglocal] [--drop|--silent]  the tax service's fiscal server for e-receipts",
     RunFiscalServer},
    {"move2xxx", "[--port N] [--mode approve|decline|silent|noack|nak|drop] [--code RC] [--late]  a Move/2xxx card "
     "terminal on TCP (port 2000 by default)", RunMove2xxx},
    {"possvc", "[--mode approve|decline|silent|drop] [--code CODE] [--deaf]  a Privat POSsvc service on a WebSocket",
     RunPosSvc},
    {"update",
     "[--port N] [--version V] [--app FILE] [--key PRIVATE-PEM] [--build WORD] [--prefix /tavrix/]\n"
     "       [--fault badsig|nosig|truncated|slow [--delay MS]]  the hub's update service (signed programs)",
     RunUpdate},
    {"pinelabs", "[--upload CODE] [--pending N] [--final CODE] [--cancel CODE]  the Pine Labs cloud terminal service",
     RunPineLabs},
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
