#include <gtest/gtest.h>

#include <set>

#include "DriverFixture.h"
#include "protocols/base/ProtUtils.h"

namespace tavrix {
namespace {

class TRegTestA : public TDevProtOf<TRegTestA> {
 public:
  static constexpr const char* CClassName = "TRegTestA";
  static TSpecStates SpecStates() { return {TSpecState::ShowWaitDialog, TSpecState::IsUseCodePage}; }
  static std::string GetSpecConfigJsonTemplate() { return R"({"k":1})"; }
  static void FillCodePages(std::vector<std::string>& L) { L = {"cp866 (DOS)", "cp1251"}; }
  using TDevProtOf::TDevProtOf;
};
// one class under two identifiers, as the two Sunmi protocols share theirs
const TRegisterProt<TRegTestA> CRegA{"TEST-A1", "TEST-A2"};

// The protocol identifiers of the catalog that drivers register under, with
// the class each gets. Drivers arrive issue by issue; an entry turns on when
// its driver unit is linked in.
struct TCatalogProt {
  const char* Id;
  const char* Name;
  const char* ClassName;
};
constexpr TCatalogProt CCatalog[] = {
    {"B9105732-68C6-4BBC-A163-557EB36407C0", "PineLabsWeb", "TProtPineLabsWeb"},
    {"9192711E-C87F-429C-9972-FBEB531CB613", "Smart Pay Intent", "TProtSmartPay"},
    {"7F51DB62-9A6E-4BD3-B324-B9A3E062C1CA", "MINI\u2013TXX,FPXX", "TProtUnisFP"},
    {"D7C5EA91-AD3D-4E5D-AFFD-EBCD89FA9B6B", "POSsvc WebSockets", "TProtPrivat"},
    {"88A6FA9C-B133-4266-B599-DC1FF531B5D6", "Privat", "TProtPrivatIngenico"},
    {"85CC866D-DDA9-4D46-8C1E-C1D2F2C7A1A9", "FP,LP,FPU,FPP,FDK", "TProtExcellio"},
    {"596C81D5-EAC4-47C4-93AF-81BA36618C1D", "ICS-FP", "TProtICS"},
    {"891BD73F-3EF4-480C-A429-3B60BB562151", "MARIA-304x", "TProtMaria"},
    {"E334AB99-3CDC-40CC-96E1-62927CA81F31", "Demo", "TProtEReceipt"},
    {"5356B928-F240-437B-975F-7CBF163611E0", "Gera HTTP", "TProtGeraHTTP"},
    {"FB65CAD2-4836-4775-92DB-98616D2EFC6F", "Epson ESC/POS", "TProtDefaultESCPOS"},
    {"FE4FA379-F21A-45DC-8F53-2C3F70F3A64A", "GandelarOK Intent", "TProtGandlarOKintent"},
    {"85A94836-3795-405A-9AE4-83024EE18033", "BBV web", "TProtBBVweb"},
    {"F01CDB59-B5D5-478F-AC16-0DE2B4C54101", "Sunmi AIDL", "TProtSunmiAIDL"},
    {"19442E30-347E-41ED-ABAA-8E9287C27C9D", "Sunmi AIDL / TavLibs", "TProtSunmiAIDL"},
    {"61AF2475-E0D2-498D-B5A8-838FF980757D", "Image", "TProtDesktop"},
    {"0DD70957-CDAA-4977-AAE3-9133667EAEB4", "CAS RS-232", "TProtCAS"},
    {"E83BB73B-7133-4570-9C64-7D001E8D1CF8", "VAGAR RS-232", "TProtVAGAR"},
    {"A009D750-3F6A-4DAC-BEF4-AEE4A9EDFA15", "PromPrylad RS-232", "TProtPromPrylad"},
    {"A57CF090-9EAE-4401-90C9-DD73E1A76765", "XX-NT", "TProtICSScales"},
    {"83695292-DDE8-458B-86F8-727EE9DD2B36", "ICS-WIFI", "TProtICSScalesWiFi"},
    {"17C674C4-0126-497C-9E0E-E489082BF9FB", "XPrinter", "TProtXPrinter"},
    {"10FBB195-AFAB-4EA3-8099-DB7CF4D1DF9C", "Basewin", "TProtBasewin"},
    {"30E7985A-09EA-40BE-9172-2839F4E20359", "DIGI", "TProtDIGI"},
    {"DF4F36A8-C02C-4BE4-9473-C621209336CD", "Move/2xxx", "TProtMove2xxx"},
};

// The classes whose units are built so far.
const std::set<std::string> CArrived = {"TProtMaria", "TProtDefaultESCPOS", "TProtXPrinter"};

TEST(Registry, EveryRegisteredClassIsACatalogProtocolAndAnswers) {
  std::set<std::string> catalogIds;
  for (const auto& p : CCatalog) catalogIds.insert(p.Id);
  for (const std::string& id : TProtUtils::RegisteredIds()) {
    if (id.rfind("TEST-", 0) == 0) continue;  // the test binary's own drivers
    EXPECT_TRUE(catalogIds.count(id)) << id << " is registered but no catalog protocol";
  }
  for (const auto& p : CCatalog) {
    const TDevProtClass* cls = TProtUtils::GetProtocolClass(p.Id, p.Name, false);
    if (!CArrived.count(p.ClassName)) {
      EXPECT_EQ(cls, nullptr) << p.Name << " is registered; add " << p.ClassName << " to CArrived";
      continue;
    }
    ASSERT_NE(cls, nullptr) << p.Name << " has no class";
    EXPECT_STREQ(cls->ClassName(), p.ClassName);
    // every class answers its class-level questions without an instance
    std::vector<std::string> pages{"x"};
    cls->FillCodePages(pages);
    (void)cls->SpecStates();
    (void)cls->GetSpecConfigJsonTemplate();
    (void)cls->TaskFIS_PayTypeDefaultCode(TPayType::Cash);
    (void)cls->TaskPAY_FictitiousRefundDefault();
    (void)cls->DefaultEthernetAddress();
  }
}

TEST(Registry, LookupsAndClassLevelAnswers) {
  const TDevProtClass* a1 = TProtUtils::GetProtocolClass("TEST-A1", "A", true);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1, TProtUtils::GetProtocolClass("TEST-A2", "A", true));  // one class, two ids
  EXPECT_STREQ(a1->ClassName(), "TRegTestA");
  EXPECT_TRUE(a1->SpecStates().Has(TSpecState::IsUseCodePage));
  EXPECT_FALSE(a1->SpecStates().Has(TSpecState::InSecondaryThread));
  std::vector<std::string> pages;
  a1->FillCodePages(pages);
  EXPECT_EQ(pages, (std::vector<std::string>{"cp866 (DOS)", "cp1251"}));
  EXPECT_EQ(a1->TaskFIS_PayTypeDefaultCode(TPayType::Card), -1);  // the base's answer
  EXPECT_EQ(GetSpcConfT("TEST-A1"), R"({"k":1})");
  EXPECT_EQ(GetSpcConfT("BC80D738-FF13-4B0A-B926-D11AF8D31A1E"), "");

  EXPECT_EQ(TProtUtils::GetProtocolClass("BC80D738-FF13-4B0A-B926-D11AF8D31A1E", "Gera RS-232", false), nullptr);
  try {
    TProtUtils::GetProtocolClass("BC80D738-FF13-4B0A-B926-D11AF8D31A1E", "Gera RS-232", true);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 303);
    EXPECT_STREQ(e.what(), "Protocol id=\"BC80D738-FF13-4B0A-B926-D11AF8D31A1E\", name=\"Gera RS-232\" do not recognised");
  }
  EXPECT_THROW(TProtUtils::RegDevProtClass("TEST-A1", TDevProtClassOf<TRegTestA>::Instance()), std::logic_error);
}

}  // namespace
}  // namespace tavrix
