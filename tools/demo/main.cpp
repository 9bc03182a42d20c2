// tavrix-demo-data: fills the data folder's database (XDG_DATA_HOME as the
// hub uses it) with a few attached devices and a short event log, the way
// the device editor and the hub write them. For pictures of the windows and
// for trying the windows without hardware; never for a working database.
//   tavrix-demo-data [EVENTS]   (default 60 events)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/Catalog.h"
#include "storage/Log.h"

using namespace tavrix;

namespace {

struct TDemoDevice {
  const char* Code;
  const char* ManName;
  const char* ManId;
  const char* ModelName;
  const char* ModelId;
  const char* ProtName;
  const char* ProtId;
  const char* IfId;
  const char* IfDet;
  const char* SpcConf;
};

constexpr TDemoDevice CDevices[] = {
    {"FP1", "Rezonans", catalog::ManufRezonans, "Maria-304x", catalog::ModelMaria304x, "MARIA-304x",
     catalog::ProtMaria304x, catalog::IntfCOM, "/dev/ttyUSB0", ""},
    {"PRN1", "Epson", catalog::ManufEpson, "Epson ESC/POS", catalog::ModelEpsonEscPos, "Epson ESC/POS",
     catalog::ProtEpsonEscPos, catalog::IntfEthernet, "192.168.0.50:9100", ""},
    {"PAY1", "PineLabs", catalog::ManufPineLabs, "PineLabsCloud", catalog::ModelPineLabsCloud, "PineLabs",
     catalog::ProtPineLabsWeb, catalog::IntfWeb, "",
     R"J({"MerchantStorePosCode":"1221258270","SecurityToken":"a4c9741b-2889-47b8-be2f-ba42081a246e",)J"
     R"J("IMEI":"7000012","UserID":"shop1","Waiting time(seconds)":900,"MerchID_DEBUG":29610,)J"
     R"J("BaseURL_DEBUG":"","AllowedPaymentMode":1})J"},
    {"ER1", "SFS", catalog::ManufSFS, "E-Receipt", catalog::ModelEReceipt, "Demo", catalog::ProtDemo,
     catalog::IntfWeb, "", ""},
};

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 60;
  try {
    TBox box(true);
    std::string firstId;
    for (const TDemoDevice& d : CDevices) {
      TADevInfo dev(box.DBS());
      dev.SetManFromPB({{d.ManName, d.ManId}}, 0);
      dev.SetDevFromPB({{d.ModelName, d.ModelId}}, 0);
      dev.SetProtFromPB({{d.ProtName, d.ProtId}}, 0);
      dev.SetIfFromPB({{"interface", d.IfId}}, 0);
      dev.SetCode(d.Code);
      // TAVRIX_DEMO_PRINTER (host:port) points the receipt printer at a
      // simulator (the package test's tavrix-sim escpos).
      const char* printer = std::getenv("TAVRIX_DEMO_PRINTER");
      const bool simulated = printer && std::string(d.Code) == "PRN1";
      dev.SetIfDet(simulated ? printer : d.IfDet);
      if (simulated) dev.SetCPageFromPB({{"cp866 (Cyrillic #2)", "cp866 (Cyrillic #2)"}}, 0);
      dev.SetAFontNw(dev.RFontNw());
      dev.SetAFontSw(dev.RFontSw());
      dev.SetSpcConf(d.SpcConf);
      dev.SetDUser("Cashier");
      dev.SetDPwd("1111");
      const std::string msg = dev.Save();
      if (!msg.empty()) throw std::runtime_error(std::string(d.Code) + ": " + msg);
      if (firstId.empty()) firstId = dev.ID();
    }
    const char* texts[] = {"Error code 430: the register does not answer", "Paper is running low",
                           "Income task: X report", "Send: 02 41 30 03 / Receive: 06"};
    for (int i = 0; i < events; ++i) {
      const int level = 1 + i % 4;
      box.Log().A(i % 3 ? "POS-1" : "", level, i % 2 ? firstId : "-", i % 2 ? "ExecTask" : "UI", texts[level - 1]);
    }
    std::printf("tavrix-demo-data: %zu devices, %d events in %s\n", std::size(CDevices), events,
                box.DBS().DatabasePath().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrix-demo-data: %s\n", e.what());
    return 1;
  }
}
