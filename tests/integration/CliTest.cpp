// The real tavrix program, started as a process with throwaway XDG folders
// and a database prepared by the storage code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "core/OneApplication.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {
namespace {

using test::Scalar;

class CliTest : public test::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    {
      TBox box(true);
      // A catalog protocol the program has no driver for: a row that a later
      // catalog (or an older program) may hold.
      box.DBS().ExecSQL({std::string("INSERT INTO prot (rid, status, name) VALUES ('") + CRetiredProt +
                         "', 1, 'Retired protocol')"},
                        true);
      for (const char* code : {"GERA1", "TWIN"})
        test::SaveCatalogDevice(box.DBS(), CRetired, catalog::IntfEthernet, code, "");
      // The save refuses a second device with a code; a database written
      // before that rule may hold one all the same.
      box.DBS().ExecSQL({"INSERT INTO adev (rid, status, code, man_id, dev_id, prot_id, if_id, ifdet, cp_id) "
                         "SELECT '{twin}', status, code, man_id, dev_id, prot_id, if_id, ifdet, cp_id FROM adev "
                         "WHERE code = 'TWIN'"},
                        true);
    }
  }

  static constexpr const char* CRetiredProt = "00000000-0000-4000-8000-0000000000D0";
  static constexpr test::TCatalogDevice CRetired{test::CGera.ManName, test::CGera.ManId, test::CGera.ModelName,
                                                 test::CGera.ModelId, "Retired protocol", CRetiredProt};


};

std::string Packet(const std::string& ADevice, int AType, const std::string& ABody, const std::string& AVer = "4") {
  return R"({"ver":)" + AVer + R"(,"source":"CLI","device":")" + ADevice + R"(","tag":9,"dt":"20261213","sign":"","type":)" +
         std::to_string(AType) + (ABody.empty() ? "" : "," + ABody) + "}";
}
std::string Fiscal(const std::string& ADevice, int ATask) {
  return Packet(ADevice, 1, R"("fiscal":{"casher":"a","cpwd":"1","task":)" + std::to_string(ATask) +
                                (ATask == 1 ? R"(,"receipt":{"sum":1}})" : "}"));
}

TEST_F(CliTest, FailuresAnswerWithCodeTextAndExit12) {
  struct Case {
    std::string Packet;
    int Res;
    std::string Text;
  };
  const Case cases[] = {
      {"garbage", 101, "Can't parse income JSON: garbage"},
      {Packet("GERA1", 1, "", "3"), 102, "Incorrect version of JSON data (income v.3, need v.4)"},
      {R"({"ver":4})", 103, "Incorrect income JSON: -> Can't find key \"source\""},
      {Fiscal("GERA1", 1), 104, "Incorrect income JSON sign"},
      {Fiscal("NOPE", 10), 301, "Can't find device NOPE"},
      {Fiscal("TWIN", 10), 302, "Not unique device code TWIN"},
      {Fiscal("GERA1", 10), 303,
       std::string("Protocol id=\"") + CRetiredProt + "\", name=\"Retired protocol\" do not recognised"},
      {Packet("GERA1", 7, ""), 306, "Incorrect Tav task code 7"},
      {Fiscal("GERA1", 5), 307, "Incorrect FIS task code 5"},
      {Packet("GERA1", 2, R"("doc":{"count":1,"coms":[{"t":4}]})"), 310, "Incorrect DOC command code 4"},
      {Packet("GERA1", 3, R"("pay":{"task":9,"sum":1})"), 317, "Incorrect PAY task code 9"},
  };
  for (const auto& c : cases) {
    const TOutcome o = Task(c.Packet);
    EXPECT_EQ(o.Exit, 12) << c.Packet;
    EXPECT_EQ(o.Answer.Res, c.Res) << c.Packet;
    EXPECT_EQ(o.Answer.ErrorTxt, c.Text) << c.Packet;
  }
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Error code %'"), std::to_string(std::size(cases)));
}

