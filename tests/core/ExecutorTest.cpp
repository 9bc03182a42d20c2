/*
 * Runs JSON packets through TExecutor against a fake protocol driver and checks the answers, the
 * log rows and the stored settings. The driver is registered under "TEST-EXEC" and reads and
 * writes the global GScript: it records the cashier name and password it was given and returns
 * scripted answers or errors. The fixture opens a fresh TBox, inserts the protocol row, adds
 * devices of that protocol and collects each callback answer through Run. The tests cover
 * credential choice, answer formatting, password masking, capability checks, results delivered
 * exactly once, input limits, and a newer, locked or full database.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "../protocols/DriverFixture.h"
#include "core/Executor.h"
#include "core/Start.h"
#include "storage/DebugLog.h"
#include "protocols/base/ProtUtils.h"
#include "tasks/Utils.h"

namespace tavrix {
namespace {

using test::RawExec;
using test::Scalar;
using test::StorageTest;

// A driver that talks to nothing: it records what it was given and answers
// what the test asks for.
struct TScript {
  // The day report writes the last cashier name and password it received here, so a test can see
  // which pair the executor chose.
  std::string Casher, CPwd;
  // The status holds a CRLF; the tests expect the success answer to show it as "~~", while an
  // error text keeps its CRLF.
  std::string StatusLine = "line one\r\nline two";
  // Set to make the day report throw a 430 device error whose text also contains a CRLF.
  bool Fail = false;
  // Set to make the driver call ReportOK itself before returning, so its dispatcher then reports a
  // second time.
  bool ReportTwice = false;
} GScript;

class TExecTestDriver : public TDevProtOf<TExecTestDriver> {
 public:
  static constexpr const char* CClassName = "TExecTestDriver";
  // Grants the same tasks whatever the device or task type. Zero and Refund are left out, so
  // CapabilityAndCodeChecks gets its "don't support task" errors for them.
  static TDriverTraits Traits(const TADevInfo&, TTaskType) {
    TDriverTraits t;
    t.FisTasks = {fistask::Receipt, fistask::ReportX, fistask::ReportZ};
    t.PayTasks = {paytask::Purchase};
    return t;
  }
  TExecTestDriver(TBox& B, const TIncomeTavTask& T, TADevInfo& D, TAsyncExecutorFinish& F) : TDevProtOf(B, T, D, F) {}

 protected:
  // The X and Z report packets in these tests both end here, as their expected answers show.
  std::optional<TJson> TaskFIS_DayReport(const std::string& C, const std::string& P, const std::string&,
                                         bool) override {
    GScript.Casher = C;
    GScript.CPwd = P;
    if (GScript.Fail) throw EIntException::CreateArg(TIntErr::e430DevError, {"paper\r\nend"});
    // Starts from the standard fiscal answer and puts only the scripted status under "devinfo".
    TJson info = TTavTasks::CreateJSON_Answ_Fisc();
    info["devinfo"] = TJson{{"status", GScript.StatusLine}};
    if (GScript.ReportTwice) ReportOK(TJson::object());  // a driver that reports early
    return info;
  }
  std::optional<TJson> TaskPAY_Purchase(const TPayTavTask&) override { return TJson{{"payid", "P1"}}; }
  void TaskDOC_Print(const TPrnCmdList&, std::int32_t) override {}
  // 1.5 kg; the capability test expects {"w":1500}, so the executor answers the weight in grams.
  TWeight TaskWEIGHT_Measuring() override { return TWeight{1.5, TWeight::TUnit::Kg, true}; }
};
// The rid matches the prot row inserted in SetUp, which gives the display name "ExecProt" seen in
// error texts.
const TRegisterProt<TExecTestDriver> CReg{"TEST-EXEC"};

class ExecutorTest : public StorageTest {
 protected:
  // GScript is global, so it is reset before each test. Devices can reference the protocol only
  // after its prot row exists.
  void SetUp() override {
    StorageTest::SetUp();
    GScript = TScript{};
    Box = std::make_unique<TBox>(true);
    Box->DBS().ExecSQL({"INSERT INTO prot (rid,status,name) VALUES ('TEST-EXEC',1,'ExecProt')"}, true);
  }
  void TearDown() override {
    // The box is destroyed before the storage fixture tears down, so the database is closed first.
    Box.reset();
    StorageTest::TearDown();
  }

  // A device of the test protocol on the Web interface (no transport to open).
  void AddDevice(const std::string& code, const char* model, const std::string& dauth = "",
                 const std::string& user = "", const std::string& pwd = "") {
    TADevInfo d(Box->DBS());
    d.SetManFromPB({{"m", catalog::ManufRezonans}}, 0);
    d.SetDevFromPB({{"d", model}}, 0);
    d.SetProtFromPB({{"ExecProt", "TEST-EXEC"}}, 0);
    d.SetIfFromPB({{"Web", catalog::IntfWeb}}, 0);
    d.SetCode(code);
    d.SetDAuth(dauth);
    d.SetDUser(user);
    d.SetDPwd(pwd);
    // A width of 32 columns; BigInputIsRefusedOrBounded expects a column wider than this to fail
    // with "Limit exceeded \"wd\"(32)".
    d.SetAFontNw(32);
    // An empty string from Save counts as success. In this void helper, a failing ASSERT returns
    // only from AddDevice, not from the test.
    ASSERT_EQ(d.Save(), "");
  }

  // Calls counts callback invocations, so a test can assert that exactly one answer arrived.
  struct TResult {
    std::string Json;
    bool IsError = false;
    int Calls = 0;
  };
  // Execute runs only when Init returns true. Either way the executor is expected to be finished
  // when Run returns.
  TResult Run(const std::string& packet) {
    TResult r;
    TExecutor ex(*Box);
    if (ex.Init(packet, [&](const std::string& j, bool e) {
          r.Json = j;
          r.IsError = e;
          ++r.Calls;
        }))
      ex.Execute();
    EXPECT_TRUE(ex.IsFinish());
    return r;
  }

  std::unique_ptr<TBox> Box;
};

// Device kinds for the capability checks, as their error texts show: a fiscal printer, a document
// printer, a payment terminal and a scale.
constexpr const char* CFiscalModel = catalog::ModelMaria304x;
constexpr const char* CDocModel = catalog::ModelXPQ260;
constexpr const char* CPayModel = catalog::ModelMove2500;
constexpr const char* CScaleModel = catalog::ModelSW2;

// Builds a type-1 fiscal packet by plain concatenation, so the arguments must not contain quotes
// or backslashes. Its tag 3 reappears in the answer.
std::string Fis(const std::string& dev, int task, const std::string& casher = "", const std::string& pwd = "") {
  return R"({"ver":4,"source":"POS","device":")" + dev + R"(","tag":3,"dt":"1","sign":"","type":1,"fiscal":{"casher":")" +
         casher + R"(","cpwd":")" + pwd + R"(","task":)" + std::to_string(task) + "}}";
}

// Each device stores "Local"/"99", and the packet carries its own pair. A case lists the
// credentials the driver must receive for its "dauth" value.
TEST_F(ExecutorTest, CredentialRules) {
  struct Case {
    std::string DAuth, PacketCasher, PacketPwd, Casher, Pwd;
  };
  const Case cases[] = {
      {"", "Anna", "1", "Anna", "1"},                                   // empty: only from package
      {dauth::OnlyFromPackage, "", "", "", ""},
      {dauth::OnlyFromLocal, "Anna", "1", "Local", "99"},               // always the stored ones
      {dauth::DefaultFromPackage, "Anna", "", "Anna", ""},              // a name alone keeps the packet's values
      {dauth::DefaultFromPackage, "", "", "Local", "99"},               // both empty: the stored ones
      {"SOMETHING-ELSE", "Anna", "1", "Anna", "1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a new device code, so every case gets its own device with its own "dauth".
    const std::string code = "C" + std::to_string(n++);
    AddDevice(code, CFiscalModel, c.DAuth, "Local", "99");
    const TResult r = Run(Fis(code, fistask::ReportX, c.PacketCasher, c.PacketPwd));
    EXPECT_FALSE(r.IsError) << r.Json;
    EXPECT_EQ(GScript.Casher, c.Casher) << c.DAuth;
    EXPECT_EQ(GScript.CPwd, c.Pwd) << c.DAuth;
  }
}

// A success answer drops "source" and "dt" and adds "res":0. A failure answer carries the error
// code in "res" and the text in "errortxt".
TEST_F(ExecutorTest, SuccessAnswerIsOneLineAndErrorsStayAsTheyAre) {
  AddDevice("FP", CFiscalModel);
  TResult ok = Run(Fis("FP", fistask::ReportX, "a", "topsecret"));
  EXPECT_FALSE(ok.IsError);
  EXPECT_EQ(ok.Calls, 1);
  EXPECT_EQ(ok.Json, R"({"ver":4,"device":"FP","tag":3,"sign":"","res":0,"info":{"devinfo":{"status":"line one~~line two"}}})");

  GScript.Fail = true;
  TResult err = Run(Fis("FP", fistask::ReportX));
  EXPECT_TRUE(err.IsError);
  EXPECT_EQ(err.Json, R"({"ver":4,"device":"FP","tag":3,"sign":"","res":430,"errortxt":"Device error: paper\r\nend"})");

  // the log has the packet with its password masked, the task lines, the answers
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%topsecret%'"), "0");
  // The log shows the packet with single-quoted keys and a masked password. Both runs write such a
  // row, hence 2.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Income new pack:%''cpwd'':''****''%'"), "2");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = 'Start new task FIS_ReportX, the protocol is ''ExecProt'' through the interface Web'"), "2");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = 'Successfully done task FIS_ReportX'"), "1");
  // Level and source concatenated: the error row has level 1 and the packet's source POS.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT level||source FROM log WHERE info LIKE 'Error code 430:%'"), "1POS");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT val FROM setup WHERE k='source'"), "POS");
}

TEST_F(ExecutorTest, OldEventsGoAfterASuccessOnly) {
  AddDevice("FP", CFiscalModel);
  // An event dated 2020, old enough to be cleared after a successful task under the setting these
  // tests use.
  const std::string old = TTavTasks::DTtoJSON(TDateTime{2020, 1, 1, 0, 0, 0, 0});
  auto addOld = [&] {
    Box->DBS().ExecSQL({"INSERT INTO log (rid,status,dt,level,tag,source,adev_id,info) VALUES ('old',1,'" + old +
                        "',3,'UI','','-','ancient')"},
                       true);
  };
  addOld();
  GScript.Fail = true;
  Run(Fis("FP", fistask::ReportX));
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE rid='old'"), "1");  // a failed task keeps it
  GScript.Fail = false;
  Run(Fis("FP", fistask::ReportX));
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE rid='old'"), "0");
  // a "logdays" that is no number is a warning, and the answer is still a success
  addOld();
  // A "logdays" that is not a number. The test expects a level-2 warning, the old row kept and a
  // successful answer.
  Box->Setup().SetStr("logdays", "seven");
  const TResult r = Run(Fis("FP", fistask::ReportX));
  EXPECT_FALSE(r.IsError);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE rid='old'"), "1");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT level FROM log WHERE info LIKE 'Warning, can''t clear log events. Error: Error getting key logdays:%'"), "2");
}

TEST_F(ExecutorTest, CapabilityAndCodeChecks) {
  AddDevice("FIS", CFiscalModel);
  AddDevice("DOC", CDocModel);
  AddDevice("PAY", CPayModel);
  AddDevice("SCL", CScaleModel);
  // Templates for FormatMsg with %s and %d placeholders; the weighing template also leaves "dt"
  // and "sign" to be filled.
  const std::string doc = R"({"ver":4,"source":"","device":"%s","tag":1,"dt":"1","sign":"","type":2,"doc":{"count":%d,"coms":[{"t":1,"txt":"hi"}]}})";
  const std::string pay = R"({"ver":4,"source":"","device":"%s","tag":1,"dt":"1","sign":"","type":3,"pay":{"task":%d,"sum":1,"refundid":"r"}})";
  const std::string weigh = R"({"ver":4,"source":"","device":"%s","tag":1,"dt":"%s","sign":"%s","type":4,"weight":{"task":%d}})";
  auto signedWeigh = [&](const std::string& dev, int task) {
    // Fills "dt" with "x" and "sign" with "", then signs the command. The Z report below is signed
    // the same way.
    return TUtils::SignCommand(FormatMsg(weigh.c_str(), {dev, "x", "", task}));
  };
  struct Case {
    std::string Packet;
    // A prefix of "ok:" means a success whose info must equal the rest of the string; anything
    // else is the expected errortxt.
    std::string Expect;  // errortxt, or "ok:" + info
  };
  const Case cases[] = {
      {Fis("DOC", fistask::ReportX), "Device \"DOC\" do not support fiscal tasks"},
      {TUtils::SignCommand(Fis("FIS", fistask::ReportZ)), "ok:{\"devinfo\":{\"status\":\"line one~~line two\"}}"},
      {Fis("FIS", fistask::Zero), "Device \"FIS\" under protocol \"ExecProt\" on interface Web don't support task \"FIS_0receipt\""},
      {FormatMsg(doc.c_str(), {"FIS", 1}), "Device \"FIS\" do not support doc tasks"},
      {FormatMsg(doc.c_str(), {"DOC", 1}), "ok:"},
      {FormatMsg(doc.c_str(), {"DOC", 0}), "ok:"},  // nothing to print is answered at once
      {FormatMsg(pay.c_str(), {"FIS", 1}), "Device \"FIS\" do not support pay tasks"},
      {FormatMsg(pay.c_str(), {"PAY", 1}), "ok:{\"payid\":\"P1\"}"},
      {FormatMsg(pay.c_str(), {"PAY", 2}), "Device \"PAY\" under protocol \"ExecProt\" on interface Web don't support task \"PAY_Refund\""},
      {signedWeigh("SCL", 2), "Incorrect WEIGHT task code 2"},
      {signedWeigh("SCL", 1), "ok:{\"w\":1500}"},
  };
  for (const auto& c : cases) {
    const TResult r = Run(c.Packet);
    ASSERT_EQ(r.Calls, 1) << c.Packet;
    // rfind with position 0 is a prefix test.
    if (c.Expect.rfind("ok:", 0) == 0) {
      ASSERT_FALSE(r.IsError) << r.Json;
      const TAnswRec a = TTavTasks::ParseAnswJSON(r.Json);
      EXPECT_EQ(a.Info, c.Expect.substr(3)) << c.Packet;
    } else {
      ASSERT_TRUE(r.IsError) << c.Packet;
      EXPECT_EQ(TTavTasks::ParseAnswJSON(r.Json).ErrorTxt, c.Expect) << c.Packet;
    }
  }
}

TEST_F(ExecutorTest, ResultsArriveExactlyOnce) {
  AddDevice("FP", CFiscalModel);
  // The early ReportOK answers with an empty info object, which is what the test expects to be
  // delivered.
  GScript.ReportTwice = true;  // the driver reports early, then its dispatcher reports again
  int calls = 0;
  std::string answer;
  TExecutor ex(*Box);
  ASSERT_TRUE(ex.Init(Fis("FP", fistask::ReportX), [&](const std::string& j, bool) {
    ++calls;
    answer = j;
  }));
  ex.Execute();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, R"({"ver":4,"device":"FP","tag":3,"sign":"","res":0,"info":{}})");
  // The dispatcher's second report is logged and dropped, not passed to the callback.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info = 'A result after the task ended was dropped'"), "1");
  // a result that reaches the executor itself after the answer is logged and dropped
  ex.onAsyncFinishError(EIntException::CreateArg(TIntErr::e430DevError, {"late"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT level FROM log WHERE info = 'A result after the answer was dropped: Device error: late'"), "2");
}

TEST(MaskSecrets, CashierPasswordNeverReachesTheLog) {
  // The cases cover an escaped quote and spaces around the colon, a numeric value, several nested
  // keys, a packet cut after the key, and text that is not JSON, which stays unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cpwd":"1234","x":1})", R"({"cpwd":"****","x":1})"},
      {R"({"cpwd" : "a\"b","x":1})", R"({"cpwd" : "****","x":1})"},
      {R"({"cpwd":1234})", R"({"cpwd":"****"})"},
      {R"({"a":{"cpwd":""},"b":{"cpwd":"z"}})", R"({"a":{"cpwd":"****"},"b":{"cpwd":"****"}})"},
      {R"({"cpwd")", R"({"cpwd")"},
      {"not json cpwd", "not json cpwd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TExecutor::MaskSecrets(in), out) << in;
}

// Replaces the first occurrence of from. If from is absent, find yields npos and
// std::string::replace throws std::out_of_range.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Whatever the packet looks like, its password reaches neither a log row nor
// an answer: unparseable (logged in the error and the result rows too), the
// key written with an escape, the value an array.
TEST_F(ExecutorTest, PasswordsNeverReachTheLog) {
  AddDevice("FP", CFiscalModel);
  const std::string cases[] = {
      R"({"ver":4,"source":"POS","device":"FP","tag":1,"type":1,"fiscal":{"casher":"A","cpwd":"pw-1-secret")",
      Replace(Fis("FP", fistask::ReportX, "A", "pw-2-secret"), "\"cpwd\"", R"("c\u0070wd")"),
      Replace(Fis("FP", fistask::ReportX, "A", "x"), R"("cpwd":"x")", R"("cpwd":["pw-3-secret",{"p":"pw-4-secret"}])"),
      Fis("FP", fistask::ReportX, "A", "pw-5-secret-long"),
  };
  for (const auto& packet : cases) {
    const TResult r = Run(packet);
    EXPECT_EQ(r.Json.find("-secret"), std::string::npos) << r.Json;
  }
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE '%-secret%'"), "0");
  // Only the unparseable packet yields a 101 error row, and that row carries the masked packet.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Error code 101: %''cpwd'':''****''%'"), "1");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Return result: %cpwd%****%'"), "2");
}

// Input is not multiplied: a packet above the limit is refused with a short
// text and logged as a bounded prefix; a long source is cut; a column wider
// than the paper is refused instead of printing megabytes of blanks.
TEST_F(ExecutorTest, BigInputIsRefusedOrBounded) {
  AddDevice("FP", CFiscalModel);
  AddDevice("DOC", CDocModel);
  // The password alone is twice the limit. The expected text hard-codes 1048576, so it must agree
  // with CMaxPacketBytes.
  const std::string big = Fis("FP", fistask::ReportX, "A", std::string(2 * CMaxPacketBytes, 'p'));
  const TResult r = Run(big);
  ASSERT_TRUE(r.IsError);
  EXPECT_EQ(TTavTasks::ParseAnswJSON(r.Json).ErrorTxt, "Can't parse income JSON: the packet of " +
                                                           std::to_string(big.size()) +
                                                           " bytes is larger than the limit of 1048576 bytes");
  // More than 2 MiB of input must leave less than 80 KiB of text in the whole log.
  EXPECT_LT(std::stoll(Scalar(Box->DBS(), "SELECT sum(length(info)) FROM log")), 80 * 1024);
  // The log keeps a prefix, then "... [N bytes in all]" with the full size.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Income new pack: %... [" +
                                   std::to_string(big.size()) + " bytes in all]'"),
            "1");

  const TResult longSource = Run(Replace(Fis("FP", fistask::ReportX), R"("source":"POS")",
                                         R"("source":")" + std::string(100000, 'S') + "\""));
  EXPECT_FALSE(longSource.IsError) << longSource.Json;
  // A 100000-character source is cut to 256 characters, both in the setting and in every log row.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT length(val) FROM setup WHERE k='source'"), "256");
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT max(length(source)) FROM log"), "256");

  const std::string wide = R"({"ver":4,"source":"","device":"DOC","tag":1,"dt":"1","sign":"","type":2,)"
                           R"("doc":{"count":1,"coms":[{"t":2,"cols":[{"txt":"a","wd":50000000}]}]}})";
  const TResult w = Run(wide);
  ASSERT_TRUE(w.IsError);
  EXPECT_EQ(TTavTasks::ParseAnswJSON(w.Json).ErrorTxt, "Limit exceeded \"wd\"(32)");
}

// A "logdays" too large for a date, or below 1, keeps the log: the old rows
// and the task's own lines alike.
TEST_F(ExecutorTest, LogDaysOutsideTheCalendarKeepTheLog) {
  AddDevice("FP", CFiscalModel);
  Box->DBS().ExecSQL({"INSERT INTO log (rid,status,dt,level,tag,source,adev_id,info) VALUES "
                      "('old',1,'20200101000000000',3,'UI','','-','ancient')"},
                     true);
  // The first three values are too large for a date and the last two are below 1; each must keep
  // the log.
  for (const char* days : {"106752", "200000", "1000000000000", "0", "-3"}) {
    Box->Setup().SetStr("logdays", days);
    const TResult r = Run(Fis("FP", fistask::ReportX));
    EXPECT_FALSE(r.IsError) << r.Json;
    EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE rid='old'"), "1") << days;
    // The task's own lines must still be written for every value.
    EXPECT_NE(Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE info LIKE 'Income new pack:%'"), "0") << days;
  }
}

// A database of a newer program: the answer is 201 and the file is left as it was.
TEST_F(ExecutorTest, ANewerDatabaseIsRefusedUntouched) {
  // The box is closed so the file can be edited directly. Rollback journaling leaves no -wal file,
  // and user_version is set one above the expected version.
  Box.reset();
  RawExec(DbPath(), {"PRAGMA journal_mode=DELETE", "PRAGMA user_version=59"});
  auto bytes = [&] {
    std::ifstream f(DbPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string before = bytes();
  std::string answer;
  // Built without a box, so Init opens the database itself. There it refuses and answers through
  // the callback.
  TExecutor ex;
  EXPECT_FALSE(ex.Init(Fis("FP", fistask::ReportX), [&](const std::string& j, bool) { answer = j; }));
  EXPECT_EQ(TTavTasks::ParseAnswJSON(answer).ErrorTxt, "Incorrect internal DB ver: our - 58, found - 59");
  // The byte-for-byte comparison and the missing -wal file show the database was neither migrated
  // nor opened for writing.
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(DbPath() + "-wal"));
}

// Writing the log and the "source" setting is best effort: a database that
// another program holds locked, or a full disk, still lets the task print,
// and the failure is reported once, without SQL or the packet.
TEST_F(ExecutorTest, ALockedDatabaseDoesNotStopATask) {
  AddDevice("FP", CFiscalModel);
  sqlite3* other = nullptr;
  // A second connection holds an exclusive transaction for the whole Run, so every write from the
  // executor finds the database locked.
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  const TResult r = Run(Replace(Fis("FP", fistask::ReportX), R"("source":"POS")", R"("source":"POS-2")"));
  const auto took = std::chrono::steady_clock::now() - start;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(r.IsError) << r.Json;
  // UI collects the errors shown to the user; the test expects exactly one, even though several
  // log lines and the source setting failed.
  ASSERT_EQ(UI->Errors.size(), 1u);
  EXPECT_EQ(UI->Errors[0], "Can't save event information into log with error: Error \"database is locked\"");
  // one busy time-out, not one per line
  EXPECT_LT(took, std::chrono::milliseconds(2 * TDBS::CBusyTimeoutMs));
  // The source setting "POS-2" could not be saved while the lock was held.
  EXPECT_EQ(Scalar(Box->DBS(), "SELECT count(*) FROM setup WHERE k='source'"), "0");
}

TEST_F(ExecutorTest, AFullDiskDoesNotStopATask) {
  // A small tmpfs is mounted to make the disk fill up, and mounting needs root.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Box.reset();
  const std::string mnt = FRoot + "/data";
  std::filesystem::create_directories(mnt);
  if (mount("tavrix-test", mnt.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // The destructor closes the box before detaching the mount, and it also runs when an ASSERT
  // leaves the test early.
  struct TUnmount {
    std::string Path;
    std::unique_ptr<TBox>& Box;
    ~TUnmount() {
      Box.reset();
      umount2(Path.c_str(), MNT_DETACH);
    }
  } unmount{mnt, Box};
  // A fresh box on the mounted filesystem, so the protocol row must be inserted again.
  Box = std::make_unique<TBox>(true);
  Box->DBS().ExecSQL({"INSERT INTO prot (rid,status,name) VALUES ('TEST-EXEC',1,'ExecProt')"}, true);
  AddDevice("FP", CFiscalModel);
  auto fill = [&] {
    std::ofstream filler(mnt + "/filler", std::ios::binary | std::ios::app);
    const std::string block(4 * 1024, 'x');
    // Appends 4 KiB blocks until a write or flush fails, which leaves the tmpfs full.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  };
  fill();
  const TResult r = Run(Replace(Fis("FP", fistask::ReportX), R"("source":"POS")", R"("source":"POS-2")"));
  EXPECT_FALSE(r.IsError) << r.Json;
  // A process that opens the database on the full disk (a command-line task)
  // still reads its device and answers.
  std::filesystem::remove(mnt + "/filler");
  Box.reset();  // a clean close takes the -wal and -shm files away
  ASSERT_FALSE(std::filesystem::exists(DbPath() + "-shm"));
  fill();
  bool exclusive = false;
  // The sink watches the debug log for the box falling back to exclusive locking.
  TDebugLog::SetSink([&](const std::string& line) { exclusive |= line.find("exclusive locking") != std::string::npos; });
  Box = std::make_unique<TBox>(true);
  TDebugLog::SetSink(nullptr);
  EXPECT_TRUE(exclusive);  // there was no room for the -shm index
  const TResult again = Run(Fis("FP", fistask::ReportX));
  EXPECT_FALSE(again.IsError) << again.Json;
  // One error from each box: the first filled disk and the reopened one each report once, with the
  // same text.
  ASSERT_EQ(UI->Errors.size(), 2u);  // once per log: each box has its own
  EXPECT_EQ(UI->Errors[0], "Can't save event information into log with error: Error \"database or disk is full\"");
  EXPECT_EQ(UI->Errors[1], UI->Errors[0]);
}

}  // namespace
}  // namespace tavrix
