// Attached devices of catalog models, saved the way the device editor saves
// them, for tests that need a device in the database.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/ADevInfo.h"
#include "storage/DBSMigrations.h"

namespace tavrix::test {

// One catalog model as three {display name, catalog key} pairs (manufacturer, model, protocol),
// which SaveCatalogDevice passes to the device setters. The fields point at string literals and
// catalog constants, so each instance below can be a constexpr constant.
struct TCatalogDevice {
  const char* ManName;
  const char* ManId;
  const char* ModelName;
  const char* ModelId;
  const char* ProtName;
  const char* ProtId;
};

inline constexpr TCatalogDevice CMaria{"Rezonans",   catalog::ManufRezonans, "Maria-304x", catalog::ModelMaria304x,
                                       "MARIA-304x", catalog::ProtMaria304x};
inline constexpr TCatalogDevice CGera{"Gera",      catalog::ManufGera,   "Gera MG-N707TS", catalog::ModelGeraMGN707TS,
                                      "Gera HTTP", catalog::ProtGeraHTTP};
inline constexpr TCatalogDevice CXPrinter{"XPrinter", catalog::ManufXPrinter, "XP-Q260", catalog::ModelXPQ260,
                                          "XPrinter", catalog::ProtXPrinter};
inline constexpr TCatalogDevice CEpson{"Epson",         catalog::ManufEpson,
                                       "Epson ESC/POS", catalog::ModelEpsonEscPos,
                                       "Epson ESC/POS", catalog::ProtEpsonEscPos};
inline constexpr TCatalogDevice CScreen{"Desktop", catalog::ManufDesktop, "Screen", catalog::ModelScreen, "Image",
                                        catalog::ProtImage};

inline constexpr TCatalogDevice CExcellio{"Excellio", catalog::ManufExcellio, "FP-280", catalog::ModelFP280,
                                          "FP,LP,FPU,FPP,FDK", catalog::ProtExcellioFP};
inline constexpr TCatalogDevice CICS{"ICS", catalog::ManufICS, "E07", catalog::ModelE07, "ICS-FP", catalog::ProtICSFP};
inline constexpr TCatalogDevice CUnis{"Unisystem", catalog::ManufUnisystem, "Mini-FP54", catalog::ModelMiniFP54,
                                      "MINI\u2013TXX,FPXX", catalog::ProtMiniTxxFpxx};
inline constexpr TCatalogDevice CEReceipt{"SFS", catalog::ManufSFS, "E-Receipt", catalog::ModelEReceipt, "Demo",
                                          catalog::ProtDemo};
inline constexpr TCatalogDevice CBBV{"BBV", catalog::ManufBBV, "BBV cloud", catalog::ModelBBVCloud, "BBV web",
                                     catalog::ProtBBVWeb};
inline constexpr TCatalogDevice CPine{"PineLabs", catalog::ManufPineLabs, "PineLabsCloud", catalog::ModelPineLabsCloud,
                                      "PineLabsWeb", catalog::ProtPineLabsWeb};
inline constexpr TCatalogDevice CMove{"Ingenico", catalog::ManufIngenico, "Move/2500", catalog::ModelMove2500,
                                      "Move/2xxx", catalog::ProtMove2xxx};
inline constexpr TCatalogDevice CPosSvc{"Privat Bank", catalog::ManufPrivatBank, "Privat", catalog::ModelPrivat,
                                        "POSsvc WebSockets", catalog::ProtPOSsvcWebSockets};

// Saves a device of AModel on the interface AIfId; AMore sets anything else
// before the save.
inline void SaveCatalogDevice(TDBS& ADb, const TCatalogDevice& AModel, const char* AIfId, const std::string& ACode,
                              const std::string& AIfDet, const std::function<void(TADevInfo&)>& AMore = {}) {
  // Each SetXFromPB call gets a one-element list of {display name, key} and the index 0 of that
  // element. The manufacturer, model, protocol and interface are set in that order before the code
  // and interface details.
  TADevInfo d(ADb);
  d.SetManFromPB({{AModel.ManName, AModel.ManId}}, 0);
  d.SetDevFromPB({{AModel.ModelName, AModel.ModelId}}, 0);
  d.SetProtFromPB({{AModel.ProtName, AModel.ProtId}}, 0);
  // The interface's display name is the fixed text "interface"; only its key, AIfId, comes from
  // the caller.
  d.SetIfFromPB({{"interface", AIfId}}, 0);
  d.SetCode(ACode);
  d.SetIfDet(AIfDet);
  // AMore runs after every fixed field is set, so it can overwrite any of them before the save. An
  // empty std::function is skipped.
  if (AMore) AMore(d);
  // Save returns an empty string on success. Because this function returns void, a failed
  // ASSERT_EQ only leaves this function and marks the test failed; the calling test goes on unless
  // it checks HasFatalFailure.
  ASSERT_EQ(d.Save(), "");
}

}  // namespace tavrix::test