TEST_F(CliTest, SignatureRule) {
  const std::string weigh = Packet("GERA1", 4, R"("weight":{"task":1})");
  const std::string pay = R"("pay":{"task":1,"sum":%s})";
  // a sign off by its first character (always changed, whatever it was)
  std::string forged = TUtils::SignCommand(weigh);
  char& first = forged[forged.find("\"sign\":\"") + 8];
  first = first == '0' ? '1' : '0';
  struct Case {
    std::string Packet;
    int Res;  // 104: refused for its sign; 303: the sign passed and the device was looked up
  };
  const Case cases[] = {
      {Fiscal("GERA1", 10), 303},  // X report: unsigned
      {Fiscal("GERA1", 0), 303},   // zero receipt: unsigned
      {Fiscal("GERA1", 11), 104},
      {TUtils::SignCommand(Fiscal("GERA1", 11)), 303},
      {Packet("GERA1", 3, FormatMsg(pay.c_str(), {"5.00"})), 303},  // small payments: unsigned
      {Packet("GERA1", 3, FormatMsg(pay.c_str(), {"5.01"})), 104},
      {weigh, 104},
      {TUtils::SignCommand(weigh), 303},
      {forged, 104},
      {Packet("GERA1", 2, R"("doc":{"count":1})"), 303},  // documents: unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(Task(c.Packet).Answer.Res, c.Res) << c.Packet;
}

TEST_F(CliTest, AnotherProcessHoldsTheLock) {
  ASSERT_TRUE(TOneApplicationMutex::Init());
  const TOutcome o = Task(Fiscal("GERA1", 10));
  TOneApplicationMutex::DeInit();
  EXPECT_EQ(o.Exit, 12);
  EXPECT_EQ(o.Answer.Res, 105);
  EXPECT_EQ(o.Answer.ErrorTxt, "Tavrix already running");
  EXPECT_EQ(o.Answer.Device, "");
  TBox box(true);
  EXPECT_EQ(Scalar(box.DBS(), "SELECT count(*) FROM log WHERE level=1 OR info LIKE 'Return result%'"), "0");
  // the lock is free again: the same task now reaches the device lookup
  EXPECT_EQ(Task(Fiscal("GERA1", 10)).Answer.Res, 303);
}

// The lock lives beside the database: processes that disagree about their
// runtime folder still exclude each other on one database.
TEST_F(CliTest, LockFollowsTheDatabaseNotTheRuntimeFolder) {
  ASSERT_TRUE(TOneApplicationMutex::Init());
  std::filesystem::create_directories(FRoot + "/run2");
  for (const std::string runtime : {"run2", ""}) {
    if (runtime.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", (FRoot + "/" + runtime).c_str(), 1);
    EXPECT_EQ(Task(Fiscal("GERA1", 10)).Answer.Res, 105) << "runtime folder: " << runtime;
  }
  TOneApplicationMutex::DeInit();
  EXPECT_TRUE(std::filesystem::exists(DataDir() + "/TavrixGo_Mutex.lock"));
}

// The data folder holds the database and the lock. Nothing there may be
// redirected by a planted link or reached by another user: such a folder or
// file is refused, and nothing is created where a link points.
class DataFolderTest : public CliTest {
 protected:
  struct Case {
    std::string Name;
    std::function<void(const std::string& AFolder)> Spoil;  // AFolder: a fresh data folder with a database
    std::string Refused;                                   // "folder PATH" or "file PATH", relative to the XDG folder
    std::string Reason;
  };

  void Check(const std::vector<Case>& ACases) {
    for (size_t i = 0; i < ACases.size(); ++i) {
      const Case& c = ACases[i];
      const std::string xdg = FRoot + "/xdg" + std::to_string(i);
      setenv("XDG_DATA_HOME", xdg.c_str(), 1);
      { TBox box(true); }
      c.Spoil(xdg + "/ORVANE/Tavrix");
      const std::string what = c.Refused.substr(0, c.Refused.find(' '));
      const std::string path = xdg + "/" + c.Refused.substr(c.Refused.find(' ') + 1);
      const TOutcome o = Task(Fiscal("GERA1", 10));
      EXPECT_EQ(o.Exit, 12) << c.Name;
      EXPECT_EQ(o.Answer.Res, 202) << c.Name;
      EXPECT_EQ(o.Answer.ErrorTxt, "Error working with internal DB: Refusing the " + what + " " + path + ": " + c.Reason)
          << c.Name;
      EXPECT_FALSE(std::filesystem::exists(Planted())) << c.Name;
    }
  }

  std::string Planted() const { return FRoot + "/planted"; }  // where planted links point
};

TEST_F(DataFolderTest, LinksAndSharedFoldersAreRefused) {
  const std::string planted = Planted();
  const std::vector<Case> cases = {
      {"lock file is a link", [&](const std::string& F) { std::filesystem::create_symlink(planted, F + "/TavrixGo_Mutex.lock"); },
       "file ORVANE/Tavrix/TavrixGo_Mutex.lock", "it is a symbolic link"},
      {"database is a link to a database",
       [&](const std::string& F) {
         std::filesystem::rename(F + "/main.s3db", F + "/real.s3db");
         std::filesystem::create_symlink(F + "/real.s3db", F + "/main.s3db");
       },
       "file ORVANE/Tavrix/main.s3db", "it is a symbolic link"},
      {"database is a link to nothing", [&](const std::string& F) {
         std::filesystem::remove(F + "/main.s3db");
         std::filesystem::create_symlink(planted, F + "/main.s3db");
       },
       "file ORVANE/Tavrix/main.s3db", "it is a symbolic link"},
      {"data folder writable by all", [](const std::string& F) { chmod(F.c_str(), 0777); },
       "folder ORVANE/Tavrix", "other users may write into it (mode 0777)"},
      {"data folder writable by its group", [](const std::string& F) { chmod(F.c_str(), 0770); },
       "folder ORVANE/Tavrix", "other users may write into it (mode 0770)"},
      {"company folder is a link",
       [&](const std::string& F) {
         const std::string orvane = F.substr(0, F.rfind('/'));
         std::filesystem::rename(orvane, orvane + ".real");
         std::filesystem::create_symlink(orvane + ".real", orvane);
       },
       "folder ORVANE", "it is a symbolic link"},
  };
  Check(cases);
}

TEST_F(DataFolderTest, EntriesOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  uid_t other = 40000;
  while (getpwuid(other)) ++other;  // a user that does not exist here
  const std::string uid = "it belongs to another user (uid " + std::to_string(other) + ")";
  auto give = [other](const std::string& APath) { ASSERT_EQ(chown(APath.c_str(), other, other), 0) << APath; };
  const std::vector<Case> cases = {
      {"data folder", [&](const std::string& F) { give(F); }, "folder ORVANE/Tavrix", uid},
      {"company folder", [&](const std::string& F) { give(F.substr(0, F.rfind('/'))); }, "folder ORVANE", uid},
      {"database", [&](const std::string& F) { give(F + "/main.s3db"); }, "file ORVANE/Tavrix/main.s3db", uid},
      {"lock file",
       [&](const std::string& F) {
         std::ofstream(F + "/TavrixGo_Mutex.lock").close();
         give(F + "/TavrixGo_Mutex.lock");
       },
       "file ORVANE/Tavrix/TavrixGo_Mutex.lock", uid},
  };
  Check(cases);
}

TEST_F(CliTest, FilesByteOrderMarksAndExitCodes) {
  // an unreadable input file: 15, then the empty packet's answer makes it 12
  const std::string out = FRoot + "/out.json";
  EXPECT_EQ(Run({FRoot + "/missing.json", out}), 12);
  std::ifstream f(out, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw, "\xEF\xBB\xBF" R"({"ver":4,"device":"","tag":0,"sign":"","res":101,"errortxt":"Can't parse income JSON: "})");

  // an input file with a byte-order mark reads as the packet
  const TOutcome bom = Task("\xEF\xBB\xBF" + Fiscal("NOPE", 10));
  EXPECT_EQ(bom.Answer.Res, 301);
  // UTF-16 with its mark too
  std::string u16 = "\xFF\xFE";
  for (char c : Fiscal("NOPE", 10)) u16 += std::string{c, '\0'};
  EXPECT_EQ(Task(u16).Answer.Res, 301);

  // a result file that cannot be written: 13
  std::ofstream(FRoot + "/in.json") << Fiscal("NOPE", 10);
  EXPECT_EQ(Run({FRoot + "/in.json", FRoot + "/no/such/dir/out.json"}), 13);

  // not a task: the main window without a display says so and fails; the
  // automation service without a session bus ends at once
  EXPECT_EQ(Run({"-window"}), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(Run({"-Automation"}), 1);
}

TEST_F(CliTest, InputThatOpensButCannotBeReadIsAnswered101) {
  // Both open for reading and fail at the first read: a folder (EISDIR) and
  // /proc/self/mem, whose first page is never mapped (EIO).
  for (const std::string& in : {FRoot, std::string("/proc/self/mem")}) {
    const TOutcome o = ReadOutcome(Run({in, OutFile()}), OutFile());
    EXPECT_EQ(o.Exit, 12) << in;
    EXPECT_EQ(o.Answer.Res, 101) << in;
    EXPECT_EQ(o.Answer.ErrorTxt, "Can't parse income JSON: ") << in;
  }
}

TEST_F(CliTest, ClosedStandardErrorNeverEndsTheProgram) {
  // Without its log table every event-log write fails and is reported on
  // standard error, whose reader has gone.
  test::RawExec(DbPath(), {"DROP TABLE log"});
  std::ofstream(InFile(), std::ios::binary) << Fiscal("NOPE", 10);
  struct Case {
    std::vector<std::string> Args;
    int Exit;
  };
  const Case cases[] = {
      {{InFile(), OutFile()}, 12},  // the task still answers: device unknown
      {{"-window"}, 1},             // the main window: "needs a display"
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const pid_t pid = Start(c.Args, fds[1]);
    close(fds[1]);
    const int status = WaitStatus(pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.Args[0] << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.Exit) << c.Args[0];
  }
  EXPECT_EQ(ReadOutcome(0, OutFile()).Answer.Res, 301);
}


// The entries of a folder, with their kinds: what a run left behind.
std::vector<std::string> Entries(const std::string& ADir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ADir))
    names.push_back(e.path().filename().string() + ":" + std::to_string(static_cast<int>(e.symlink_status().type())));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CliTest, ResultPathThatIsNotAPlainFileIsNeverReplaced) {
  std::ofstream(InFile(), std::ios::binary) << Fiscal("NOPE", 10);
  const std::string dir = FRoot + "/special";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // A character device of our own, in a throwaway folder (the numbers of
  // /dev/null): the machine's devices are never used as a result path.
  const bool haveDevice = mknod((dir + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  ASSERT_EQ(symlink("fifo", (dir + "/link-to-fifo").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  std::vector<std::string> targets = {"fifo", "link-to-fifo", "folder"};
  if (haveDevice) targets.push_back("device");
  const auto before = Entries(dir);
  for (const auto& t : targets) {
    const std::string path = dir + "/" + t;
    struct stat was {};
    ASSERT_EQ(lstat(path.c_str(), &was), 0);
    EXPECT_EQ(Run({InFile(), path}), 13) << t;
    struct stat now {};
    ASSERT_EQ(lstat(path.c_str(), &now), 0) << t;
    EXPECT_EQ(now.st_mode, was.st_mode) << t;
    EXPECT_EQ(now.st_rdev, was.st_rdev) << t;
    EXPECT_EQ(now.st_ino, was.st_ino) << t;
  }
  EXPECT_EQ(Entries(dir), before);  // nothing removed, nothing created (no temporary files, no picture)
  if (!haveDevice) std::fprintf(stderr, "note: mknod refused here, the device case was not run\n");

  // A plain file (and a link to one) is still replaced whole.
  const std::string plain = dir + "/plain.json";
  std::ofstream(plain) << "old answer";
  EXPECT_EQ(Run({InFile(), plain}), 12);
  EXPECT_EQ(ReadOutcome(12, plain).Answer.Res, 301);
}

TEST_F(CliTest, PacketFromAFifo) {
  const std::string fifo = FRoot + "/packet.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // A writer that comes: its packet is read and answered.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << Fiscal("NOPE", 10); });
  const TOutcome written = ReadOutcome(Run({fifo, OutFile()}), OutFile());
  writer.join();
  EXPECT_EQ(written.Exit, 12);
  EXPECT_EQ(written.Answer.Res, 301);

  // No writer at all: the open does not block, the wait is bounded, the
  // empty packet is answered 101.
  const TOutcome none = ReadOutcome(Run({fifo, OutFile()}), OutFile());
  EXPECT_EQ(none.Exit, 12);
  EXPECT_EQ(none.Answer.Res, 101);
}

TEST_F(CliTest, FirstStopSignalEndsTheWaitForAPacket) {
  const std::string fifo = FRoot + "/packet.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string errFile = FRoot + "/stderr.txt";
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err, 0);
  const pid_t pid = Start({fifo, OutFile()}, err);
  close(err);
  ASSERT_GT(pid, 0);
  // Whatever it is doing by then (starting, or waiting for the packet), one
  // SIGTERM ends the wait and the task is still answered. The program says
  // that the signal ended the wait: an ignored signal would end it only with
  // the wait's own time, without that line.
  // The signal is sent once the program handles it (from its first line on):
  // before that, the system's default would end the process.
  auto handled = [pid] {
    std::ifstream st("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(st, line);) {
      if (line.rfind("SigCgt:", 0) != 0 && line.rfind("SigBlk:", 0) != 0) continue;
      if ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) return true;
    }
    return false;
  };
  for (int i = 0; i < 3000 && !handled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // then into the wait, most likely
  kill(pid, SIGTERM);
  const int status = WaitStatus(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal or killed";
  EXPECT_EQ(WEXITSTATUS(status), 12);
  EXPECT_EQ(ReadOutcome(12, OutFile()).Answer.Res, 101);
  std::ifstream in(errFile);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("stopped while waiting for the packet"), std::string::npos) << said;
}

}  // namespace
}  // namespace tavrix
