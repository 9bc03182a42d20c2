// The register emulator against a client of ours that plays the old
// cash-register software over the pseudo-terminal: frames built by the
// simulator's own encoder, answers read off the line byte by byte.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "../storage/StorageFixture.h"
#include "emulator/MariaEmulator.h"
#include "protocols/transport/CodePages.h"
#include "tools/sim/MariaSim.h"

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using TEmu = TComMariaTThread;

// Takes two hex digits every three characters, skipping the separator. "FD 52" gives 0xFD at 0 and
// 0x52 at 3. The loop condition requires both digits of a pair to be present.
TBytes Hex(const std::string& AText) {
  TBytes b;
  for (size_t i = 0; i + 1 < AText.size(); i += 3) b.push_back(static_cast<std::uint8_t>(std::stoi(AText.substr(i, 2), nullptr, 16)));
  return b;
}

// The old software's side of the line.
class TOldSoftware {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. Raw mode
  // passes bytes such as 0xFD and 0xFE unchanged, with no echo or line buffering. If the open
  // fails, FFd stays -1 and every later read and write fails.
  explicit TOldSoftware(const std::string& APath) {
    FFd = open(APath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(FFd, 0) << APath;
    termios t{};
    tcgetattr(FFd, &t);
    cfmakeraw(&t);
    tcsetattr(FFd, TCSANOW, &t);
  }
  ~TOldSoftware() { Close(); }
  // Can be called more than once. Tests end the connection by letting the object leave scope, as
  // the old software hanging up would.
  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  // ASSERT here returns only from Write, not from the test, but it still marks the test failed on
  // a short write.
  void Write(const TBytes& ABytes) { ASSERT_EQ(write(FFd, ABytes.data(), ABytes.size()), static_cast<ssize_t>(ABytes.size())); }
  // Wakes the register. It needs a moment to see us open the line, longer
  // on a busy machine: the wake-up is sent again until READY comes, as old
  // software does with a register that is still starting.
  void Wake() {
    std::string answer;
    // Up to five tries: a 150 ms pause, two wake bytes, then up to 2 s waiting for an answer. The
    // worst case is about 10.75 s before READY is declared missing.
    for (int i = 0; i < 5 && answer.empty(); ++i) {
      std::this_thread::sleep_for(150ms);
      Write({0x55, 0x55});
      answer = ReadFrame(false, 2000);
    }
    EXPECT_EQ(answer, "READY");
  }
  void Send(const std::string& AText, bool ACrc) { Write(sim::TMariaRegisterSim::Frame(AText, ACrc)); }
  // One answer frame's text; "" when nothing came within ATimeOutMs.
  std::string ReadFrame(bool ACrc, int ATimeOutMs = 3000) {
    // Bytes before the 0xFD start are dropped. The frame is then gathered through the 0xFE end
    // marker, or until a byte times out.
    TBytes f;
    std::uint8_t b = 0;
    do {
      if (!ReadByte(b, ATimeOutMs)) return "";
    } while (b != 0xFD);
    f.push_back(b);
    while (ReadByte(b, ATimeOutMs)) {
      f.push_back(b);
      if (b == 0xFE) break;
    }
    // In CRC mode, two more bytes follow the frame, low then high. They are checked against the
    // simulator's CRC over the whole frame, from FD to FE.
    if (ACrc) {
      std::uint8_t lo = 0, hi = 0;
      EXPECT_TRUE(ReadByte(lo, ATimeOutMs) && ReadByte(hi, ATimeOutMs));
      EXPECT_EQ(lo | hi << 8, sim::TMariaRegisterSim::Crc(f)) << "bad CRC on an answer";
    }
    LastFrame = f;
    // The text excludes the leading FD and the last two bytes. For READY, "FD 52 45 41 44 59 06
    // FE" drops FD, 06 and FE, leaving "READY" decoded from code page 866.
    return TCodePages::Decode(TBytes(f.begin() + 1, f.end() - 2), 866);
  }
  // The answers of one request up to READY (WRK frames are counted, not kept).
  std::vector<std::string> Chain(bool ACrc) {
    std::vector<std::string> out;
    // At most 100 frames. The chain stops early at READY or when a read times out, so a silent
    // register returns what came so far.
    for (int i = 0; i < 100; ++i) {
      std::string a = ReadFrame(ACrc);
      if (a.empty()) break;
      if (a == "WRK") {
        ++Works;
        continue;
      }
      out.push_back(a);
      if (a == "READY") break;
    }
    return out;
  }
  std::vector<std::string> Request(const std::string& AText, bool ACrc) {
    Send(AText, ACrc);
    return Chain(ACrc);
  }
  int Works = 0;
  TBytes LastFrame;

 private:
  // Waits up to ATimeOutMs for each single byte. Returns false on timeout, poll error, or end of
  // file.
  bool ReadByte(std::uint8_t& AByte, int ATimeOutMs) {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, ATimeOutMs) <= 0) return false;
    return read(FFd, &AByte, 1) == 1;
  }
  int FFd = -1;
};

class MariaEmulatorTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    Link = FRoot + "/COMTav";
    // Status lines get an "E:" prefix for errors. The mutex M guards Lines and Tasks, which the
    // tests read while the emulator runs.
    Emu = std::make_unique<TEmu>(
        [this](const TEmu::TStatus& S) {
          std::lock_guard<std::mutex> lock(M);
          Lines.push_back((S.IsError ? "E:" : "") + S.Text);
        },
        [this](const TEmu::TTask& T) {
          std::lock_guard<std::mutex> lock(M);
          Tasks.push_back(T);
          // Each task is answered at once with NextOutcome: Done by default, or Fail when a test
          // sets it.
          Emu->UpdateTransferState(NextOutcome);
        },
        std::vector<std::string>{Link});
  }
  void TearDown() override {
    // The emulator is destroyed before the base fixture's teardown runs, so it stops using the
    // link and storage first.
    Emu.reset();
    StorageTest::TearDown();
  }
  std::vector<std::string> LinesNow() {
    std::lock_guard<std::mutex> lock(M);
    return Lines;
  }
  bool HasLine(const std::string& AText) {
    for (const auto& l : LinesNow())
      if (l.find(AText) != std::string::npos) return true;
    return false;
  }
  bool WaitLine(const std::string& AText) {
    // Polls every 10 ms for up to 300 rounds, about 3 s, then checks once more.
    for (int i = 0; i < 300 && !HasLine(AText); ++i) std::this_thread::sleep_for(10ms);
    return HasLine(AText);
  }

  using V = std::vector<std::string>;
  std::string Link;
  std::mutex M;
  std::vector<std::string> Lines;
  std::vector<TEmu::TTask> Tasks;
  TEmu::TTransferState NextOutcome = TEmu::TTransferState::Done;
  std::unique_ptr<TEmu> Emu;
};

TEST_F(MariaEmulatorTest, WakeUpNeedsTwoWakeBytesInARow) {
  EXPECT_EQ(Emu->PortPath(), Link);
  EXPECT_TRUE(std::filesystem::is_symlink(Link));
  TOldSoftware old(Link);
  std::this_thread::sleep_for(150ms);
  // The 0x41 between the wake bytes resets the count, so only the single 0x55 sent next completes
  // a pair.
  old.Write({0x55, 0x41, 0x55});
  EXPECT_EQ(old.ReadFrame(false, 400), "") << "a byte between the wake bytes starts the count again";
  old.Write({0x55});
  EXPECT_EQ(old.ReadFrame(false), "READY");
  EXPECT_EQ(old.LastFrame, Hex("FD 52 45 41 44 59 06 FE")) << "READY without a CRC";
  EXPECT_TRUE(WaitLine("connection Init"));
}

