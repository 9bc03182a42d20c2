// Attached devices of catalog models, saved the way the device editor saves
// them, for tests that need a device in the database.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "storage/ADevInfo.h"
#include "storage/DBSMigrations.h"

namespace tavrix::test {

struct TCatalogDevice {
  const char* ManName;
  const char* ManId;
  const char* ModelName;
  const char* ModelId;
  const char* ProtName;
  const char* ProtId;
};

inline constexpr TCatalogDevice CMaria{"Rezonans",   "DE56BB9C-4E35-416C-A555-1748DF0490D8", "Maria-304x",
                                       "0A407B2F-96DA-4238-89F1-6D16223CCE37", "MARIA-304x",
                                       "891BD73F-3EF4-480C-A429-3B60BB562151"};
inline constexpr TCatalogDevice CGera{"Gera",      "7FB647FB-8B11-4008-8007-28ABC8682CAC", "Gera MG-N707TS",
                                      "7FA11F26-5713-46AD-8E65-2A51406C6328", "Gera HTTP",
                                      "5356B928-F240-437B-975F-7CBF163611E0"};
inline constexpr TCatalogDevice CXPrinter{"XPrinter", "8862C69A-F3F2-4856-A99A-C9DF64F8525F", "XP-Q260",
                                          "82BE67F2-85E1-4245-B5A4-509873EE0B19", "XPrinter",
                                          "17C674C4-0126-497C-9E0E-E489082BF9FB"};
inline constexpr TCatalogDevice CEpson{"Epson", "C78155F9-A215-460B-B4D3-8F2BA7D35C4D", "Epson ESC/POS",
                                       "0B6F92A1-9234-48B3-96F8-6BD91E324EBE", "Epson ESC/POS",
                                       "FB65CAD2-4836-4775-92DB-98616D2EFC6F"};

// Saves a device of AModel on the interface AIfId; AMore sets anything else
// before the save.
inline void SaveCatalogDevice(TDBS& ADb, const TCatalogDevice& AModel, const char* AIfId, const std::string& ACode,
                              const std::string& AIfDet, const std::function<void(TADevInfo&)>& AMore = {}) {
  TADevInfo d(ADb);
  d.SetManFromPB({{AModel.ManName, AModel.ManId}}, 0);
  d.SetDevFromPB({{AModel.ModelName, AModel.ModelId}}, 0);
  d.SetProtFromPB({{AModel.ProtName, AModel.ProtId}}, 0);
  d.SetIfFromPB({{"interface", AIfId}}, 0);
  d.SetCode(ACode);
  d.SetIfDet(AIfDet);
  if (AMore) AMore(d);
  ASSERT_EQ(d.Save(), "");
}

}  // namespace tavrix::test
