// Drivers under test run against a real database in a throwaway folder and
// report to a recording finish interface.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "../storage/StorageFixture.h"
#include "protocols/base/DevProt.h"
#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/JSONTools.h"
#include "tasks/SDoc.h"

namespace tavrix::test {

// Records what a driver reports; ACheck runs at the moment of the report.
struct TRecordingFinish : TAsyncExecutorFinish {
  int Calls = 0;
  std::optional<TJson> Info;
  std::optional<EIntException> Error;
  std::function<void()> AtReport;

  void onAsyncFinishOK(std::optional<TJson> InfoObj) override {
    ++Calls;
    Info = std::move(InfoObj);
    if (AtReport) AtReport();
  }
  void onAsyncFinishError(const EIntException& E) override {
    ++Calls;
    Error = E;
    if (AtReport) AtReport();
  }
  std::string ErrorText() const { return Error ? Error->what() : "<no error>"; }
};

class DriverTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    CancelRequested = false;
    Box = std::make_unique<TBox>(true);
  }
  void TearDown() override {
    Box.reset();
    StorageTest::TearDown();
  }

  // A device on the given interface with the given connection details.
  std::unique_ptr<TADevInfo> Device(const char* AIfID, const std::string& AIfDet, const std::string& AIfName = "COM") {
    ADevRec r;
    r.ID = "{0A1B2C3D-0000-4000-8000-00000000CAFE}";
    r.Code = "T1";
    r.DevName = "Test Dev";
    r.ProtID = "TEST-PROT";
    r.ProtName = "TestProt";
    r.IfID = AIfID;
    r.IfName = AIfName;
    r.IfDet = AIfDet;
    r.CPageID = "cp1251 (Cyrillic)";
    return std::make_unique<TADevInfo>(Box->DBS(), r);
  }

  TIncomeTavTask Task() {
    TIncomeTavTask t;
    t.Source = "TESTPOS";
    t.Device = "T1";
    return t;
  }

  std::unique_ptr<TBox> Box;
  TRecordingFinish Finish;
};

// A text piece of a document at height AH (width the same).
inline TPrnCmd TextCmd(const std::string& ATxt, int AH = 1) {
  TPrnCmd c;
  c.CmdType = TPrnCmd::Text;
  c.Txt = ATxt;
  c.FStyle.H = AH;
  c.FStyle.W = AH;
  return c;
}

// What AFn raised, as "code:text" (an EIntException) or "conversion:text"
// (any other exception); "<ok>" when it raised nothing.
inline std::string ErrorOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const EIntException& e) {
    return std::to_string(e.Code()) + ":" + e.what();
  } catch (const std::exception& e) {
    return std::string("conversion:") + e.what();
  }
  return "<ok>";
}

// A fiscal task on a fresh driver of class TDriver, the way the executor
// runs one: an error before the task starts (opening the line) comes as an
// exception and is reported like the later ones, through the finish. For
// tables of cases over every fiscal driver.
using TFiscalRunFn =
    std::function<void(TBox&, const TIncomeTavTask&, TADevInfo&, TAsyncExecutorFinish&, const TFisTavTask&)>;

template <class TDriver>
TFiscalRunFn RunFiscalWith() {
  return [](TBox& ABox, const TIncomeTavTask& AInc, TADevInfo& ADev, TAsyncExecutorFinish& AFinish,
            const TFisTavTask& ATask) {
    try {
      TDriver drv(ABox, AInc, ADev, AFinish);
      drv.TaskFIS_Start(ATask);
    } catch (const EIntException& e) {
      AFinish.onAsyncFinishError(e);
    }
  };
}

}  // namespace tavrix::test
