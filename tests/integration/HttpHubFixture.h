// "tavrix -HTTP" as a process in the test's throwaway folders, without a
// session bus or a display, in front of the simulated Maria register on a
// pseudo-terminal; and a plain HTTP/1.1 client over a loopback socket.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Setup.h"
#include "tasks/Utils.h"
#include "tools/sim/MariaSim.h"

namespace tavrix::test {

// Provides the pieces for tests of the hub run as a separate program: a parsed HTTP answer, a raw
// loopback client that reads answers framed by Content-Length, and a fixture that starts the hub
// and stops it. SetUp stores the register device and default HTTP settings; a test may change
// Settings before StartHub, which writes them to storage, launches the program and learns the port
// from the first output line naming 127.0.0.1. Call then sends one request per fresh connection,
// using the token file the started hub left behind. TearDown stops the hub before any helper
// program and drops the pseudo-terminal last, so the simulated register outlives every process
// that talks to it.
struct THttpReply {
  int Status = 0;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  bool Closed = false;  // the server closed the connection without an answer
  std::string Header(const std::string& AName) const {
    const auto it = Headers.find(AName);
    return it == Headers.end() ? std::string() : it->second;
  }
};

// A loopback TCP connection speaking HTTP/1.1 as plain text.
class TRawClient {
 public:
  // Connected stays false when connect fails; the descriptor is still closed by the destructor.
  explicit TRawClient(std::uint16_t APort) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(APort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TRawClient() { close(FFd); }
  // MSG_NOSIGNAL turns a write to a peer that has already closed into an error return instead of
  // SIGPIPE, which would end the test process; the result is deliberately discarded.
  void Send(const std::string& AText) { (void)!send(FFd, AText.data(), AText.size(), MSG_NOSIGNAL); }
  // Reads one response (by Content-Length), or notes that the peer closed.
  THttpReply Read(int ATimeoutMs = 30000) {
    THttpReply r;
    for (;;) {
      // The header block is parsed again each time more bytes arrive, until the whole body is also
      // in the buffer.
      const auto head = FBuf.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::istringstream in(FBuf.substr(0, head));
        std::string line, version;
        std::getline(in, line);
        // The first word is the version and the second is the status: "HTTP/1.1 404 Not Found"
        // gives Status 404.
        std::istringstream(line) >> version >> r.Status;
        while (std::getline(in, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string name = line.substr(0, colon);
          // Lower-casing lets Header("content-length") match any spelling the server sends; a
          // repeated header keeps its last value.
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          r.Headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        // Without Content-Length the body is taken as empty and the answer ends at the blank line.
        const size_t length = r.Headers.count("content-length") ? std::stoul(r.Header("content-length")) : 0;
        // Example: with the blank line found at offset 40 and Content-Length 5, the answer needs
        // 49 buffered bytes and those 49 are removed.
        if (FBuf.size() >= head + 4 + length) {
          r.Body = FBuf.substr(head + 4, length);
          // Bytes past this answer stay in FBuf, so the next Read returns a second answer that
          // arrived in the same chunk.
          FBuf.erase(0, head + 4 + length);
          return r;
        }
      }
      pollfd p{FFd, POLLIN, 0};
      // A timeout gives Status 0 with Closed false, which is how a test tells silence apart from a
      // closed connection.
      if (poll(&p, 1, ATimeoutMs) <= 0) return r;  // Status 0: nothing came
      char chunk[65536];
      const ssize_t n = recv(FFd, chunk, sizeof chunk, 0);
      // When the peer closes after the headers but before the whole body, the reply keeps the
      // status already parsed and also has Closed set.
      if (n <= 0) {
        r.Closed = true;
        return r;
      }
      FBuf.append(chunk, static_cast<size_t>(n));
    }
  }
  bool Connected = false;

 private:
  int FFd = -1;
  // Received bytes not yet returned as an answer.
  std::string FBuf;
};

class THttpHubTest : public TavrixProcessTest {
 protected:
  // The device FP1 is stored on the COM interface at the pseudo-terminal's peer path, so the hub
  // reaches the simulated register through that terminal.
  void SetUp() override {
    TavrixProcessTest::SetUp();
    // No session bus: the service serves its HTTP clients alone.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + FRoot + "/no-bus").c_str(), 1);
    // Built after the base SetUp so that it exists before any hub is started; TearDown destroys it
    // only after the hub has exited.
    Pty = std::make_unique<sim::TPtyServer>(Register, Recorder);
    TBox box(true);
    SaveCatalogDevice(box.DBS(), CMaria, catalog::IntfCOM, "FP1", Pty->PeerPath(),
                            [](TADevInfo& d) { d.SetDPwd("secret-device-password"); });
    Origin = "http://127.0.0.1:18080";
    // httpport "0" leaves the choice of port to the hub, which is why StartHub reads the port from
    // the hub's output.
    Settings = {{"httpport", "0"},          {"httporigins", Origin + " http://localhost:18081"},
                {"httpheaderms", "400"},    {"httpidlems", "2000"},
                {"httpwsauthms", "400"},    {"httpmaxconn", "8"},
                {"httprate", "0"}};
  }
  void TearDown() override {
    // The hub is stopped before the helper because Helper is documented as ended after the hub.
    StopHub();
    if (Helper > 0) {
      kill(Helper, SIGTERM);
      waitpid(Helper, nullptr, 0);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    Pty.reset();
    TavrixProcessTest::TearDown();
  }

  // Starts "tavrix -HTTP" with the settings; false when it ended instead
  // (its standard error then in HubErr).
  bool StartHub() {
    {
      TBox box(true);
      // The box sits in its own scope, so it is closed before the child process starts.
      for (const auto& [k, v] : Settings) box.Setup().SetStr(k, v);
    }
    int out[2];
    if (pipe(out) != 0) return false;
    const std::string errFile = FRoot + "/hub.err";
    const int err = open(errFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    // Standard error goes to a file so it can be read back after a failed start; standard output
    // goes to a pipe read here line by line.
    Hub = Start({"-HTTP"}, err, out[1]);
    close(err);
    // The parent's write end is closed so fgets reaches end of file once the hub exits or closes
    // its output, instead of blocking.
    close(out[1]);
    std::string line;
    FILE* f = fdopen(out[0], "r");
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
      line = buf;
      if (line.find("://127.0.0.1:") != std::string::npos) {  // http or https
        Port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        break;
      }
    }
    // Closing the read end also closes the pipe descriptor taken by fdopen.
    fclose(f);  // later lines go nowhere; the hub ignores a closed pipe
    // Port still 0 means the output ended without a listening line, so the hub is reaped and its
    // exit code and error text are kept for the test.
    if (!Port) {
      HubExit = ExitCode(WaitStatus(Hub));
      Hub = -1;
      std::ifstream e(errFile);
      HubErr.assign(std::istreambuf_iterator<char>(e), {});
      return false;
    }
    // The bearer token is read from a file the started hub leaves under the test's data folder.
    std::ifstream t(FRoot + "/data/ORVANE/Tavrix/http.token");
    std::getline(t, Token);
    return true;
  }
  void StopHub() {
    // The guard makes a second call, or a call after a failed start, do nothing.
    if (Hub <= 0) return;
    kill(Hub, SIGTERM);
    // A clean shutdown on SIGTERM must end with exit code 0.
    EXPECT_EQ(ExitCode(WaitStatus(Hub, 30)), 0);
    Hub = -1;
  }

  // A helper program, its standard output discarded or captured.
  static pid_t Spawn(const std::vector<std::string>& AArgs, int AStdOut = -1) {
    std::vector<char*> argv;
    for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Without a descriptor, output goes to /dev/null, so a chatty helper cannot fill an unread
    // pipe and block.
    if (AStdOut >= 0) posix_spawn_file_actions_adddup2(&fa, AStdOut, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so AArgs[0] must be a path to the program.
    posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  static std::string Capture(const std::vector<std::string>& AArgs) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = Spawn(AArgs, out[1]);
    // The parent closes its write end so read returns 0 once the child ends.
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    // The child is reaped only after its output is drained, so a child writing more than the pipe
    // holds cannot stall.
    WaitStatus(pid);
    return text;
  }

  // Each call opens a new connection and sends "Connection: close". The header entry "auth" stands
  // for the bearer token; an empty list sends the request without credentials.
  THttpReply Call(const std::string& AMethod, const std::string& APath, const std::string& ABody = "",
                  const std::vector<std::string>& AHeaders = {"auth"}) {
    TRawClient c(Port);
    std::string req = AMethod + " " + APath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) +
                      "\r\nConnection: close\r\n";
    for (const auto& h : AHeaders) req += (h == "auth" ? "Authorization: Bearer " + Token : h) + "\r\n";
    // A POST always gets a Content-Length, 0 when its body is empty; other methods get one only
    // with a body.
    if (!ABody.empty() || AMethod == "POST") req += "Content-Length: " + std::to_string(ABody.size()) + "\r\n";
    c.Send(req + "\r\n" + ABody);
    return c.Read();
  }

  static std::string Receipt(int ATag) {
    // A signed sale for FP1 with a given tag, summing 25 (2 × 12.5), paid by type 99.
    return TUtils::SignCommand(
        R"({"ver":4,"source":"POS","device":"FP1","tag":)" + std::to_string(ATag) +
        R"(,"dt":"","sign":"","type":1,"fiscal":{"casher":"Anna","cpwd":"1234","task":1,"receipt":{"sum":25,)"
        R"("rows":[{"code":1,"name":"Bread","cnt":2,"price":12.5,"taxgrp":1}],"pays":[{"type":99,"sum":25}]}}})");
  }
  size_t Receipts() const {
    size_t n = 0;
    // Counts the times the simulated register recorded the code "COMP".
    for (const auto& c : Register.Codes()) n += c == "COMP";
    return n;
  }

  sim::TMariaRegisterSim Register;
  sim::TRecorder Recorder;
  std::unique_ptr<sim::TPtyServer> Pty;
  std::map<std::string, std::string> Settings;
  std::string Origin, Token, HubErr;
  pid_t Hub = -1;
  // Ended with SIGTERM in TearDown only when set above zero.
  pid_t Helper = -1;  // a program a test started beside the hub (a bus), ended after it
  // Set only when StartHub fails.
  int HubExit = -1;
  // Stays 0 until a listening line is read.
  std::uint16_t Port = 0;
};

}  // namespace tavrix::test