TEST_F(MariaEmulatorTest, CrcModeAndTheRegistersOwnAnswers) {
  TOldSoftware old(Link);
  old.Wake();
  // CSIN 1: WAIT still without a CRC, DONE and READY with one
  old.Send("CSIN1", false);
  // CSIN1 switches CRC mode on, but its own WAIT still goes out without a CRC. Only DONE and READY
  // carry one.
  EXPECT_EQ(old.ReadFrame(false), "WAIT");
  EXPECT_EQ(old.ReadFrame(true), "DONE");
  EXPECT_EQ(old.ReadFrame(true), "READY");

  struct Case {
    std::string Request;
    V Answers;
  };
  // SOFTPARAM answers bad parameters, and SOFTCOMMAN answers an unknown command or the short FISC
  // form while it is off. In the CNAL+ case, the tax names fill 152 characters after CNAM: 65 of
  // text and 87 spaces.
  const Case cases[] = {
      {"SYNC123", {"WAIT", "SYNC123", "DONE", "READY"}},
      {"CONF", {"WAIT", "CONF" + std::string(160, '0'), "DONE", "READY"}},
      {"GLCN", {"WAIT", "GLCN" + std::string(37, '0'), "DONE", "READY"}},
      {"CNAL+", {"WAIT", "CNAMНДС 20%            ПДВ 0%             НДС 7%             Акциз 5%" + std::string(152 - 65, ' '),
                 "DONE", "READY"}},
      {"CNALX", {"WAIT", "SOFTPARAM", "READY"}},
      {"ABCD", {"WAIT", "SOFTCOMMAN", "READY"}},
      {"FISC" + std::string(112, '0'), {"WAIT", "SOFTCOMMAN", "READY"}},  // the short form is off
      {"UPAS" + std::string(20, 'x'), {"WAIT", "DONE", "READY"}},
      {"CTXT", {"WAIT", "DONE", "READY"}},
  };
  for (const auto& c : cases) EXPECT_EQ(old.Request(c.Request, true), c.Answers) << c.Request;

  // A lowercase final f asks for a different CONF answer. Its text must be 164 bytes once encoded
  // to code page 866.
  const V conf = old.Request("CONf", true);
  ASSERT_EQ(conf.size(), 4u);
  EXPECT_EQ(conf[1].rfind("CONf6007000012XXXXXXXXXXТОВ 999999999", 0), 0u);
  EXPECT_EQ(TCodePages::Encode(conf[1], 866).size(), 164u);
  const V cnal = old.Request("CNAL", true);
  ASSERT_EQ(cnal.size(), 4u);
  // The answer is the 4-letter code plus 8 records of 14 characters. Characters 8 to 13 of the
  // first record, at offset 12, read 100000. The last record starts at 4 + 7 × 14 = 102, so its
  // value is at 110 and reads 800000.
  ASSERT_EQ(cnal[1].size(), 4u + 8 * 14);
  EXPECT_EQ(cnal[1].substr(12, 6), "100000");
  EXPECT_EQ(cnal[1].substr(4 + 7 * 14 + 8, 6), "800000");

  // a request with a wrong CRC is not answered
  old.Write(sim::TMariaRegisterSim::Frame("SYNC1", true, true));
  // The frame sent just before carries a deliberately wrong CRC. No answer must come within 500
  // ms, and an error status line is expected.
  EXPECT_EQ(old.ReadFrame(true, 500), "");
  EXPECT_TRUE(WaitLine("E:Read Error: WrongCRC16("));
  EXPECT_EQ(old.Request("SYNC2", true), (V{"WAIT", "SYNC2", "DONE", "READY"})) << "and the register goes on";
  // UPAS is logged with "-" in place of its parameters, so the 20 x's of the earlier request never
  // appear in the log.
  EXPECT_TRUE(HasLine("[<<<]UPAS -"));
  EXPECT_FALSE(HasLine("xxxxxxxxxx")) << "the cashier's password is not logged";
}

// The long sale row: name 24, line sum 9, price 9, quantity 6, kind, unused,
// tax letter and "0", article 9, discount sign, 13 unused, discount 9.
std::string LongRow(const std::string& AName, const std::string& APrice, const std::string& AQty, char AKind,
                    const std::string& ATax, const std::string& AArticle, const std::string& ADisc = "") {
  std::string name = AName;
  // Pads the name to 24 bytes as counted in code page 866, one byte per letter: "Хлеб" is 4 bytes
  // and gets 20 spaces. The line sum is always zeros, and an empty discount becomes a single
  // space.
  name += std::string(24 - TCodePages::Encode(AName, 866).size(), ' ');
  return name + "000000000" + APrice + AQty + AKind + "0" + ATax + AArticle + (ADisc.empty() ? " " : ADisc);
}

