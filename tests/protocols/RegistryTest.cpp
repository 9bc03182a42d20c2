#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "DriverFixture.h"
#include "protocols/base/ProtUtils.h"

namespace tavrix {
namespace {

// This file's own registrations, which no catalog knows.
constexpr const char* CTestA1 = "TEST-A1";
constexpr const char* CTestA2 = "TEST-A2";

class TRegTestA : public TDevProtOf<TRegTestA> {
 public:
  static constexpr const char* CClassName = "TRegTestA";
  static TSpecStates SpecStates() { return {TSpecState::ShowWaitDialog, TSpecState::IsUseCodePage}; }
  static std::string GetSpecConfigJsonTemplate() { return R"({"k":1})"; }
  static void FillCodePages(std::vector<std::string>& L) { L = {"cp866 (DOS)", "cp1251"}; }
  using TDevProtOf::TDevProtOf;
};
// one class under two identifiers, as the two Sunmi protocols share theirs
const TRegisterProt<TRegTestA> CRegA{CTestA1, CTestA2};

// Catalog protocols whose driver is not built yet. A driver that arrives takes
// its protocol out of here: this set only shrinks.
const std::set<std::string> CStillMissing = {};

struct TCatalogProt {
  std::string Id;
  std::string Name;
};

// Walks the protocol table of a database that the schema steps built in a
// throwaway folder, so the walk sees exactly what a new installation holds.
class RegistryWalk : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    TDBS db(true);
    const TDataSet ds = db.GetDataSet("SELECT rid, name FROM prot ORDER BY rid");
    for (size_t i = 0; i < ds.RecordCount(); ++i) {
      Catalog.push_back({ds.AsString(i, "rid"), ds.AsString(i, "name")});
      CatalogIds.insert(Catalog.back().Id);
    }
    ASSERT_FALSE(Catalog.empty()) << "the schema steps wrote no protocols";
  }

  std::vector<TCatalogProt> Catalog;
  std::set<std::string> CatalogIds;
};

TEST_F(RegistryWalk, EveryCatalogProtocolHasItsClassOrIsStillMissing) {
  std::map<std::string, const TDevProtClass*> byClassName;  // one class object per class name
  for (const auto& p : Catalog) {
    const TDevProtClass* cls = TProtUtils::GetProtocolClass(p.Id, p.Name, false);
    const bool missing = CStillMissing.count(p.Id) > 0;
    if (!cls) {
      EXPECT_TRUE(missing) << p.Name << " (" << p.Id << ") has no driver class";
      continue;
    }
    EXPECT_FALSE(missing) << p.Name << " has a driver now: take it out of CStillMissing";
    const std::string name = cls->ClassName();
    EXPECT_EQ(name.rfind("TProt", 0), 0u) << p.Name << ": " << name;
    EXPECT_EQ(byClassName.emplace(name, cls).first->second, cls)
        << p.Name << ": " << name << " is registered as two different classes";
  }
  // Guards against a stale or mistyped identifier in the table above.
  for (const auto& id : CStillMissing) EXPECT_TRUE(CatalogIds.count(id)) << id << " is no catalog protocol";
}

