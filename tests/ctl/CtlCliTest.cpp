// tavrix-ctl as an administrator uses it: a printer attached on the ESC/POS
// simulator, tested, its log read, a setting changed, the device removed;
// every refusal with its reason, exit 2 and nothing saved.
#include <nlohmann/json.hpp>

#include "CtlFixture.h"
#include "storage/DBS.h"
#include "tools/sim/EscPosSim.h"

namespace tavrix::test {
namespace {

using nlohmann::json;

// The same string names the catalog model and its protocol, which is why it appears twice in the
// add message.
constexpr const char* CEpson = "Epson ESC/POS";

class CtlCliTest : public CtlTest {
 protected:
  // The rows of a table of the hub's database, read after the program ended.
  std::string Count(const std::string& ATable) {
    TDBS db(true);
    return Scalar(db, "SELECT COUNT(*) FROM " + ATable);
  }
  // Runs the add command for an Epson printer on Ethernet and records a failure unless the exit
  // code is 0. It returns standard output.
  std::string AddPrinter(const std::string& ACode, const std::string& AAddr) {
    const TRun r = Ctl({"add", ACode, "--model", CEpson, "--interface", "Ethernet", "--details", AAddr});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    return r.Out;
  }
};

// The whole life of one printer, with printing sent to an ESC/POS simulator on a local TCP port
// that the server chooses.
TEST_F(CtlCliTest, PrinterAttachedTestedLoggedAndRemoved) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  const std::string addr = "127.0.0.1:" + std::to_string(srv.Port());
  EXPECT_EQ(AddPrinter("PRN1", addr), "Device PRN1 added: Epson Epson ESC/POS, Epson ESC/POS on Ethernet " + addr + "\n");