TEST_F(MariaEmulatorTest, AReceiptBecomesOneTaskWithItsRowsTextsAndPays) {
  TOldSoftware old(Link);
  old.Wake();
  // CSIN1 is sent without a CRC, like the register before it is switched. Every later request in
  // this test uses one.
  ASSERT_EQ(old.Request("CSIN1", false).back(), "READY");
  const V done = {"WAIT", "DONE", "READY"};
  EXPECT_EQ(old.Request("UPAS1234      Ирина", true), done);
  EXPECT_EQ(old.Request("CTXT", true), done);
  EXPECT_EQ(old.Request("PREP", true), done);
  EXPECT_EQ(old.Request("TEXT001Shop No. 1", true), done);
  EXPECT_EQ(old.Request("TEXT101Thanks", true), done);
  EXPECT_EQ(old.Request("FINFfresh", true), done);
  // Price 000001250 is 12.50. Quantity 000002 of kind '1' is 2 pieces. A "-" discount of 000000050
  // becomes disc 0.5, and tax Б becomes group 1, as the packet below shows.
  EXPECT_EQ(old.Request("FICD" + LongRow("Хлеб", "000001250", "000002", '1', "Б0", "000000007", "-" + std::string(13, ' ') + "000000050"), true), done);
  // Kind '0' reads 000500 as thousandths, giving 0.5. A "+" markup of 25 becomes disc -0.25, and
  // tax А is group 0.
  EXPECT_EQ(old.Request("FICD" + LongRow("Milk", "000002500", "000500", '0', "А0", "000000008", "+" + std::string(13, ' ') + "000000025"), true), done);
  EXPECT_EQ(old.Request("BFCD" + LongRow("Mixed", "000000100", "000001", '1', "А0", "000000009"), true),
            (V{"WAIT", "SOFTPARAM", "READY"}))
      << "one receipt cannot mix sale and return rows";
  // COMP has six 10-digit fields. The first is the sale sum, 15.00, so a nonzero second field
  // alongside it is rejected.
  EXPECT_EQ(old.Request("COMP" "0000001500" "0000000100" "0000000000" "0000000000" "0000000000" "0000000000", true),
            (V{"WAIT", "SOFTPARAM", "READY"}))
      << "a sale and a refund sum at once";
  // The fifth field, 300, becomes pay type 98 with sum 3. The sixth, 2000, becomes pay type 99
  // with sum 20.
  EXPECT_EQ(old.Request("COMP" "0000001500" "0000000000" "0000000000" "0000000000" "0000000300" "0000002000", true),
            done);
  EXPECT_GE(old.Works, 1) << "the register says WRK while the job runs";

  // The rejected BFCD and COMP created no task; only the accepted COMP did.
  ASSERT_EQ(Tasks.size(), 1u);
  const TEmu::TTask& t = Tasks[0];
  EXPECT_EQ(t.FisTaskNo, 1);
  // The password is the first ten characters, trailing spaces kept, and the name is the rest.
  EXPECT_EQ(t.CashierPass, "1234      ");
  EXPECT_EQ(t.CashierName, "Ирина");
  EXPECT_EQ(TEmu::TaskPacket(t, "FP1", TDateTime{2026, 12, 13, 10, 0, 0, 0}),
            R"({"ver":4,"source":"MariaEmul","device":"FP1","tag":0,"dt":"20261213100000000","sign":"","type":1,)"
            R"("fiscal":{"casher":"Ирина","cpwd":"1234      ","task":1,"receipt":{"sum":15,"hdtxt":"Shop No. 1","btmtxt":"Thanks",)"
            R"("rows":[{"code":7,"name":"Хлеб","cnt":2,"price":12.5,"disc":0.5,"taxgrp":1,"txt":"fresh"},)"
            R"({"code":8,"name":"Milk","cnt":0.5,"price":25,"disc":-0.25,"taxgrp":0,"txt":""}],)"
            R"("pays":[{"type":98,"sum":3},{"type":99,"sum":20}]}}})");

  // the job stays until PREP: a later COMP closes it again; CANC empties it
  EXPECT_EQ(old.Request("CANC", true), done);
  // After CANC the job has no rows, so a COMP of all zeros is refused.
  EXPECT_EQ(old.Request("COMP" + std::string(60, '0'), true), (V{"WAIT", "SOFTPARAM", "READY"})) << "no rows";
}