// A driver's secret keys, declared where it registers, are masked.
TEST(Registry, DriversSecretKeysAreMasked) {
  for (const char* key : {"cpwd", "Private key password", "SecurityToken"}) {
    EXPECT_TRUE(TJSONTools::IsSecretKey(key)) << key;
    const std::string packet = std::string(R"({"a":1,")") + key + R"(":"s3cr3t"})";
    EXPECT_EQ(TJSONTools::MaskSecrets(packet).find("s3cr3t"), std::string::npos) << key;
  }
}

TEST_F(RegistryWalk, EveryRegisteredIdIsACatalogProtocol) {
  for (const std::string& id : TProtUtils::RegisteredIds()) {
    if (id == CTestA1 || id == CTestA2) continue;
    EXPECT_TRUE(CatalogIds.count(id)) << id << " is registered but no catalog protocol";
  }
  // The protocol step 28 deleted must not come back through a driver.
  EXPECT_FALSE(CatalogIds.count(catalog::ProtGeraRS232));
  EXPECT_EQ(TProtUtils::GetProtocolClass(catalog::ProtGeraRS232, "Gera RS-232", false), nullptr);
}

// What the device editor and the payment-type dialog ask a class without
// making a driver: the answers must be usable as they come.
TEST_F(RegistryWalk, EveryClassAnswersItsClassLevelQuestions) {
  for (const auto& p : Catalog) {
    const TDevProtClass* cls = TProtUtils::GetProtocolClass(p.Id, p.Name, false);
    if (!cls) continue;
    SCOPED_TRACE(p.Name + " / " + cls->ClassName());

    // The editor offers the template as the device's protocol configuration.
    const std::string tmpl = cls->GetSpecConfigJsonTemplate();
    if (!tmpl.empty()) {
      EXPECT_TRUE(TJson::parse(tmpl, nullptr, false).is_object()) << tmpl;
    }

    // The list replaces what was there; each entry is stored as the device's
    // code page and must name one number; the editor shows it only with IsUseCodePage.
    std::vector<std::string> pages{"left over"};
    cls->FillCodePages(pages);
    EXPECT_EQ(std::count(pages.begin(), pages.end(), "left over"), 0);
    EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()).size(), pages.size()) << "duplicate code page";
    for (const auto& page : pages) EXPECT_NO_THROW(TDevProt::ParseCodePage(page)) << page;
    EXPECT_EQ(cls->SpecStates().Has(TSpecState::IsUseCodePage), !pages.empty());

    // Pay codes travel as one signed byte; -1 means the driver has no default.
    for (const TPayType t : {TPayType::Cash, TPayType::Card}) {
      const std::int32_t code = cls->TaskFIS_PayTypeDefaultCode(t);
      EXPECT_GE(code, -128) << PayTypeName(t);
      EXPECT_LE(code, 127) << PayTypeName(t);
    }

    // A fictitious-refund default means nothing where the editor offers no such choice.
    EXPECT_TRUE(!cls->TaskPAY_FictitiousRefundDefault() || cls->SpecStates().Has(TSpecState::IsUseFictitiousRefunds));
    // A default address is what a device with empty details connects to.
    if (const std::string a = cls->DefaultEthernetAddress(); !a.empty()) {
      EXPECT_NO_THROW(SplitHostPort(a)) << a;
    }
    const std::string devPath = cls->DefaultAndroidRS232DevPath();
    EXPECT_TRUE(devPath.empty() || devPath.rfind("/dev/", 0) == 0) << devPath;
  }
}

TEST(Registry, LookupsAndClassLevelAnswers) {
  const TDevProtClass* a1 = TProtUtils::GetProtocolClass(CTestA1, "A", true);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1, TProtUtils::GetProtocolClass(CTestA2, "A", true));  // one class, two ids
  EXPECT_STREQ(a1->ClassName(), "TRegTestA");
  EXPECT_TRUE(a1->SpecStates().Has(TSpecState::IsUseCodePage));
  EXPECT_FALSE(a1->SpecStates().Has(TSpecState::InSecondaryThread));
  std::vector<std::string> pages;
  a1->FillCodePages(pages);
  EXPECT_EQ(pages, (std::vector<std::string>{"cp866 (DOS)", "cp1251"}));
  EXPECT_EQ(a1->TaskFIS_PayTypeDefaultCode(TPayType::Card), -1);  // the base's answer
  EXPECT_EQ(GetSpcConfT(CTestA1), R"({"k":1})");
  EXPECT_EQ(GetSpcConfT(catalog::ProtGeraRS232), "");

  EXPECT_EQ(TProtUtils::GetProtocolClass(catalog::ProtGeraRS232, "Gera RS-232", false), nullptr);
  try {
    TProtUtils::GetProtocolClass(catalog::ProtGeraRS232, "Gera RS-232", true);
    FAIL();
  } catch (const EIntException& e) {
    EXPECT_EQ(e.Code(), 303);
    EXPECT_EQ(std::string(e.what()),
              std::string("Protocol id=\"") + catalog::ProtGeraRS232 + "\", name=\"Gera RS-232\" do not recognised");
  }
  EXPECT_THROW(TProtUtils::RegDevProtClass(CTestA1, TDevProtClassOf<TRegTestA>::Instance()), std::logic_error);
}

}  // namespace
}  // namespace tavrix
