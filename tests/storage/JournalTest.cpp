// The task journal's rows: which packets are kept, what makes two packets
// the same, and what the clean-up may remove.
#include "storage/Journal.h"

#include <gtest/gtest.h>

#include "StorageFixture.h"
#include "storage/Box.h"
#include "tasks/TavTasks.h"
#include "tasks/Utils.h"

namespace tavrix {
namespace {

using test::Scalar;
using test::StorageTest;

TIncomeTavTask Fis(std::uint8_t ACode) {
  TIncomeTavTask t;
  t.TaskType = TTaskType::FIS;
  t.FisTavTask.FisTaskType = ACode;
  return t;
}

TEST(Journal, WhatIsKept) {
  TIncomeTavTask pay, doc, weight;
  pay.TaskType = TTaskType::PAY;
  doc.TaskType = TTaskType::DOC;
  weight.TaskType = TTaskType::WEIGHT;
  const std::pair<TIncomeTavTask, bool> cases[] = {
      {Fis(fistask::Receipt), true}, {Fis(fistask::BackReceipt), true}, {Fis(fistask::CashIn), true},
      {Fis(fistask::CashOut), true}, {Fis(fistask::Zero), true},        {Fis(fistask::ReportZ), true},
      {Fis(fistask::SpecCancel), true},
      // readings are run each time they are sent
      {Fis(fistask::ReportX), false}, {Fis(fistask::LastDoc), false}, {doc, false}, {weight, false},
      {pay, true},
  };
  for (const auto& [task, kept] : cases)
    EXPECT_EQ(TJournal::Journaled(task), kept) << static_cast<int>(task.TaskType) << "/" << int(task.FisTavTask.FisTaskType);
}

TEST(Journal, OnePacketOneIdentity) {
  const std::string body = R"({"ver":4,"source":"POS","device":"FP1","tag":1,"dt":"","sign":"","type":1,)"
                           R"("fiscal":{"casher":"a","cpwd":"1","task":3,"cash":{"type":0,"sum":5}}})";
  const std::string a = TUtils::SignCommand(body, TDateTime{2026, 12, 13, 10, 0, 0, 1});
  const std::string b = TUtils::SignCommand(body, TDateTime{2026, 12, 13, 10, 0, 0, 2});
  const TIncomeTavTask ta = TTavTasks::ParseIncomeJSON(a), tb = TTavTasks::ParseIncomeJSON(b);
  EXPECT_EQ(TJournal::Identity(a, ta), TJournal::Identity(a, TTavTasks::ParseIncomeJSON(a)));
  EXPECT_NE(TJournal::Identity(a, ta), TJournal::Identity(b, tb)) << "another date is another packet";
  // the same signature on another device is another packet
  TIncomeTavTask other = ta;
  other.Device = "FP2";
  EXPECT_NE(TJournal::Identity(a, ta), TJournal::Identity(a, other));
  // unsigned: the whole text
  TIncomeTavTask u = ta;
  u.Sign.clear();
  EXPECT_EQ(TJournal::Identity(body, u), "h:" + TUtils::MD5Hex(body));
  EXPECT_NE(TJournal::Identity(body + " ", u), TJournal::Identity(body, u));
}

TEST_F(StorageTest, JournalRowsLiveThroughTheirStates) {
  TBox box(true);
  TJournal j(box.DBS());
  EXPECT_FALSE(j.Begin("s:1", "FP1", "FIS_Receipt", 10));
  const auto again = j.Begin("s:1", "FP1", "FIS_Receipt", 11);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->State, TJournalState::Received);
  EXPECT_EQ(again->Pid, 10) << "the row stays as it was";
  j.Started("s:1");
  EXPECT_EQ(j.Find("s:1")->State, TJournalState::Started);
  j.Answered("s:1", 0, "{\"res\":0}", false);
  const auto done = j.Find("s:1");
  EXPECT_EQ(done->State, TJournalState::Answered);
  EXPECT_EQ(done->Answer, "{\"res\":0}");
  EXPECT_FALSE(done->Received.empty());
  EXPECT_FALSE(done->Answered.empty());

  // the clean-up takes old answered rows only: a row still on a device stays
  j.Begin("s:2", "FP1", "FIS_Receipt", 10);
  j.Started("s:2");
  j.DeleteOlder("99991231235959999", 100);
  EXPECT_FALSE(j.Find("s:1"));
  EXPECT_TRUE(j.Find("s:2"));
  EXPECT_EQ(j.List().size(), 1u);
  EXPECT_EQ(j.List("FP2").size(), 0u);
}

// The rows a task on a device must settle first: started on that device by
// another process and never answered; the newest first.
TEST_F(StorageTest, JournalCutOffRowsAreAnotherProcesssStartedOnes) {
  TBox box(true);
  TJournal j(box.DBS());
  const auto row = [&](const char* AIdent, const char* ADevice, std::int64_t APid, int AState) {
    j.Begin(AIdent, ADevice, "FIS_Receipt", APid);
    if (AState >= 1) j.Started(AIdent);
    if (AState == 2) j.Answered(AIdent, 0, "{}", false);
    if (AState == 3) j.Answered(AIdent, 437, "{}", true);
  };
  row("old", "FP1", 10, 1);
  row("received only", "FP1", 11, 0);  // never reached the device
  row("answered", "FP1", 12, 2);
  row("unknown", "FP1", 13, 3);
  row("other device", "FP2", 14, 1);
  row("this process", "FP1", 20, 1);
  row("newer", "FP1", 15, 1);
  std::vector<std::string> idents;
  for (const auto& e : j.CutOff("FP1", 20)) idents.push_back(e.Ident);
  EXPECT_EQ(idents, (std::vector<std::string>{"newer", "old"}));
  EXPECT_TRUE(j.CutOff("FP3", 20).empty());
}

}  // namespace
}  // namespace tavrix