TEST_F(MariaEmulatorTest, ReportsCashAndAFailedJob) {
  TOldSoftware old(Link);
  old.Wake();
  struct Case {
    std::string Request;
    int Task;  // -1: none
    V Answers;
  };
  // Each report or cash command maps to a fixed task number. CAIO takes a direction letter, O or
  // I, and a 10-digit sum: 0000012345 is 123.45. A short or non-digit sum is refused, and no task
  // is made.
  const Case cases[] = {
      {"ZREP", 10, {"WAIT", "DONE", "READY"}},
      {"NREP", 11, {"WAIT", "DONE", "READY"}},
      {"COPY", 20, {"WAIT", "DONE", "READY"}},
      {"NULL", 0, {"WAIT", "DONE", "READY"}},
      {"CAIOO0000012345", 4, {"WAIT", "DONE", "READY"}},
      {"CAIOI0000000000", 3, {"WAIT", "DONE", "READY"}},
      {"CAIOO12", -1, {"WAIT", "SOFTPARAM", "READY"}},
      {"CAIOO00000123x5", -1, {"WAIT", "SOFTPARAM", "READY"}},
  };
  for (const auto& c : cases) {
    const size_t before = Tasks.size();
    EXPECT_EQ(old.Request(c.Request, false), c.Answers) << c.Request;
    ASSERT_EQ(Tasks.size(), before + (c.Task >= 0 ? 1 : 0)) << c.Request;
    if (c.Task >= 0) {
      EXPECT_EQ(Tasks.back().FisTaskNo, c.Task) << c.Request;
    }
  }
  // Index 4 is the CAIOO task, since the four cases before it each added exactly one.
  EXPECT_EQ(Tasks[4].FisTavTask.Pay.Sum, 123.45);
  EXPECT_EQ(TEmu::TaskPacket(Tasks[4], "FP1", TDateTime{2026, 1, 2, 3, 4, 5, 6}),
            R"({"ver":4,"source":"MariaEmul","device":"FP1","tag":0,"dt":"20260102030405006","sign":"","type":1,)"
            R"("fiscal":{"casher":"","cpwd":"","task":4,"cash":{"type":99,"sum":123.45}}})");

  // The task callback now reports failure, and the register answers SOFTEMULFAIL in place of DONE.
  NextOutcome = TEmu::TTransferState::Fail;
  EXPECT_EQ(old.Request("NREP", false), (V{"WAIT", "SOFTEMULFAIL", "READY"})) << "never DONE for a failed job";
}

TEST_F(MariaEmulatorTest, ThePeerClosingMidReceiptForgetsTheReceipt) {
  {
    TOldSoftware old(Link);
    old.Wake();
    EXPECT_EQ(old.Request("FICD" + LongRow("Bread", "000000100", "000001", '1', "А0", "000000001"), false),
              (V{"WAIT", "DONE", "READY"}));
  }
  EXPECT_TRUE(WaitLine("connection End"));
  TOldSoftware again(Link);
  again.Wake();
  // 0000000100 followed by 50 zeros fills the six fields with a sale of 1.00. It is still refused
  // because the row went with the closed connection.
  EXPECT_EQ(again.Request("COMP" "0000000100" + std::string(50, '0'), false), (V{"WAIT", "SOFTPARAM", "READY"}));
  EXPECT_TRUE(Tasks.empty());
}

