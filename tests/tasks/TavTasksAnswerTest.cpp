/*
 * Checks the answer side of the task packets: the text of success and error answers, the bodies
 * for fiscal, payment and weight results, the self-test and refund packets the hub builds, and
 * reading answers back with ParseAnswJSON. Expected strings are compared whole, so key order and
 * number formatting are part of each check. Packets stamped with the current clock first pass
 * through WithoutDt, and each built self-test packet is also fed to ParseIncomeJSON to show the
 * hub accepts what it sends. Refused answers are checked by both exception code and exact message.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "tasks/JSONTools.h"
#include "tasks/TavTasks.h"

namespace tavrix {
namespace {

// Fixed time for the bodies that take a date; millisecond 42 appears as the three digits 042, so
// this time stamps as 20261213090507042.
const TDateTime CDate{2026, 12, 13, 9, 5, 7, 42};

// Swaps any 17-digit "dt" value for <now>, so packets stamped with the running clock compare as
// fixed text; a stamp of any other length is left as it is and the compare fails.
std::string WithoutDt(const std::string& s) {
  return std::regex_replace(s, std::regex(R"("dt":"\d{17}")"), R"("dt":"<now>")");
}

TEST(Answers, SuccessPackets) {
  // With a null body pointer the answer has no "info" key; "sign" is written empty and "res" is 0
  // for success.
  EXPECT_EQ(TTavTasks::CreateJSON_OK("FP1", 7, nullptr), R"({"ver":4,"device":"FP1","tag":7,"sign":"","res":0})");

  TTavTasks::TAnswFisc f;
  f.DateTime = CDate;
  f.FisID = "3000123456";
  f.DocNo = "15";
  f.DocCode = "A-1";
  f.IsPrint = true;
  f.DevInfo = TJson{{"z", 1}};
  // The JSON keys come in a fixed order whatever order the struct fields were set in; the unset
  // CancelID is written as an empty string and IsPrint as 1 rather than true.
  const TJson body = TTavTasks::CreateJSON_Answ_Fisc(f);
  EXPECT_EQ(TTavTasks::CreateJSON_OK("FP1", -3, &body),
            R"({"ver":4,"device":"FP1","tag":-3,"sign":"","res":0,"info":{"dt":"20261213090507042",)"
            R"("fisid":"3000123456","docno":"15","doccode":"A-1","cancelid":"","isprint":1,"devinfo":{"z":1}}})");
  // without device info the key is left out
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_Fisc(CDate, "", "", "", "", false, nullptr)),
            R"({"dt":"20261213090507042","fisid":"","docno":"","doccode":"","cancelid":"","isprint":0})");
  // A default-made fiscal body is an empty object, not one with empty fields.
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_Fisc()), "{}");
}

TEST(Answers, ErrorPackets) {
  // The exception's code becomes "res", and its message, with FP1 put into the template, becomes
  // "errortxt".
  EXPECT_EQ(TTavTasks::CreateJSON_Error("FP1", 7, EIntException::CreateArg(TIntErr::e301NoDevCode, {"FP1"})),
            R"({"ver":4,"device":"FP1","tag":7,"sign":"","res":301,"errortxt":"Can't find device FP1"})");
  // an unparsed packet answers with an empty device and tag 0; details go to "info"
  EXPECT_EQ(TTavTasks::CreateJSON_Error("", 0, EIntException::CreateInfo(TIntErr::e104Sign, TJson{{"k", "v"}})),
            R"({"ver":4,"device":"","tag":0,"sign":"","res":104,"errortxt":"Incorrect income JSON sign","info":{"k":"v"}})");
  // a message with quotes, a backslash and a line break still makes valid JSON
  const std::string text = TTavTasks::CreateJSON_Error(
      "a\"b", 1, EIntException::CreateArg(TIntErr::e430DevError, {"C:\\dev \"x\"\r\nline2"}));
  // Quote, backslash, CR and LF are kept as JSON escapes, and ParseAnswJSON below undoes them, so
  // both the message and the device name survive the round trip.
  EXPECT_EQ(text, R"({"ver":4,"device":"a\"b","tag":1,"sign":"","res":430,"errortxt":"Device error: C:\\dev \"x\"\r\nline2"})");
  const TAnswRec back = TTavTasks::ParseAnswJSON(text);
  EXPECT_EQ(back.ErrorTxt, "Device error: C:\\dev \"x\"\r\nline2");
  EXPECT_EQ(back.Device, "a\"b");
}

TEST(Answers, PayAndWeightBodies) {
  TTavTasks::TAnswPay p{"13.12.2026 10:00", "T1", "P1", "C1", "R1", "4111****1111", 12.5, "UAH", "OK", "slip\ntext",
                        true, "dev"};
  // The sum 12.5 is written as a number, isprint true as 1, and devinfo here is a plain string
  // rather than an object.
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_pay(p)),
            R"({"dt":"13.12.2026 10:00","termid":"T1","payid":"P1","cancelid":"C1","refundid":"R1",)"
            R"("cardmask":"4111****1111","sum":12.5,"curr":"UAH","restxt":"OK","sliptxt":"slip\ntext","isprint":1,"devinfo":"dev"})");

  // the short form: "dt" is always "111", empty strings are written, absent device info is not
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_pay_OLD("T", "", "", "R", "", "", "", "", 100.0, false, nullptr)),
            R"({"dt":"111","termid":"T","payid":"","cancelid":"","refundid":"R","cardmask":"","sum":100,)"
            R"("curr":"","restxt":"","sliptxt":"","isprint":0})");
  const TJson dev = TJson{{"a", 1}};
  // Only the tail is checked: given a device-info pointer, its object follows isprint as the last
  // key.
  const std::string old = TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_pay_OLD("", "", "", "", "", "", "", "", 0, true, &dev));
  EXPECT_NE(old.find(R"("isprint":1,"devinfo":{"a":1}})"), std::string::npos) << old;

  TWeight w;
  w.Value = 1.25;
  w.UnitV = TWeight::TUnit::Kg;
  // 1.25 kg is answered as the whole number 1250 under "w", and ParseAnswJSON_Weight gives it back
  // as the text "1250".
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Answ_Weight(w)), R"({"w":1250})");
  const TJson wb = TTavTasks::CreateJSON_Answ_Weight(w);
  EXPECT_EQ(TTavTasks::ParseAnswJSON_Weight(TJSONTools::ToJSON(wb)), "1250");
}

TEST(BuiltPackets, SelfTestsAndRefund) {
  EXPECT_EQ(WithoutDt(TTavTasks::CreateJSON_TestFIS("FP1", "Iryna", "1", "FN", 10)),
            R"({"ver":4,"source":"Selftest","device":"FP1","tag":0,"dt":"<now>","sign":"","type":1,)"
            R"("fiscal":{"casher":"Iryna","cpwd":"1","fisid":"FN","task":10}})");
  EXPECT_EQ(WithoutDt(TTavTasks::CreateJSON_TestPay("T1")),
            R"({"ver":4,"source":"Selftest","device":"T1","tag":0,"dt":"<now>","sign":"","type":3,)"
            R"("pay":{"merch":1,"task":1,"sum":0.01,"phone":"11111111","txt":"Test payment"}})");
  EXPECT_EQ(WithoutDt(TTavTasks::CreateJSON_TestWeighing("SC")),
            R"({"ver":4,"source":"Selftest","device":"SC","tag":0,"dt":"<now>","sign":"","type":4,"weight":{"task":1}})");
  // Task 2 puts the paid id under "refundid" and task 3 under "cancelid"; a sum of 1 is written
  // without a fraction.
  EXPECT_EQ(WithoutDt(TTavTasks::CreateJSON_PayRefund("T1", 2, "PID", 15.5, 2)),
            R"({"ver":4,"source":"ExtraTools","device":"T1","tag":0,"dt":"<now>","sign":"","type":3,)"
            R"("pay":{"merch":2,"task":2,"sum":15.5,"refundid":"PID"}})");
  EXPECT_EQ(WithoutDt(TTavTasks::CreateJSON_PayRefund("T1", 1, "PID", 1, 3)),
            R"({"ver":4,"source":"ExtraTools","device":"T1","tag":0,"dt":"<now>","sign":"","type":3,)"
            R"("pay":{"merch":1,"task":3,"sum":1,"cancelid":"PID"}})");

  // The self-test document covers alignments 1 to 3, several fill strings, a columns command with
  // a width on its last column, and a row with fonts of size 2.
  EXPECT_EQ(WithoutDt(TTavTasks::CreateJSON_TestDoc("PR")),
            R"({"ver":4,"source":"Selftest","device":"PR","tag":0,"dt":"<now>","sign":"","type":2,"doc":{"count":1,"coms":[)"
            R"({"t":1,"txt":"123456789012345678901234567890123456789012345678901234567890","f":".","a":1,"fw":1,"fh":1},)"
            R"({"t":1,"txt":"-","f":"-","a":1,"fw":1,"fh":1},)"
            R"({"t":1,"txt":"Left","f":"_","a":1,"fw":1,"fh":1},)"
            R"({"t":1,"txt":"Center","f":"_","a":2,"fw":1,"fh":1},)"
            R"({"t":1,"txt":"Right","f":"_","a":3,"fw":1,"fh":1},)"
            R"({"t":1,"txt":" ","f":" ","a":2,"fw":1,"fh":1},)"
            R"({"t":2,"cols":[{"t":1,"txt":"Column1","f":" ","a":1,"fw":1,"fh":1},)"
            R"({"t":1,"txt":"Column2","f":"_","a":2,"fw":1,"fh":1},{"t":1,"txt":"Column3","f":"*","a":3,"fw":1,"fh":1,"wd":8}]},)"
            R"({"t":2,"cols":[{"t":1,"txt":"Size","f":" ","a":1,"fw":2,"fh":2},{"t":1,"txt":"2","f":" ","a":3,"fw":2,"fh":2}]}]}})");

  // every built packet is one the hub itself accepts
  for (const std::string& p : {TTavTasks::CreateJSON_TestDoc("PR"), TTavTasks::CreateJSON_TestPay("T"),
                               TTavTasks::CreateJSON_TestWeighing("S"), TTavTasks::CreateJSON_TestFIS("F", "", "", "", 0)})
    EXPECT_NO_THROW(TTavTasks::ParseIncomeJSON(p)) << p;

  // The root holds only the header: tag 0, the given date stamped, an empty sign, and type 2 for
  // DOC.
  EXPECT_EQ(TJSONTools::ToJSON(TTavTasks::CreateJSON_Root("src", "dev", TTaskType::DOC, CDate)),
            R"({"ver":4,"source":"src","device":"dev","tag":0,"dt":"20261213090507042","sign":"","type":2})");
  EXPECT_EQ(TTavTasks::DTtoJSON(TDateTime{2027, 1, 2, 23, 59, 58, 999}), "20270102235958999");
}

TEST(ParseAnswJSON, ReadsAnswersBack) {
  // The tag sent as the string "5" is read as the number 5, and Info comes back as compact JSON
  // text, so the space after the colon is gone.
  TAnswRec ok = TTavTasks::ParseAnswJSON(R"({"ver":4,"device":"D","tag":"5","sign":"","res":0,"info":{"w": 1250}})");
  EXPECT_EQ(ok.Device, "D");
  EXPECT_EQ(ok.Tag, 5);
  EXPECT_EQ(ok.Res, 0);
  EXPECT_EQ(ok.Info, R"({"w":1250})");
  EXPECT_EQ(ok.ErrorTxt, "");
  EXPECT_EQ(TTavTasks::ParseAnswJSON_Weight(ok.Info), "1250");

  // "errortxt" is read only for a failure
  EXPECT_EQ(TTavTasks::ParseAnswJSON(R"({"ver":4,"device":"","tag":0,"sign":"","res":0,"errortxt":5})").ErrorTxt, "");

  struct Case {
    const char* Text;
    int Code;
    const char* Message;
  };
  // 501 when the text is not a JSON object, 102 for another version, 502 when a key is missing or
  // has the wrong type, with the key path before "->"; a nonzero "res" without "errortxt" counts
  // as a missing key.
  const Case cases[] = {
      {"<html>", 501, "Can't parse answer JSON: <html>"},
      {"[]", 501, "Can't parse answer JSON: []"},
      {R"({"ver":3})", 102, "Incorrect version of JSON data (income v.3, need v.4)"},
      {R"({"ver":4,"device":"","tag":0,"sign":"","res":301})", 502,
       "Incorrect answer JSON: -> Can't find key \"errortxt\""},
      {R"({"ver":4,"device":"","tag":0,"sign":"","res":0,"info":[1]})", 502, "Incorrect answer JSON: info-> Invalid object"},
      {R"({"ver":4,"device":"","tag":0,"res":0})", 502, "Incorrect answer JSON: -> Can't find key \"sign\""},
  };
  for (const auto& c : cases) {
    try {
      TTavTasks::ParseAnswJSON(c.Text);
      // Reached only when the parse did not throw.
      ADD_FAILURE() << "accepted " << c.Text;
    } catch (const EIntException& e) {
      EXPECT_EQ(e.Code(), c.Code) << c.Text;
      EXPECT_STREQ(e.what(), c.Message) << c.Text;
    }
  }
  try {
    TTavTasks::ParseAnswJSON_Weight(R"({"x":1})");
    ADD_FAILURE();
  } catch (const EIntException& e) {
    EXPECT_STREQ(e.what(), "Incorrect answer JSON: -> Can't find key \"w\"");
  }
}

TEST(TaskNames, Tables) {
  EXPECT_EQ(TTavTasks::FisTaskName(0), "FIS_0receipt");
  EXPECT_EQ(TTavTasks::FisTaskName(11), "FIS_ReportZ");
  EXPECT_EQ(TTavTasks::FisTaskName(21), "FIS_SpecCancel");
  EXPECT_EQ(TTavTasks::FisTaskName(22), "");
  EXPECT_EQ(TTavTasks::PayTaskName(2), "PAY_Refund");
  int accepted = 0;
  for (int c = 0; c < 256; ++c) accepted += TTavTasks::IsFisTaskCode(static_cast<std::uint8_t>(c));
  // Exactly 11 of the 256 byte values pass IsFisTaskCode; 23 is one of them and 5 is not.
  EXPECT_EQ(accepted, 11);
  EXPECT_TRUE(TTavTasks::IsFisTaskCode(23));
  EXPECT_FALSE(TTavTasks::IsFisTaskCode(5));
}

}  // namespace
}  // namespace tavrix
