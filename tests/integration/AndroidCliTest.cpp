// Every protocol of an Android-only device answers, through the command
// line, that the device needs Android.
#include <gtest/gtest.h>

#include "../storage/CatalogDevices.h"
#include "ProcessFixture.h"
#include "storage/Box.h"
#include "tasks/Utils.h"

namespace tavrix {
namespace {

using AndroidCliTest = test::TavrixProcessTest;

// Five Android-only devices are saved under short codes, then each case's packet is run through
// the program, and every one is expected to get the same refusal.
TEST_F(AndroidCliTest, EveryAndroidOnlyProtocolAnswers319) {
  const test::TCatalogDevice smartPay{"Smart Pay", catalog::ManufSmartPay, "Smart Pay", catalog::ModelSmartPay,
                                      "Smart Pay Intent", catalog::ProtSmartPayIntent};
  const test::TCatalogDevice gandlar{"Gandelar", catalog::ManufGandelar, "GandelarOK", catalog::ModelGandelarOK,
                                     "GandelarOK Intent", catalog::ProtGandelarOKIntent};
  const test::TCatalogDevice sunmiV1s{"Sunmi", catalog::ManufSunmi, "Sunmi V1s", catalog::ModelSunmiV1s,
                                      "Sunmi AIDL", catalog::ProtSunmiAIDL};
  const test::TCatalogDevice sunmiS2{"Sunmi", catalog::ManufSunmi, "Sunmi S2", catalog::ModelSunmiS2,
                                     "Sunmi AIDL / TavLibs", catalog::ProtSunmiAIDLTavLibs};
  const test::TCatalogDevice basewin{"SmartPeak", catalog::ManufTactilion, "P2000L", catalog::ModelP2000L,
                                     "Basewin", catalog::ProtBasewin};
  {
    // The box lives only in this block, so it is gone before Task starts the program on the same
    // database.
    TBox box(true);
    // Each pair joins a catalog device to the code its packets name. All five use the internal
    // interface with an empty port and a font width of 32.
    for (const auto& [dev, code] : {std::pair{smartPay, "SP"}, {gandlar, "GK"}, {sunmiV1s, "V1S"}, {sunmiS2, "S2"},
                                    {basewin, "BW"}})
      test::SaveCatalogDevice(box.DBS(), dev, catalog::IntfInternal, code, "", [](TADevInfo& d) { d.SetAFontNw(32); });
  }
  // Every refund uses the same amounts and reference "P1", so only the device code changes between
  // the refund cases.
  auto refund = [](const std::string& ADevice) { return TTavTasks::CreateJSON_PayRefund(ADevice, 1, "P1", 3, 2); };
  // Pay tasks go only to Smart Pay and Gandelar, documents go to the Sunmi and Basewin devices,
  // and weighing goes only to S2. Adding a device means adding its packets here.
  const struct {
    std::string Packet;
  } cases[] = {
      {TTavTasks::CreateJSON_TestPay("SP")},
      {refund("SP")},
      {TTavTasks::CreateJSON_TestPay("GK")},
      {refund("GK")},  // answered, not left waiting
      {TTavTasks::CreateJSON_TestDoc("V1S")},
      {TTavTasks::CreateJSON_TestDoc("S2")},
      {TTavTasks::CreateJSON_TestWeighing("S2")},
      {TTavTasks::CreateJSON_TestDoc("BW")},
  };
  for (const auto& c : cases) {
    // Each packet is signed, so no case can be refused for its sign (104) before the device's
    // platform is checked.
    const TOutcome o = Task(TUtils::SignCommand(c.Packet));
    EXPECT_EQ(o.Exit, 12) << c.Packet;
    // The error text is printed with the code, so a wrong code shows the refusal that came
    // instead.
    EXPECT_EQ(o.Answer.Res, 319) << c.Packet << ": " << o.Answer.ErrorTxt;
    EXPECT_EQ(o.Answer.ErrorTxt, "Device support only Android platform") << c.Packet;
  }
}

// The Ingenico terminal is reached through the bank's library, which exists on
// Android only: its tasks end there before any traffic.
TEST_F(AndroidCliTest, TheIngenicoLibraryTerminalAnswers319) {
  const test::TCatalogDevice ict{"Ingenico", catalog::ManufIngenico, "ICT 220", catalog::ModelICT220, "Privat",
                                 catalog::ProtPrivat};
  {
    TBox box(true);
    // The port holds an address, unlike the internal devices above. The refusal is still expected
    // without any traffic to it.
    test::SaveCatalogDevice(box.DBS(), ict, catalog::IntfEthernet, "ICT", "127.0.0.1:2000");
  }
  // Both a test payment and a refund with a bank-style reference must end with the same
  // Android-only answer.
  for (const std::string& packet :
       {TTavTasks::CreateJSON_TestPay("ICT"), TTavTasks::CreateJSON_PayRefund("ICT", 1, "406512345678", 3, 2)}) {
    const TOutcome o = Task(TUtils::SignCommand(packet));
    EXPECT_EQ(o.Exit, 12) << packet;
    EXPECT_EQ(o.Answer.Res, 319) << packet << ": " << o.Answer.ErrorTxt;
    EXPECT_EQ(o.Answer.ErrorTxt, "Device support only Android platform") << packet;
  }
}

}  // namespace
}  // namespace tavrix