// An unprivileged program's open of APath, in a child without the
// capability that lets root through a terminal's exclusive mode: its errno,
// 0 when it opened.
int UnprivilegedOpenErrno(const std::string& APath) {
  // In the child, CAP_SYS_ADMIN is dropped from the effective set before the open. data has two
  // 32-bit words, so the capability's number picks the word and the bit. _exit skips the test
  // framework's exit handlers, and the exit code carries errno. A child ended by a signal gives
  // -1.
  const pid_t pid = fork();
  if (pid == 0) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capget, &head, data);
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    syscall(SYS_capset, &head, data);
    const int fd = open(APath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MariaEmulatorTest, ThePortIsHeldByOneProgramAtATime) {
  {
    TOldSoftware old(Link);
    old.Wake();  // connected: the emulator has seen the open
    // While the first program holds the port, a second open must fail with EBUSY.
    EXPECT_EQ(UnprivilegedOpenErrno(Link), EBUSY) << "a second program opened the port in use";
    EXPECT_EQ(old.Request("SYNC" "abc", false), (V{"WAIT", "SYNCabc", "DONE", "READY"}));  // the first still works
  }
  ASSERT_TRUE(WaitLine("connection End"));
  // free again once the first has closed it: the next program connects
  EXPECT_EQ(UnprivilegedOpenErrno(Link), 0);
  TOldSoftware next(Link);
  next.Wake();
}

TEST_F(MariaEmulatorTest, ALinkLeftByADeadEmulatorIsReplaced) {
  const std::string link = FRoot + "/COMTav-old";
  // This link points to a pseudo-terminal that does not exist. The regular file listed first is
  // not a link, so the emulator must pass it by and take over this link instead.
  ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);  // its pseudo-terminal is gone
  std::string plain = FRoot + "/COMTav-file";
  std::ofstream(plain) << "not ours";
  {
    TEmu second([](const TEmu::TStatus&) {}, [](const TEmu::TTask&) {}, std::vector<std::string>{plain, link});
    EXPECT_EQ(second.PortPath(), link);
    EXPECT_NE(std::filesystem::read_symlink(link), "/dev/pts/999999");
    TOldSoftware old(link);
    old.Wake();
  }
  // symlink_status looks at the link itself, so the check holds even if the target is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));  // removed with its emulator
  EXPECT_TRUE(std::filesystem::is_regular_file(plain));                         // never ours: left alone
}

