// A receipt that fails half-way, on every serial fiscal driver against its
// simulated device on a real pseudo-terminal: the receipt is annulled on the
// device, the first error is the answer, and an annul that fails too is
// logged, never answered; a user's cancel stays a cancel (432) and annuls
// the receipt all the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "DriverFixture.h"
#include "protocols/fiscal/ProtExcellio.h"
#include "protocols/fiscal/ProtICS.h"
#include "protocols/fiscal/ProtMaria.h"
#include "protocols/fiscal/ProtUnisFP.h"
#include "tools/sim/ExcellioSim.h"
#include "tools/sim/ICSSim.h"
#include "tools/sim/MariaSim.h"
#include "tools/sim/SimCore.h"
#include "tools/sim/UnisSim.h"

namespace tavrix {
namespace {

// One device of a driver's kind, driven through what every simulator can
// do: refuse the second sale of a receipt, refuse the annul, call back at the
// second sale; and the commands it saw, by name.
struct TDevice {
  std::shared_ptr<sim::TStreamDevice> Sim;
  std::function<void()> FailSecondSale;
  std::function<void()> FailAnnul;
  std::function<void(std::function<void()>)> AtSecondSale;
  std::function<std::vector<std::string>()> Sent;
};

struct TDriverRow {
  const char* Driver;
  test::TFiscalRunFn Run;
  const char* Casher;
  const char* CPwd;
  std::function<TDevice()> Make;
  const char* Annul;       // the device's command that annuls a receipt
  const char* SaleError;   // the answer when the second sale is refused
};

template <class TCode>
std::vector<std::string> Names(const std::vector<TCode>& ACodes) {
  std::vector<std::string> out;
  for (const auto& c : ACodes) {
    if constexpr (std::is_same_v<TCode, std::string>) out.push_back(c);
    else out.push_back(std::to_string(c));
  }
  return out;
}

TDevice Maria() {
  auto s = std::make_shared<sim::TMariaRegisterSim>();
  return {s, [s] { s->FailOn("FICD", "SOFTPARAM", 2); }, [s] { s->FailOn("CANC", "SOFTPROTOC"); },
          [s](std::function<void()> A) {
            s->OnCommand([A](const std::string& C, int N) {
              if (C == "FICD" && N == 2) A();
            });
          },
          [s] { return Names(s->Codes()); }};
}

TDevice Excellio() {
  using P = sim::TExcellioPrinterSim;
  auto s = std::make_shared<P>();
  return {s, [s] { s->FailOn(58, {P::CFiscalModeRefuses}, 2); }, [s] { s->FailOn(57, {P::CFiscalModeRefuses}); },
          [s](std::function<void()> A) {
            s->OnCommand([A](std::uint8_t C, int N) {
              if (C == 58 && N == 2) A();
            });
          },
          [s] { return Names(s->Codes()); }};
}

TDevice ICS() {
  auto s = std::make_shared<sim::TICSPrinterSim>();
  return {s, [s] { s->FailOn(18, 2, 2); }, [s] { s->FailOn(15, 16); },
          [s](std::function<void()> A) {
            s->OnCommand([A](std::uint8_t C, int N) {
              if (C == 18 && N == 2) A();
            });
          },
          [s] { return Names(s->Codes()); }};
}

TDevice Unis() {
  using P = sim::TUnisPrinterSim;
  auto s = std::make_shared<P>();
  return {s, [s] { s->FailOn("O1", P::kNAC1, 97, 2); }, [s] { s->FailOn("O4", P::kNAC1, 48); },
          [s](std::function<void()> A) {
            s->OnCommand([A](const std::string& C, int N) {
              if (C == "O1" && N == 2) A();
            });
          },
          [s] { return Names(s->Cmds()); }};
}

const TDriverRow CDrivers[] = {
    {"Maria", test::RunFiscalWith<TProtMaria>(), "Ivan", "1", Maria, "CANC",
     "Device error: SOFTPARAM: Тип, количество или значение параметров команды неверно"},
    {"Excellio", test::RunFiscalWith<TProtExcellio>(), "Ivan", "7777", Excellio, "57",
     "Device error: Ошибка; Выполнение команды не допускается в текущем фискальном режиме; Открыт фискальный чек"},
    {"ICS", test::RunFiscalWith<TProtICS>(), "Ivan", "1", ICS, "15", "Device error: закончилась бумага"},
    {"Unis", test::RunFiscalWith<TProtUnisFP>(), "1", "1234", Unis, "O4",
     "Device error: [NAC1] CMD: [4F  31]; Error: 97; Descr: нет бумаги"},
};

class ReceiptRunTest : public test::DriverTest {
 protected:
  TFisTavTask ThreeRows(const TDriverRow& ARow) {
    TFisTavTask t;
    t.FisTaskType = fistask::Receipt;
    t.Casher = ARow.Casher;
    t.CPwd = ARow.CPwd;
    for (std::uint32_t i = 1; i <= 3; ++i) t.Receipt.Rows.push_back({i, "Товар " + std::to_string(i), 1, 10, 0, 1, ""});
    t.Receipt.Sum = 30;
    t.Receipt.Pays = {{99, 30}};
    return t;
  }
  // Runs the receipt on ADevice; the last commands the device saw.
  std::vector<std::string> Run(const TDriverRow& ARow, TDevice& ADevice) {
    sim::TRecorder recorder;
    sim::TPtyServer pty(*ADevice.Sim, recorder);
    auto dev = Device(catalog::IntfCOM, pty.PeerPath());
    Finish = test::TRecordingFinish{};
    ARow.Run(*Box, Task(), *dev, Finish, ThreeRows(ARow));
    EXPECT_EQ(Finish.Calls, 1);
    return ADevice.Sent();
  }
  std::string Logged(const std::string& AWhere) {
    return test::Scalar(Box->DBS(), "SELECT count(*) FROM log WHERE " + AWhere);
  }
  static std::string Last(const std::vector<std::string>& ASent) { return ASent.empty() ? "<none>" : ASent.back(); }
};

TEST_F(ReceiptRunTest, DeviceErrorMidReceiptAnnulsItAndIsTheAnswer) {
  for (const auto& row : CDrivers) {
    SCOPED_TRACE(row.Driver);
    TDevice device = row.Make();
    device.FailSecondSale();
    const auto sent = Run(row, device);
    EXPECT_EQ(Finish.Error ? Finish.Error->Code() : 0, 430);
    EXPECT_EQ(Finish.ErrorText(), row.SaleError);
    EXPECT_EQ(Last(sent), row.Annul);
  }
  EXPECT_EQ(Logged("info = 'Force annul'"), "4");
  EXPECT_EQ(Logged("info LIKE 'AnnulError: %'"), "0");
}

TEST_F(ReceiptRunTest, AnnulThatFailsIsLoggedAndTheFirstErrorAnswered) {
  for (const auto& row : CDrivers) {
    SCOPED_TRACE(row.Driver);
    TDevice device = row.Make();
    device.FailSecondSale();
    device.FailAnnul();
    const std::string before = Logged("info LIKE 'AnnulError: %'");
    const auto sent = Run(row, device);
    EXPECT_EQ(Finish.ErrorText(), row.SaleError);
    EXPECT_EQ(Last(sent), row.Annul);
    EXPECT_EQ(std::stoi(Logged("info LIKE 'AnnulError: %'")), std::stoi(before) + 1);
  }
}

TEST_F(ReceiptRunTest, UserCancelMidReceiptIsACancelAndAnnulsTheReceipt) {
  for (const auto& row : CDrivers) {
    SCOPED_TRACE(row.Driver);
    CancelRequested = false;
    TDevice device = row.Make();
    // the cancel comes while the device works on the second sale: that sale
    // is read to its end, the receipt goes no further
    device.AtSecondSale([] { CancelRequested = true; });
    const auto sent = Run(row, device);
    CancelRequested = false;
    EXPECT_EQ(Finish.Error ? Finish.Error->Code() : 0, 432) << Finish.ErrorText();
    EXPECT_EQ(Last(sent), row.Annul);
  }
}

}  // namespace
}  // namespace tavrix