  TRun r = Ctl({"devices", "--json"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const json devs = json::parse(r.Out);
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_EQ(devs[0]["code"], "PRN1");
  EXPECT_EQ(devs[0]["kind"], "DOC");
  EXPECT_EQ(devs[0]["protocol"], CEpson);
  EXPECT_EQ(devs[0]["details"], addr);

  // The device editor's test document, printed by the simulator.
  r = Ctl({"test", "PRN1"});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "Successfully done test task\n");
  // Waits for the simulator to see the connection close, within the given limit, before the
  // recorded bytes are decoded into markers such as [INIT] and [CUT].
  ASSERT_TRUE(srv.WaitForClosed(1, 10000));
  const std::string printed = sim::TEscPosPrinterSim::Decode(rec.All());
  EXPECT_NE(printed.find("[INIT]"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[CUT]"), std::string::npos) << printed;

  // A test the device does not offer is refused, and runs nothing.
  r = Ctl({"test", "PRN1", "payment"});
  // Refusals exit with 2, while usage errors exit with 1; the refusal message lists the tests the
  // device does offer.
  EXPECT_EQ(r.Exit, 2);
  EXPECT_EQ(r.Err, "tavrix-ctl test: Device PRN1 has no payment test; it offers: document\n");

  // The log: the editor's save line, then the task's result, newest last.
  r = Ctl({"log", "--device", "PRN1"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const size_t saved = r.Out.find("INFO  PRN1   EditDev: Change fields and successfully save device information");
  const size_t done = r.Out.find("INFO  PRN1   ExecTask [Selftest]: Successfully done task DOC_print");
  ASSERT_NE(saved, std::string::npos) << r.Out;
  ASSERT_NE(done, std::string::npos) << r.Out;
  // The save line comes before the task's result, so the log is listed oldest first.
  EXPECT_LT(saved, done);
  // Errors only: none for this device.
  r = Ctl({"log", "--device", "PRN1", "--level", "error"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, "");
  // --level takes a number as well as a name, and --since takes a date and time.
  r = Ctl({"log", "--since", "2000-01-01 10:00", "--json", "--level", "3"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find(R"("tag":"EditDev")"), std::string::npos) << r.Out;

  r = Ctl({"status"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("Successfully done task"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("free: nothing is running"), std::string::npos) << r.Out;

  // A setting: checked against its range, then saved.
  r = Ctl({"settings", "set", "logdays", "0"});
  EXPECT_EQ(r.Exit, 2);
  // Zero is refused by the range check; after unset, get prints 7, the value used when none is
  // stored.
  EXPECT_NE(r.Err.find("a whole number from 1 to 36500, not \"0\""), std::string::npos) << r.Err;
  EXPECT_EQ(Ctl({"settings", "set", "logdays", "30"}).Exit, 0);
  EXPECT_EQ(Ctl({"settings", "get", "logdays"}).Out, "30\n");
  EXPECT_EQ(Ctl({"settings", "unset", "logdays"}).Exit, 0);
  EXPECT_EQ(Ctl({"settings", "get", "logdays"}).Out, "7\n");

  // No terminal to ask on: removing needs --yes.
  r = Ctl({"remove", "PRN1"});
  EXPECT_EQ(r.Exit, 2);
  // Count pastes its argument into the SQL, so a WHERE clause can follow the table name.
  EXPECT_EQ(Count("adev WHERE code = 'PRN1'"), "1");
  r = Ctl({"remove", "PRN1", "--yes"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "Device PRN1 removed\n");
  EXPECT_EQ(Ctl({"devices", "--json"}).Out, "[]\n");
  // Removal through the program is logged under the same "UI" tag as the main window's delete.
  EXPECT_NE(Ctl({"log"}).Out.find("UI: Deleted device PRN1"), std::string::npos);
}

TEST_F(CtlCliTest, RefusalsSayWhyAndSaveNothing) {
  AddPrinter("PRN1", "127.0.0.1:9100");
  // The three tables are counted before the refusals and compared after them, so a refused command
  // that wrote only part of its changes is also caught.
  const std::string devices = Count("adev"), settings = Count("adev_settings"), log = Count("log");
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  const TCase cases[] = {
      {{"add", "X1", "--model", "Nope", "--interface", "Ethernet"},
       "No model \"Nope\" in the catalog (tavrix-ctl catalog models lists them)"},
      {{"add", "X1", "--model", CEpson, "--protocol", "MARIA-304x", "--interface", "Ethernet"},
       "Model Epson ESC/POS does not offer protocol \"MARIA-304x\"; it offers: Epson ESC/POS"},
      {{"add", "X1", "--model", CEpson, "--interface", "Web"},
       "Protocol Epson ESC/POS does not offer interface \"Web\"; it offers: COM, Ethernet"},
      {{"add", "X1", "--model", CEpson, "--interface", "Ethernet", "--details", "10.0.0.5:99999"},
       "Address \"10.0.0.5:99999\" is not HOST or HOST:PORT (port not in 1..65535)"},
      {{"add", "X1", "--model", CEpson, "--interface", "Ethernet", "--details", ":9100"},
       "Address \":9100\" is not HOST or HOST:PORT (no host)"},
      {{"add", "PRN1", "--model", CEpson, "--interface", "Ethernet", "--details", "127.0.0.2"},
       "Device code \"PRN1\" is already used by another device"},
      {{"add", "X1", "--model", "Maria-304x", "--manufacturer", "Epson", "--interface", "COM"},
       "No model \"Maria-304x\" of Epson in the catalog (tavrix-ctl catalog models lists them)"},
      {{"add", "X1", "--model", "VP-LN", "--interface", "COM"},
       "Model VP-LN offers VAGAR RS-232, CAS RS-232: choose one with --protocol"},
      {{"add", "X1", "--model", "Maria-304x"}, "Protocol MARIA-304x offers COM, Ethernet: choose one with --interface"},
      {{"edit", "PRN1", "--protocol", "XPrinter"},
       "Model Epson ESC/POS does not offer protocol \"XPrinter\"; it offers: Epson ESC/POS"},
      {{"edit", "PRN1", "--details", "host name:1"}, "Address \"host name:1\" is not HOST or HOST:PORT (blanks inside)"},
      {{"edit", "NOPE", "--details", "x"}, "Can't find device NOPE"},
      {{"remove", "NOPE", "--yes"}, "No device with code \"NOPE\" (tavrix-ctl devices lists them)"},
      {{"settings", "set", "nokey", "1"}, "No setting \"nokey\" (tavrix-ctl settings lists them)"},
      {{"catalog", "models", "--manufacturer", "Nobody"},
       "No manufacturer \"Nobody\" in the catalog (tavrix-ctl catalog manufacturers lists them)"},
  };
  for (const TCase& c : cases) {
    const TRun r = Ctl(c.Args);
    EXPECT_EQ(r.Exit, 2) << c.Args[0] << " " << c.Args[1] << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << "expected: " << c.Err << "\ngot: " << r.Err;
  }
  EXPECT_EQ(Count("adev"), devices);
  EXPECT_EQ(Count("adev_settings"), settings);
  EXPECT_EQ(Count("log"), log);  // not even the editor's save line
  TDBS db(true);
  // PRN1 keeps its address, so the refused edits to it left nothing behind.
  EXPECT_EQ(Scalar(db, "SELECT ifdet FROM adev WHERE code = 'PRN1'"), "127.0.0.1:9100");
}

TEST_F(CtlCliTest, UsageErrorsAndHelpOnEveryLevel) {
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    std::string Out;  // in standard output (0) or error (1)
  };
  const TCase cases[] = {
      {{}, 1, "usage: tavrix-ctl COMMAND"},
      {{"--help"}, 0, "usage: tavrix-ctl COMMAND"},
      {{"frobnicate"}, 1, "no command \"frobnicate\""},
      {{"devices", "--bogus"}, 1, "unknown option \"--bogus\""},
      {{"add", "X1"}, 1, "add needs --model"},
      {{"add", "X1", "--model", CEpson, "--set", "password=secret"}, 1, "a password is never taken as an argument"},
      {{"log", "--level", "9"}, 1, "--level must be 1 to 4"},
      {{"log", "--since", "yesterday"}, 1, "--since must be"},
      {{"test", "PRN1", "fry"}, 1, "no test \"fry\""},
      {{"settings", "set", "ftppwd", "hunter2"}, 1, "a secret is never taken as an argument"},
      {{"catalog", "gadgets"}, 1, "no list \"gadgets\""},
  };
  for (const TCase& c : cases) {
    const TRun r = Ctl(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    // A successful run (exit 0) is searched in standard output, and an error run in standard
    // error.
    EXPECT_NE((c.Exit == 0 ? r.Out : r.Err).find(c.Out), std::string::npos) << r.Out << r.Err;
  }
  for (const char* cmd : {"devices", "catalog", "add", "edit", "remove", "test", "exec", "log", "settings", "journal",
                          "status", "demo"}) {
    const TRun r = Ctl({cmd, "--help"});
    EXPECT_EQ(r.Exit, 0) << cmd;
    // rfind(..., 0) == 0 checks that each command's own help starts with its usage line.
    EXPECT_EQ(r.Out.rfind(std::string("usage: tavrix-ctl ") + cmd + " ", 0), 0u) << r.Out;
  }
}

// The words the bash completion offers come from the program and the database.
TEST_F(CtlCliTest, CompletionWords) {
  AddPrinter("PRN1", "127.0.0.1:9100");
  struct TCase {
    std::vector<std::string> Args;
    std::string Line;  // one of the lines offered
  };
  const TCase cases[] = {
      {{"commands"}, "settings"}, {{"options", "add"}, "--password-file"}, {{"devices"}, "PRN1"},
      {{"models"}, CEpson},       {{"interfaces"}, "Ethernet"},            {{"settings"}, "logdays"},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args{"--complete"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun r = Ctl(args);
    EXPECT_EQ(r.Exit, 0) << c.Args[0];
    // Putting "\n" in front of the output and searching for "\n" + word + "\n" matches whole lines
    // only, the first line included; "PRN1" would not match inside a longer word.
    EXPECT_NE(("\n" + r.Out).find("\n" + c.Line + "\n"), std::string::npos) << c.Args[0] << ":\n" << r.Out;
  }
}

// A password file of "-" means standard input. The trailing newline is dropped in both cases, and
// secrets never appear in any listing.
TEST_F(CtlCliTest, SecretsComeFromStdinOrFileAndAreNeverShown) {
  const std::string pwdFile = FRoot + "/pwd";
  std::ofstream(pwdFile) << "file-secret\n";
  TRun r = Ctl({"add", "FP1", "--model", "Maria-304x", "--interface", "COM", "--details", "/dev/ttyUSB7", "--set",
                "user=anna", "--password-file", "-"},
               "stdin-secret\n");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  {
    TDBS db(true);
    EXPECT_EQ(Scalar(db, "SELECT duser || '/' || dpwd FROM adev WHERE code = 'FP1'"), "anna/stdin-secret");
  }
  ASSERT_EQ(Ctl({"edit", "FP1", "--password-file", pwdFile}).Exit, 0);
  {
    TDBS db(true);
    EXPECT_EQ(Scalar(db, "SELECT dpwd FROM adev WHERE code = 'FP1'"), "file-secret");
  }
  r = Ctl({"devices", "--json"});
  // Both passwords contain "secret", so this search would find either one if the listing showed
  // it.
  EXPECT_EQ(r.Out.find("secret"), std::string::npos) << r.Out;

  ASSERT_EQ(Ctl({"settings", "set", "ftppwd", "-"}, "hunter2\n").Exit, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{{"settings"}, {"settings", "--json"}, {"settings", "get", "ftppwd"}}) {
    r = Ctl(args);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out.find("hunter2"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("****"), std::string::npos) << r.Out;
  }
}

TEST_F(CtlCliTest, ExecSignsAPacketAndPrintsTheAnswer) {
  sim::TEscPosPrinterSim printer;
  sim::TRecorder rec;
  sim::TTcpServer srv(printer, rec);
  AddPrinter("PRN1", "127.0.0.1:" + std::to_string(srv.Port()));
  // --sign dates and signs the packet; the answer is printed as the hub writes it.
  const std::string packet = FRoot + "/doc.json";
  std::ofstream(packet) << R"({"ver":4,"source":"POS","device":"PRN1","tag":7,"type":2,)"
                           R"("doc":{"count":1,"coms":[{"t":1,"txt":"Hello"}]}})";
  TRun r = Ctl({"exec", packet, "--sign", "--json", "--out", FRoot + "/answer.json"});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  // The answer is printed as one compact line. The --out file holds the same JSON preceded by the
  // UTF-8 byte order mark.
  EXPECT_EQ(r.Out, R"({"ver":4,"device":"PRN1","tag":7,"sign":"","res":0})" "\n");
  EXPECT_EQ(ReadFile(FRoot + "/answer.json"), "\xEF\xBB\xBF" R"({"ver":4,"device":"PRN1","tag":7,"sign":"","res":0})");
  ASSERT_TRUE(srv.WaitForClosed(1, 10000));
  EXPECT_NE(sim::TEscPosPrinterSim::Decode(rec.All()).find("Hello"), std::string::npos);

  // An error answer: exit 2, the answer still printed.
  std::ofstream(packet) << R"({"ver":4,"source":"POS","device":"NOPE","tag":8,"dt":"","sign":"","type":2,)"
                           R"("doc":{"count":1,"coms":[]}})";
  r = Ctl({"exec", packet});
  EXPECT_EQ(r.Exit, 2);
  // Without --json the answer is printed with a blank after each colon. An unknown device gives
  // result 301 and exit 2.
  EXPECT_NE(r.Out.find("\"res\": 301"), std::string::npos) << r.Out;
}

TEST_F(CtlCliTest, FollowPrintsNewEventsAsTheyAreWritten) {
  AddPrinter("PRN1", "127.0.0.1:9100");
  const pid_t follow = Start({"log", "--follow"}, "follow");
  ASSERT_GT(follow, 0);
  // Its first page (the save so far) is out once the file holds it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls the output file every 20 ms until the text appears, and gives up at the one deadline
  // shared by all the waits.
  auto waitFor = [&](const std::string& AText) {
    while (ReadFile(FRoot + "/follow.out").find(AText) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  ASSERT_TRUE(waitFor("Backup created"));
  ASSERT_EQ(Ctl({"remove", "PRN1", "--yes"}).Exit, 0);
  EXPECT_TRUE(waitFor("UI: Deleted device PRN1")) << ReadFile(FRoot + "/follow.out");
  kill(follow, SIGINT);
  const TRun r = Finish(follow, "follow");
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // Each event once.
  EXPECT_EQ(r.Out.find("Backup created"), r.Out.rfind("Backup created")) << r.Out;
}

}  // namespace
}  // namespace tavrix::test