TEST(MariaRegisterLogicTest, SaleRowsInBothForms) {
  struct Case {
    const char* What;
    std::string Params;
    bool Short;
    bool Ok;
    const char* Error;
    double Cnt, Price, Disc;
    int Tax, Code;
  };
  // Eight 6-character tax groups of the short form, with В in the second group.
  const std::string shortTaxes = "000000" "В00000" "000000" "000000" "000000" "000000" "000000" "000000";
  // Tax letters А, Б, В and И give groups 0, 1, 2 and 8. A letter past И or a Latin A is refused.
  // A zero quantity counts as one. A markup gives a negative discount. The cut-short row is 24 + 9
  // + 9 + 6 + 1 + 1 + 2 + 4 + 1 = 57 characters. A short row with no tax letter gives group 255.
  const Case cases[] = {
      {"pieces", LongRow("A", "000000150", "000003", '1', "В0", "000000042"), false, true, "", 3, 1.5, 0, 2, 42},
      {"thousandths", LongRow("A", "000000150", "001500", '0', "А0", "000000001"), false, true, "", 1.5, 1.5, 0, 0, 1},
      {"no quantity is one", LongRow("A", "000000150", "000000", '0', "А0", "000000001"), false, true, "", 1, 1.5, 0, 0, 1},
      {"markup", LongRow("A", "000000100", "000001", '1', "И0", "000000001", "+" + std::string(13, ' ') + "000000010"), false, true, "", 1, 1, -0.1, 8, 1},
      {"other sign: no discount", LongRow("A", "000000100", "000001", '1', "А0", "000000001", "*" + std::string(22, '9')), false, true, "", 1, 1, 0, 0, 1},
      {"tax beyond И", LongRow("A", "000000100", "000001", '1', "К0", "000000001"), false, false, "Unknow Tax: К", 0, 0, 0, 0, 0},
      {"a Latin tax letter", LongRow("A", "000000100", "000001", '1', "A0", "000000001"), false, false, "Unknow Tax: A", 0, 0, 0, 0, 0},
      {"two taxes", LongRow("A", "000000100", "000001", '1', "АБ", "000000001"), false, false, "can be only one tax", 0, 0, 0, 0, 0},
      {"price not a number", LongRow("A", "0000001x0", "000001", '1', "А0", "000000001"), false, false, "price is not a number: \"0000001x0\"", 0, 0, 0, 0, 0},
      {"cut short", LongRow("A", "000000100", "000001", '1', "А0", "0000"), false, false, "the row is too short (57 characters)", 0, 0, 0, 0, 0},
      // the old software's 6-digit and 9-digit product codes pass through; the device checks its own range
      {"article above a word", LongRow("A", "000000100", "000001", '1', "А0", "000070000"), false, true, "", 1, 1, 0, 0, 70000},
      {"article of nine digits", LongRow("A", "000000100", "000001", '1', "А0", "999999999"), false, true, "", 1, 1, 0, 0, 999999999},
      {"short form", "Tea         " "000000000" "000000250" "00002" "1" "0" + shortTaxes + "0012" " ", true, true, "", 2, 2.5, 0, 2, 12},
      {"short form, no tax", "Tea         " "000000000" "000000250" "00002" "1" "0" + std::string(48, '0') + "0012" " ", true, true, "", 2, 2.5, 0, 255, 12},
      {"short form, two taxes", "Tea         " "000000000" "000000250" "00002" "1" "0" "А00000" "Б00000" + std::string(36, '0') + "0012" " ", true, false, "can be only one tax", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TFisReceiptRow row;
    std::string error;
    // On success the error must be left empty; on failure it must hold the exact message.
    EXPECT_EQ(TMariaRegisterLogic::ParseRowReceipt(c.Params, c.Short, row, error), c.Ok) << c.What << ": " << error;
    EXPECT_EQ(error, c.Error) << c.What;
    if (!c.Ok) continue;
    EXPECT_EQ(row.Cnt, c.Cnt) << c.What;
    EXPECT_EQ(row.Price, c.Price) << c.What;
    EXPECT_EQ(row.Disc, c.Disc) << c.What;
    EXPECT_EQ(row.TaxGrp, c.Tax) << c.What;
    EXPECT_EQ(row.Code, c.Code) << c.What;
    EXPECT_EQ(row.Name, c.Short ? "Tea" : "A") << c.What;
  }
}

TEST(MariaRegisterLogicTest, ShortRowsOnlyWhenAllowedAndCashierRules) {
  TMariaRegisterLogic logic;
  const TDateTime day{2026, 12, 13, 0, 0, 0, 0};
  const std::string shortRow = "Tea         " "000000000" "000000250" "00002" "1" "0" + std::string(48, '0') + "0012" " ";
  // The logic is tested without a port or thread. The short FISC form is refused as an unknown
  // command until SetAllowFISC, and then accepted with no answers of its own.
  EXPECT_EQ(logic.Handle("FISC", shortRow, day).Answers.at(0).Code, "SOFTCOMMAN");
  logic.SetAllowFISC(true);
  EXPECT_TRUE(logic.Handle("FISC", shortRow, day).Answers.empty());
  EXPECT_EQ(logic.Handle("FICD", LongRow("A", "000000100", "000001", '1', "А0", "000000001"), day).Answers.at(0).Code,
            "SOFTPARAM")
      << "nor the two forms in one receipt";
  // UPAS: up to 10 characters or exactly 20 leave the cashier as it was
  logic.Handle("UPAS", "pass123456Ann", day);
  logic.Handle("UPAS", "short", day);
  logic.Handle("UPAS", std::string(20, 'z'), day);
  const auto reply = logic.Handle("ZREP", "", day);
  ASSERT_TRUE(reply.Task);
  EXPECT_EQ(reply.Task->CashierPass, "pass123456");
  EXPECT_EQ(reply.Task->CashierName, "Ann");
}

}  // namespace
}  // namespace tavrix
