#include "storage/DBSMigrations.h"

#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "storage/DBS.h"

namespace tavrix {

namespace {

using TSql = std::vector<std::string>;

// ---- manufacturers
constexpr const char* M_Gera = "7FB647FB-8B11-4008-8007-28ABC8682CAC";
constexpr const char* M_Unisystem = "051B67EA-497C-458E-8CE9-456E91AE5CA5";
constexpr const char* M_Epson = "C78155F9-A215-460B-B4D3-8F2BA7D35C4D";
constexpr const char* M_Gandelar = "F15CF7E0-B304-486A-9B98-88B2D7AEBB95";
constexpr const char* M_BBV = "A7F2CF48-E334-4153-AB5F-68A89EE2FDD4";
constexpr const char* M_PineLabs = "CCFD3BF2-2CD1-4AA1-84AE-64C86344278F";
constexpr const char* M_Sunmi = "9D15004D-7E92-401E-A91B-46AF2F7E38A7";
constexpr const char* M_Desktop = catalog::ManufDesktop;
constexpr const char* M_CAS = "EDBDCC0E-494C-4D00-A4A0-D66B73094EF4";
constexpr const char* M_SmartPay = "0667DCE9-59B4-4B05-AD09-334F9F4D95A3";
constexpr const char* M_VAGAR = "33A0FB2D-F7E4-410D-9C4A-00365EF12B0A";
constexpr const char* M_PromPrylad = "D63E1637-F4AA-4C6B-8109-19940891F1FA";
constexpr const char* M_PrivatBank = "27ED4436-B0FA-4FBD-A690-00E25B9489BE";
constexpr const char* M_Excellio = "DAF82E01-488B-4E7B-B217-DF17B5A607F9";
constexpr const char* M_ICS = "E674B0FB-274F-46C3-BE2C-32030274D3CC";
constexpr const char* M_Ingenico = "76131722-41D9-4A26-97B9-D7859E370777";
constexpr const char* M_Rezonans = "DE56BB9C-4E35-416C-A555-1748DF0490D8";
constexpr const char* M_XPrinter = "8862C69A-F3F2-4856-A99A-C9DF64F8525F";
constexpr const char* M_SFS = "983D46F3-B0A5-48AD-A540-33627A3B2585";
constexpr const char* M_Tactilion = "0BE81F50-6DC5-4036-819C-316C64D12CF1";
constexpr const char* M_DIGI = "C0F923CA-D9AE-436F-B0CC-15F74F3606C5";

// ---- protocols (the keys drivers register under)
constexpr const char* P_GeraHTTP = "5356B928-F240-437B-975F-7CBF163611E0";
constexpr const char* P_GeraRS232 = "BC80D738-FF13-4B0A-B926-D11AF8D31A1E";
constexpr const char* P_Mini = "7F51DB62-9A6E-4BD3-B324-B9A3E062C1CA";
constexpr const char* P_Epson = "FB65CAD2-4836-4775-92DB-98616D2EFC6F";
constexpr const char* P_Gandelar = "FE4FA379-F21A-45DC-8F53-2C3F70F3A64A";
constexpr const char* P_BBV = "85A94836-3795-405A-9AE4-83024EE18033";
constexpr const char* P_PineLabs = "B9105732-68C6-4BBC-A163-557EB36407C0";
constexpr const char* P_SunmiAIDL = "F01CDB59-B5D5-478F-AC16-0DE2B4C54101";
constexpr const char* P_Image = "61AF2475-E0D2-498D-B5A8-838FF980757D";
constexpr const char* P_CAS = "0DD70957-CDAA-4977-AAE3-9133667EAEB4";
constexpr const char* P_SmartPay = "9192711E-C87F-429C-9972-FBEB531CB613";
constexpr const char* P_VAGAR = "E83BB73B-7133-4570-9C64-7D001E8D1CF8";
constexpr const char* P_PromPrylad = "A009D750-3F6A-4DAC-BEF4-AEE4A9EDFA15";
constexpr const char* P_TavLibs = "19442E30-347E-41ED-ABAA-8E9287C27C9D";
constexpr const char* P_POSsvc = "D7C5EA91-AD3D-4E5D-AFFD-EBCD89FA9B6B";
constexpr const char* P_Excellio = "85CC866D-DDA9-4D46-8C1E-C1D2F2C7A1A9";
constexpr const char* P_XXNT = "A57CF090-9EAE-4401-90C9-DD73E1A76765";
constexpr const char* P_Privat = "88A6FA9C-B133-4266-B599-DC1FF531B5D6";
constexpr const char* P_ICSFP = "596C81D5-EAC4-47C4-93AF-81BA36618C1D";
constexpr const char* P_Maria = "891BD73F-3EF4-480C-A429-3B60BB562151";
constexpr const char* P_ICSWIFI = "83695292-DDE8-458B-86F8-727EE9DD2B36";
constexpr const char* P_XPrinter = "17C674C4-0126-497C-9E0E-E489082BF9FB";
constexpr const char* P_Demo = "E334AB99-3CDC-40CC-96E1-62927CA81F31";
constexpr const char* P_Basewin = "10FBB195-AFAB-4EA3-8099-DB7CF4D1DF9C";
constexpr const char* P_DIGI = "30E7985A-09EA-40BE-9172-2839F4E20359";
constexpr const char* P_Move = "DF4F36A8-C02C-4BE4-9473-C621209336CD";

// ---- models
constexpr const char* R_GeraMG = "7FA11F26-5713-46AD-8E65-2A51406C6328";
constexpr const char* R_MiniFP54 = "534D1A8E-4497-43D2-B136-05B116BBC898";
constexpr const char* R_Epson = "0B6F92A1-9234-48B3-96F8-6BD91E324EBE";
constexpr const char* R_GandelarOK = "C83E756C-BB47-449D-9E1D-35A0F2B99E88";
constexpr const char* R_BBVcloud = "E010BBDE-2A0C-42A0-8B37-0CFED514BCE5";
constexpr const char* R_PineLabsCloud = "A62221FA-3128-4780-90A3-D818BF5D8784";
constexpr const char* R_SunmiV1s = "8931FC23-15EB-40EE-B4F3-2906FEA28762";
constexpr const char* R_SunmiT1mini = "DD8917A8-3595-46AC-8A87-E8A7267F1E3E";
constexpr const char* R_Screen = "CEFFC0F0-7C61-426F-A15B-66D3D3FDBE90";
constexpr const char* R_SW2 = "E3A98CF8-30AF-47A9-8CC9-E9775F6F3CB9";
constexpr const char* R_SmartPay = "B86E488E-FCA6-42B8-8AE5-2AC1E17D02CD";
constexpr const char* R_VPLN = "9AAEDE08-85DD-4699-9808-EAABA742113A";
constexpr const char* R_VTA60 = "09703554-95E4-4983-955D-75F7D8F88D8D";
constexpr const char* R_SW5 = "1C286D22-B73D-4A8E-97A1-10619CE37529";
constexpr const char* R_PR2 = "E1A3E27F-E9AF-446C-A68B-73ADBAF0D6EE";
constexpr const char* R_SW10 = "38FA1A09-5ACA-4D0D-9A3E-2CD6FBE79ABE";
constexpr const char* R_SunmiS2 = "EDCACA7F-BE17-4A22-A931-D08720B388E3";
constexpr const char* R_Privat = "00166BE5-9706-453B-B68B-55E3DBC77363";
constexpr const char* R_FP280 = "9A54AA16-BAF4-4F88-A446-CD5DAFC248EA";
constexpr const char* R_15NT = "6815EA2D-D640-41D9-A4E0-C8E1E79B17A4";
constexpr const char* R_ICT220 = "10AA7981-4B02-47AB-8EE5-B08D69BBCD87";
constexpr const char* R_E07 = "831FE81D-FCB4-4CF0-B4AD-250FD410B88B";
constexpr const char* R_Maria = "0A407B2F-96DA-4238-89F1-6D16223CCE37";
constexpr const char* R_6AW = "E48D28BD-30D1-4CB8-B444-EB8F39F8DA2E";
constexpr const char* R_XPQ260 = "82BE67F2-85E1-4245-B5A4-509873EE0B19";
constexpr const char* R_EReceipt = "5D4E5A1E-EF3E-40E8-AA58-CBE3B6F28A01";
constexpr const char* R_P2000L = "01A6C39F-FF81-46C8-AFDB-1918EEBC69FC";
constexpr const char* R_DS788 = "A2E098C0-5022-437C-B4FA-85617C4339A7";
constexpr const char* R_T1mini80 = "5F034E80-8808-4D4F-87AD-0180065A6AD7";
constexpr const char* R_Move2500 = "377F47D3-D1CC-4FC0-8B9A-1D93BD73D73F";

// The model-protocol row that step 39 took over and step 40 gave back.
constexpr const char* DP_SW10_CAS = "8A980167-5185-4A24-BCB8-9BF8EC56A1FB";

// rid prefixes of the interface-protocol relation sets
constexpr const char* X_PineLabs = "ED4707D1-D691-4280-8AD7-";
constexpr const char* X_GeraRS232 = "E5FC9D08-2FE8-4FC1-AF2A-";
constexpr const char* X_GeraHTTP = "2C3F3413-6273-4678-9A25-";
constexpr const char* X_BBV = "D2A605AF-9C05-45BB-8017-";
constexpr const char* X_Mini = "19816202-77F5-4560-9B1A-";
constexpr const char* X_Epson = "9860564F-2EBC-4741-BCFB-";
constexpr const char* X_Gandelar = "412ED64D-16A9-4AED-8A68-";

using namespace catalog;

std::string Table(const char* AName, const char* AColumns) {
  return std::string("CREATE TABLE IF NOT EXISTS ") + AName + " (" + AColumns + ")";
}

void AddManuf(TSql& q, const char* rid, const char* name, int status = 1) {
  q.push_back(TDBS::SQL_Insert("manuf", {TDBS::FV("rid", rid), TDBS::FV("status", std::to_string(status), false),
                                         TDBS::FV("name", name)}));
}

void AddProt(TSql& q, const char* rid, const char* name) {
  q.push_back(TDBS::SQL_Insert("prot", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false), TDBS::FV("name", name)}));
}

// A model as the first steps wrote it: no scale flag, fonts only when given.
void AddRDevOld(TSql& q, const char* rid, const char* man, const char* name, int fis, int doc, int pay,
                std::optional<int> fontnw = std::nullopt, std::optional<int> fontsw = std::nullopt) {
  TFVRecArr fv = {TDBS::FV("rid", rid),  TDBS::FV("status", "1", false), TDBS::FV("name", name),
                  TDBS::FV("man_id", man), TDBS::FV("isfis", std::to_string(fis), false),
                  TDBS::FV("isdoc", std::to_string(doc), false), TDBS::FV("ispay", std::to_string(pay), false)};
  if (fontnw) fv.push_back(TDBS::FV("fontnw", std::to_string(*fontnw), false));
  if (fontsw) fv.push_back(TDBS::FV("fontsw", std::to_string(*fontsw), false));
  q.push_back(TDBS::SQL_Insert("rdev", fv));
}

// A model with all ten columns; the small font always holds 42 characters.
void AddRDev(TSql& q, const char* rid, const char* man, const char* name, int fis, int doc, int pay, int scl,
             int fontnw) {
  q.push_back(TDBS::SQL_Insert(
      "rdev", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false), TDBS::FV("name", name), TDBS::FV("man_id", man),
               TDBS::FV("isfis", std::to_string(fis), false), TDBS::FV("isdoc", std::to_string(doc), false),
               TDBS::FV("ispay", std::to_string(pay), false), TDBS::FV("fontnw", std::to_string(fontnw), false),
               TDBS::FV("fontsw", "42", false), TDBS::FV("isscl", std::to_string(scl), false)}));
}

void AddDevProt(TSql& q, const char* rid, const char* mid, const char* prot) {
  q.push_back(TDBS::SQL_Insert("devprot", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false),
                                           TDBS::FV("mid", mid), TDBS::FV("prot_id", prot)}));
}

void AddIntf(TSql& q, const char* rid, const char* name) {
  q.push_back(TDBS::SQL_Insert("intf", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false), TDBS::FV("name", name)}));
}

void AddIntfProt(TSql& q, const char* prot, const std::string& intf, const char* platf, const char* prefix) {
  q.push_back(TDBS::SQL_Insert("intfprot", {TDBS::FV("rid", intf + prefix + platf), TDBS::FV("status", "1", false),
                                            TDBS::FV("mid", intf), TDBS::FV("platf", platf),
                                            TDBS::FV("prot_id", prot)}));
}

// Per interface: its Windows row, then its Android row, where a serial port
// is reached over USB.
void AddIntfProtRelations(TSql& q, const char* prot, std::initializer_list<const char*> intfs, const char* prefix) {
  for (const char* i : intfs) {
    AddIntfProt(q, prot, i, "WIN", prefix);
    AddIntfProt(q, prot, std::string(i) == IntfCOM ? IntfUSB : i, "ANDROID", prefix);
  }
}

void AddColumn(TSql& q, const char* table, const char* column) {
  q.push_back(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column);
}

// The protocols whose relation sets step 22 wrote, in that order.
struct TRelationSet {
  const char* Prot;
  const char* Intf;
  const char* Prefix;
};
constexpr TRelationSet CStep22Sets[] = {
    {P_PineLabs, IntfWeb, X_PineLabs},    {P_GeraRS232, IntfCOM, X_GeraRS232}, {P_GeraHTTP, IntfEthernet, X_GeraHTTP},
    {P_BBV, IntfWeb, X_BBV},              {P_Mini, IntfCOM, X_Mini},           {P_Epson, IntfCOM, X_Epson},
    {P_Gandelar, IntfInternal, X_Gandelar},
};

}  // namespace

void TDBSMigration::CreateDB(TSql& q) {
  q.push_back(Table("log", "rid text PRIMARY KEY, status integer, dt text, level integer, tag text, source text, "
                           "adev_id text, info text"));
  q.push_back(Table("manuf", "rid text PRIMARY KEY, status integer, name text"));
  q.push_back(Table("prot", "rid text PRIMARY KEY, status integer, name text"));
  q.push_back(Table("rdev", "rid text PRIMARY KEY, status integer, name text, man_id text, isfis integer, "
                            "isdoc integer, ispay integer, fontnw integer, fontsw integer"));
  q.push_back(Table("devprot", "rid text PRIMARY KEY, status integer, mid text, prot_id text"));
  q.push_back(Table("intf", "rid text PRIMARY KEY, status integer, name text"));
  q.push_back(Table("adev", "rid text PRIMARY KEY, status integer, code text, man_id text, dev_id text, "
                            "prot_id text, if_id text, ifdet text, duser text, dpwd text, cp_id text, "
                            "fontnw integer, fontsw integer, fisid text"));
  q.push_back(Table("cpages", "rid text PRIMARY KEY, status integer, name text, val integer"));
  q.push_back(Table("setup", "k text PRIMARY KEY, val text"));

  AddIntf(q, IntfUSB, "USB");
  AddIntf(q, IntfBluetooth, "Bluetooth");
  AddIntf(q, IntfEthernet, "Ethernet");
  AddIntf(q, IntfInternal, "Internal");

  // The placeholder device that log rows without a device join to.
  q.push_back(TDBS::SQL_Insert(
      "adev", {TDBS::FV("rid", "-"), TDBS::FV("status", "3", false), TDBS::FV("code", "-"), TDBS::FV("man_id", ""),
               TDBS::FV("dev_id", ""), TDBS::FV("prot_id", ""), TDBS::FV("if_id", ""), TDBS::FV("ifdet", "")}));

  static constexpr struct {
    const char* Rid;
    const char* Name;
    const char* Val;
  } CPages[] = {
      {"D41524BF-F160-4D31-A549-4BE5086D2626", "cp437 (USA, Standard Europe)", "437"},
      {"7D770647-B555-47FF-B975-4118C40BA49A", "cp850 (Multilingual)", "850"},
      {"439C5697-45D7-43D9-B7E6-8F9192D68C21", "cp860 (Portuguese)", "860"},
      {"21A78B01-2305-4766-AE5E-913B172DAC8E", "cp863 (Canadian-French)", "863"},
      {"DB4C6D63-D579-4774-BB10-5522749AD9F4", "cp865 (Nordic)", "865"},
      {"5F92BEB2-FC40-4B38-9692-A6870839291E", "cp1252 (Latin I)", "1252"},
      {"614438EC-171D-4139-8048-34EB417BD89E", "cp866 (Cyrillic #2)", "866"},
      {"D07EA506-E761-4ECE-B484-985BD361D27D", "cp852 (Latin 2)", "852"},
      {"51DA0AE6-274A-472F-9D3F-1847FD4392EE", "cp858 (Euro)", "858"},
      {"42C8B77B-C552-48C8-8D29-453D10327CE8", "cp862 (Hebrew DOS code)", "862"},
      {"58F13F0F-E063-437B-A7C7-C2CFA59969C7", "cp864 (Arabic)", "864"},
      {"F1BC8C00-6D05-46FC-A8AB-A1AC4DC0A551", "cp1253 (Greek)", "1253"},
      {"E650E286-1A3D-405E-85FD-C653CC775B93", "cp1254 (Turkish)", "1254"},
      {"BE411FA7-D17C-49C5-BA08-F5693920E05D", "cp1257 (Baltic)", "1257"},
      {"FE03767C-D95D-4CEF-B525-BB59C0CD43E9", "cp1251 (Cyrillic)", "1251"},
      {"5397890D-DDAC-4D96-B75D-35A378AB8552", "cp737 (Greek)", "737"},
      {"EAC6CF4C-F4D9-4A62-BE39-52B8EE69E068", "cp775 (Baltic)", "775"},
      {"665C9A3C-F1BA-4780-B67C-8A7A52EE2F1D", "cp1255 (Hebrew New code)", "1255"},
      {"2DA735EB-9931-4561-A6FA-B24C8992CA21", "cp855 (Cyrillic)", "855"},
      {"D20CEF71-BF77-48AF-A227-16FCB0748ABE", "cp857 (Turkish)", "857"},
      {"B1C88771-91AC-4DF7-B6CD-43F6A2BBB7A7", "cp928 (Greek)", "928"},
      {"5C85F1FA-3A4F-4D92-A7F1-EA2D532FFAC6", "cp1256 (Arabic)", "1256"},
      {"244B2BF8-274D-43C6-BD7D-4395E246F60B", "cp1258 (Vietnam)", "1258"},
  };
  for (const auto& c : CPages)
    q.push_back(TDBS::SQL_Insert("cpages", {TDBS::FV("rid", c.Rid), TDBS::FV("status", "1", false),
                                            TDBS::FV("name", c.Name), TDBS::FV("val", c.Val)}));

  AddManuf(q, M_Gera, "Gera");
  AddManuf(q, M_Unisystem, "Unisystem");
  AddManuf(q, M_Epson, "Epson");
  AddManuf(q, M_Gandelar, "Gandelar");
  AddManuf(q, M_BBV, "BBV");
  AddProt(q, P_GeraHTTP, "Gera HTTP");
  AddProt(q, P_GeraRS232, "Gera RS-232");
  AddProt(q, P_Mini, "MINI\u2013TXX,FPXX");
  AddProt(q, P_Epson, "Epson ESC/POS");
  AddProt(q, P_Gandelar, "GandelarOK Intent");
  AddProt(q, P_BBV, "BBV web");
  AddRDevOld(q, R_GeraMG, M_Gera, "Gera MG-N707TS", 1, 0, 0);
  AddRDevOld(q, R_MiniFP54, M_Unisystem, "Mini-FP54", 1, 0, 0);
  AddRDevOld(q, R_Epson, M_Epson, "Epson ESC/POS", 0, 1, 0, 48, 64);
  AddRDevOld(q, R_GandelarOK, M_Gandelar, "GandelarOK", 0, 0, 1);
  AddRDevOld(q, R_BBVcloud, M_BBV, "BBV cloud", 1, 0, 0);
  AddDevProt(q, "CA94895D-7281-4F81-BCAB-02B1B37C4EE0", R_GeraMG, P_GeraHTTP);
  AddDevProt(q, "2C304FA4-4250-42A3-848B-71E39BA5E905", R_GeraMG, P_GeraRS232);
  AddDevProt(q, "10C79976-5F24-4EC7-A148-0C1462BF7B3E", R_MiniFP54, P_Mini);
  AddDevProt(q, "436E465E-6191-4D4F-96CD-6EC4AA2E2ECE", R_Epson, P_Epson);
  AddDevProt(q, "3806D16D-0530-44B7-9CBF-5F9346EE9399", R_GandelarOK, P_Gandelar);
  AddDevProt(q, "35BC08EF-3DC3-43C9-A551-239865ED1D79", R_BBVcloud, P_BBV);

  q.push_back("DELETE FROM setup");
  q.push_back(TDBS::GetSQL_InsertSetupRec("supmail", DefaultSupMail));
  q.push_back(TDBS::GetSQL_InsertSetupRec("logdays", "7"));
}

void TDBSMigration::Migrate_18(TSql& q) {
  AddManuf(q, M_PineLabs, "PineLabs");
  AddProt(q, P_PineLabs, "PineLabsWeb");
  AddRDevOld(q, R_PineLabsCloud, M_PineLabs, "PineLabsCloud", 0, 0, 1);
  AddDevProt(q, "F0F1B76B-38FB-4ADB-A6ED-162DAF16758A", R_PineLabsCloud, P_PineLabs);
}

void TDBSMigration::Migrate_19(TSql& q) { AddColumn(q, "adev", "spec_conf text"); }

void TDBSMigration::Migrate_20(TSql& q) {
  AddIntf(q, IntfWeb, "Web");
  AddIntf(q, IntfCOM, "COM");
}

void TDBSMigration::Migrate_21(TSql& q) {
  q.push_back(Table("intfprot", "rid text PRIMARY KEY, status integer, mid text, platf text, prot_id text"));
}

void TDBSMigration::Migrate_22_IntfProtRelations_Fill(TSql& q) {
  for (const auto& r : CStep22Sets) AddIntfProtRelations(q, r.Prot, {r.Intf}, r.Prefix);
}

void TDBSMigration::Migrate_22_IntfProtRelations(TSql& q) {
  q.push_back("DELETE FROM intfprot");
  Migrate_22_IntfProtRelations_Fill(q);
}

void TDBSMigration::Migrate_23_Sunmi(TSql& q) {
  // The release that added Sunmi wrote these rows twice; replacing is harmless.
  for (int pass = 0; pass < 2; ++pass) {
    AddManuf(q, M_Sunmi, "Sunmi");
    AddProt(q, P_SunmiAIDL, "Sunmi AIDL");
    AddIntfProtRelations(q, P_SunmiAIDL, {IntfInternal}, "ACDF9177-4357-421F-8DDD-");
  }
  AddRDevOld(q, R_SunmiV1s, M_Sunmi, "Sunmi V1s", 0, 1, 0, 32, 42);
  AddRDevOld(q, R_SunmiT1mini, M_Sunmi, "Sunmi T1mini", 0, 1, 0, 32, 42);
  AddDevProt(q, "F49FA7F8-2DE3-41B2-8A5C-0091319D734E", R_SunmiV1s, P_SunmiAIDL);
  AddDevProt(q, "824BBDC7-737C-4A04-BB0C-4032943C8920", R_SunmiT1mini, P_SunmiAIDL);
}

void TDBSMigration::Migrate_24_PrintDesktop(TSql& q) {
  AddManuf(q, M_Desktop, "Desktop", 2);  // hidden until the settings dialog shows it
  AddProt(q, P_Image, "Image");
  AddRDevOld(q, R_Screen, M_Desktop, "Screen", 1, 1, 0, 32, 42);
  AddDevProt(q, "4CC4F9B4-1495-4744-AEA6-8762FABAF798", R_Screen, P_Image);
  AddIntfProtRelations(q, P_Image, {IntfInternal}, "57727FAC-D2F1-4639-8DD4-");
}

void TDBSMigration::Migrate_25_Generators(TSql& q) {
  q.push_back(Table("gen", "rid text PRIMARY KEY, status integer, gen_id integer NOT NULL DEFAULT 1"));
}

void TDBSMigration::Migrate_26_AuthRule(TSql& q) { AddColumn(q, "adev", "dauth text"); }

void TDBSMigration::Migrate_27_CAS(TSql& q) {
  AddColumn(q, "rdev", "isscl integer");
  AddManuf(q, M_CAS, "CAS");
  AddProt(q, P_CAS, "CAS RS-232");
  AddRDev(q, R_SW2, M_CAS, "SW-2", 0, 0, 0, 1, 32);
  AddDevProt(q, "E3E9A9EE-6A76-45A8-A42D-D46B5766E0E6", R_SW2, P_CAS);
  AddIntfProt(q, P_CAS, IntfCOM, "WIN", "32BBB256-F5A0-41A3-996C-");
  AddIntfProt(q, P_CAS, IntfUSB, "ANDROID", "32BBB256-F5A0-41A3-996C-");
}

void TDBSMigration::Migrate_28_Fixes(TSql& q) {
  for (const auto& r : CStep22Sets) q.push_back(TDBS::SQL_Delete("intfprot", {TDBS::FV("prot_id", r.Prot)}));
  Migrate_22_IntfProtRelations_Fill(q);
  AddRDev(q, R_SW2, M_CAS, "SW-2", 0, 0, 0, 1, 32);
  // Its model-protocol and relation rows stay and point at nothing.
  q.push_back(TDBS::SQL_Delete("prot", {TDBS::FV("rid", P_GeraRS232)}));
}

void TDBSMigration::Migrate_29_AddInterfaces(TSql& q) {
  AddIntfProtRelations(q, P_Epson, {IntfEthernet}, X_Epson);
  AddIntfProtRelations(q, P_Mini, {IntfEthernet}, X_Mini);
}

void TDBSMigration::Migrate_30_SmartPay(TSql& q) {
  AddManuf(q, M_SmartPay, "Smart Pay");
  AddProt(q, P_SmartPay, "Smart Pay Intent");
  AddRDev(q, R_SmartPay, M_SmartPay, "Smart Pay", 0, 0, 1, 0, 32);
  AddDevProt(q, "A1C81CBF-88F7-4087-9F74-0D23452CE583", R_SmartPay, P_SmartPay);
  AddIntfProtRelations(q, P_SmartPay, {IntfInternal}, "1DCA0D89-E870-4BE4-A1C1-");
}

void TDBSMigration::Migrate_31_AutoGenFisCodes(TSql& q) { AddColumn(q, "adev", "gen_fcode boolean"); }

void TDBSMigration::Migrate_32_Vagar(TSql& q) {
  AddManuf(q, M_VAGAR, "VAGAR");
  AddProt(q, P_VAGAR, "VAGAR RS-232");
  AddRDev(q, R_VPLN, M_VAGAR, "VP-LN", 0, 0, 0, 1, 32);
  AddDevProt(q, "F9AB3878-3C6D-485D-9454-C9F71D8567B9", R_VPLN, P_VAGAR);
  AddIntfProtRelations(q, P_VAGAR, {IntfCOM}, "61C58D4A-7E90-40C0-AC41-");
}

void TDBSMigration::Migrate_33_PromPrylad(TSql& q) {
  AddManuf(q, M_PromPrylad, "PromPrylad");
  AddProt(q, P_PromPrylad, "PromPrylad RS-232");
  AddRDev(q, R_VTA60, M_PromPrylad, "VTA-60", 0, 0, 0, 1, 32);
  AddDevProt(q, "0070C337-6EB9-456E-B2E2-AB0428E5328B", R_VTA60, P_PromPrylad);
  AddIntfProtRelations(q, P_PromPrylad, {IntfCOM}, "69B04742-88DA-4E49-9D39-");
}

void TDBSMigration::Migrate_34_VagarCAS(TSql& q) {
  AddDevProt(q, "8DC96A17-94E9-4EB0-8B6F-1C63A0313DE7", R_VPLN, P_CAS);
}

void TDBSMigration::Migrate_35_CAS_SW_5(TSql& q) {
  AddRDev(q, R_SW5, M_CAS, "SW-5", 0, 0, 0, 1, 32);
  AddDevProt(q, "570B822E-9E23-49CD-B604-08BD5D9C0FBC", R_SW5, P_CAS);
}

void TDBSMigration::Migrate_36_CAS_PR_2(TSql& q) {
  AddRDev(q, R_PR2, M_CAS, "PR-2", 0, 0, 0, 1, 32);
  AddDevProt(q, "634BCC38-7613-4DFE-A160-84712BC03927", R_PR2, P_CAS);
}

void TDBSMigration::Migrate_37_ADEV_Settings(TSql& q) {
  q.push_back(Table("adev_settings", "grid text, name text, value text"));
  q.push_back("CREATE UNIQUE INDEX IF NOT EXISTS adev_settings_uindx ON adev_settings (grid,name)");
}

void TDBSMigration::Migrate_38_CAS_SW_10(TSql& q) {
  AddRDev(q, R_SW10, M_CAS, "SW-10", 0, 0, 0, 1, 32);
  AddDevProt(q, DP_SW10_CAS, R_SW10, P_CAS);
}

void TDBSMigration::Migrate_39_SunmiS2(TSql& q) {
  AddRDev(q, R_SunmiS2, M_Sunmi, "Sunmi S2", 0, 1, 0, 0, 48);
  // Written under the key of SW-10's row, which it replaces until step 40.
  AddDevProt(q, DP_SW10_CAS, R_SunmiS2, P_SunmiAIDL);
}

void TDBSMigration::Migrate_40_SunmiS2Scale(TSql& q) {
  AddDevProt(q, DP_SW10_CAS, R_SW10, P_CAS);
  AddRDev(q, R_SunmiS2, M_Sunmi, "Sunmi S2", 0, 1, 0, 1, 48);
  AddProt(q, P_TavLibs, "Sunmi AIDL / TavLibs");
  AddDevProt(q, "A1A5EAB3-D5B1-459D-94CA-A37221DAEBC9", R_SunmiS2, P_TavLibs);
  AddIntfProtRelations(q, P_TavLibs, {IntfInternal}, "106C0487-62EE-4F77-9667-");
}

void TDBSMigration::Migrate_41_PromPryladCAS(TSql& q) {
  AddDevProt(q, "1A0BF985-E819-486A-A66D-5D190E218276", R_VTA60, P_CAS);
}

void TDBSMigration::Migrate_42_PrivatPOSsvc(TSql& q) {
  AddManuf(q, M_PrivatBank, "Privat Bank");
  AddProt(q, P_POSsvc, "POSsvc WebSockets");
  AddRDev(q, R_Privat, M_PrivatBank, "Privat", 0, 0, 1, 0, 32);
  AddDevProt(q, "DC8B9DCF-28E8-4BBF-B763-7C13F182E497", R_Privat, P_POSsvc);
  AddIntfProtRelations(q, P_POSsvc, {IntfEthernet}, "CC7620FC-2FC3-4DFD-B474-");
}

void TDBSMigration::Migrate_43_ExcellioFP280(TSql& q) {
  AddManuf(q, M_Excellio, "Excellio");
  AddProt(q, P_Excellio, "FP,LP,FPU,FPP,FDK");
  AddRDev(q, R_FP280, M_Excellio, "FP-280", 1, 0, 0, 0, 32);
  AddDevProt(q, "554D716F-F764-412A-B79C-70D4D438DF11", R_FP280, P_Excellio);
  AddIntfProtRelations(q, P_Excellio, {IntfEthernet, IntfCOM}, "4A26C416-B783-4ED8-AAA7-");
}

void TDBSMigration::Migrate_44_IntfSerial(TSql& q) { AddIntf(q, IntfSerial, "Serial"); }

void TDBSMigration::Migrate_45_ICS_Scales(TSql& q) {
  AddManuf(q, M_ICS, "ICS");
  AddProt(q, P_XXNT, "XX-NT");
  AddRDev(q, R_15NT, M_ICS, "15-NT", 0, 0, 0, 1, 32);
  AddDevProt(q, "79B1877D-7EBA-463E-8338-6ACCF677B136", R_15NT, P_XXNT);
  AddIntfProtRelations(q, P_XXNT, {IntfCOM}, "E96B7ED4-36BA-4295-AFF6-");
}

void TDBSMigration::Migrate_46_PrivatIngenico(TSql& q) {
  AddManuf(q, M_Ingenico, "Ingenico");
  AddProt(q, P_Privat, "Privat");
  AddRDev(q, R_ICT220, M_Ingenico, "ICT 220", 0, 0, 1, 0, 32);
  AddDevProt(q, "4A4BFDCB-F26D-4421-B21F-8E72D5924F7C", R_ICT220, P_Privat);
  AddIntfProtRelations(q, P_Privat, {IntfEthernet}, "8FBC039C-A4F8-4EF7-ABBF-");
}

void TDBSMigration::Migrate_47_ICS_EO7(TSql& q) {
  AddProt(q, P_ICSFP, "ICS-FP");
  AddRDev(q, R_E07, M_ICS, "E07", 1, 0, 0, 0, 32);
  AddDevProt(q, "CD58E0A8-E85C-45C2-9FF0-5C2E33212D3B", R_E07, P_ICSFP);
  AddIntfProtRelations(q, P_ICSFP, {IntfCOM}, "6EEDBC0B-9836-40FE-BB6A-");
}

void TDBSMigration::Migrate_48_MARIA_304X(TSql& q) {
  AddManuf(q, M_Rezonans, "Rezonans");
  AddProt(q, P_Maria, "MARIA-304x");
  AddRDev(q, R_Maria, M_Rezonans, "Maria-304x", 1, 0, 0, 0, 32);
  AddDevProt(q, "18729D37-2F51-4E87-8167-8605DFE63A97", R_Maria, P_Maria);
  AddIntfProtRelations(q, P_Maria, {IntfCOM, IntfEthernet}, "DF7F767D-FCFB-4A25-B3FD-");
}

void TDBSMigration::Migrate_49_ICS_6AW(TSql& q) {
  AddProt(q, P_ICSWIFI, "ICS-WIFI");
  AddRDev(q, R_6AW, M_ICS, "6AW", 0, 0, 0, 1, 32);
  AddDevProt(q, "1DBD9B41-098F-4DE7-A3B7-692E13FEE313", R_6AW, P_ICSWIFI);
  AddIntfProtRelations(q, P_ICSWIFI, {IntfEthernet}, "A214817E-B531-4599-9A5B-");
}

void TDBSMigration::Migrate_50_XPrinter(TSql& q) {
  AddManuf(q, M_XPrinter, "XPrinter");
  AddProt(q, P_XPrinter, "XPrinter");
  AddRDev(q, R_XPQ260, M_XPrinter, "XP-Q260", 0, 1, 0, 0, 48);
  AddDevProt(q, "340395DE-D157-4FEC-BB07-33251F9A534E", R_XPQ260, P_XPrinter);
  AddIntfProtRelations(q, P_XPrinter, {IntfEthernet, IntfCOM}, "7771A274-2978-4A3A-8C04-");
  // Every device, the placeholder included, gets this code-page identifier.
  q.push_back(TDBS::SQL_Update("adev", {TDBS::FV("cp_id", "cp1251 (Cyrillic)")}, {TDBS::FV("1", "1", false)}));
}

void TDBSMigration::Migrate_51_EReceipt(TSql& q) {
  AddManuf(q, M_SFS, "SFS");
  AddProt(q, P_Demo, "Demo");
  AddRDev(q, R_EReceipt, M_SFS, "E-Receipt", 1, 0, 0, 0, 32);
  AddDevProt(q, "26BD5EEC-996B-43D8-B0C5-5D64A9FA522F", R_EReceipt, P_Demo);
  AddIntfProtRelations(q, P_Demo, {IntfWeb}, "DE69E600-7EF1-41F4-8CEE-");
}

void TDBSMigration::Migrate_52_SmartPeak(TSql& q) {
  AddManuf(q, M_Tactilion, "SmartPeak");
  AddProt(q, P_Basewin, "Basewin");
  AddRDev(q, R_P2000L, M_Tactilion, "P2000L", 0, 1, 0, 0, 32);
  AddDevProt(q, "DFD36473-60F9-40FC-B5E1-24678169DD63", R_P2000L, P_Basewin);
  AddIntfProtRelations(q, P_Basewin, {IntfInternal}, "1B390DD4-F00B-4F7A-9ED3-");
}

void TDBSMigration::Migrate_53_Digi_DS(TSql& q) {
  AddManuf(q, M_DIGI, "DIGI");
  AddProt(q, P_DIGI, "DIGI");
  AddRDev(q, R_DS788, M_DIGI, "DS-788", 0, 0, 0, 1, 32);
  AddDevProt(q, "6A4DB234-1F03-4094-9691-D5C7A09B5542", R_DS788, P_DIGI);
  AddIntfProtRelations(q, P_DIGI, {IntfCOM}, "9D2F1549-4206-40D2-8A90-");
}

void TDBSMigration::Migrate_54_Tactilion(TSql& q) { AddManuf(q, M_Tactilion, "Tactilion"); }

void TDBSMigration::Migrate_55_SunmiT1mini80Cut(TSql& q) {
  AddRDev(q, R_T1mini80, M_Sunmi, "Sunmi T1mini (80mm)", 0, 1, 0, 0, 48);
  AddDevProt(q, "DE2D0423-ED79-4EA6-BB45-60129FBEFAE1", R_T1mini80, P_SunmiAIDL);
}

void TDBSMigration::Migrate_56_Move_2500(TSql& q) {
  AddManuf(q, M_Ingenico, "Ingenico");
  AddProt(q, P_Move, "Move/2xxx");
  AddRDev(q, R_Move2500, M_Ingenico, "Move/2500", 0, 0, 1, 0, 32);
  AddDevProt(q, "904E421E-A906-4146-B0B6-5E3441869C6E", R_Move2500, P_Move);
  AddIntfProtRelations(q, P_Move, {IntfEthernet}, "0A70A4AF-9DED-450A-A77B-");
}

void TDBSMigration::Step(int N, TSql& q) {
  using TStepFn = void (*)(TSql&);
  static constexpr TStepFn CSteps[] = {
      CreateDB,                       // 17
      Migrate_18,                     // 18
      Migrate_19,                     // 19
      Migrate_20,                     // 20
      Migrate_21,                     // 21
      Migrate_22_IntfProtRelations,   // 22
      Migrate_23_Sunmi,               // 23
      Migrate_24_PrintDesktop,        // 24
      Migrate_25_Generators,          // 25
      Migrate_26_AuthRule,            // 26
      Migrate_27_CAS,                 // 27
      Migrate_28_Fixes,               // 28
      Migrate_29_AddInterfaces,       // 29
      Migrate_30_SmartPay,            // 30
      Migrate_31_AutoGenFisCodes,     // 31
      Migrate_32_Vagar,               // 32
      Migrate_33_PromPrylad,          // 33
      Migrate_34_VagarCAS,            // 34
      Migrate_35_CAS_SW_5,            // 35
      Migrate_36_CAS_PR_2,            // 36
      Migrate_37_ADEV_Settings,       // 37
      Migrate_38_CAS_SW_10,           // 38
      Migrate_39_SunmiS2,             // 39
      Migrate_40_SunmiS2Scale,        // 40
      Migrate_41_PromPryladCAS,       // 41
      Migrate_42_PrivatPOSsvc,        // 42
      Migrate_43_ExcellioFP280,       // 43
      Migrate_44_IntfSerial,          // 44
      Migrate_45_ICS_Scales,          // 45
      Migrate_46_PrivatIngenico,      // 46
      Migrate_47_ICS_EO7,             // 47
      Migrate_48_MARIA_304X,          // 48
      Migrate_49_ICS_6AW,             // 49
      Migrate_50_XPrinter,            // 50
      Migrate_51_EReceipt,            // 51
      Migrate_52_SmartPeak,           // 52
      Migrate_53_Digi_DS,             // 53
      Migrate_54_Tactilion,           // 54
      Migrate_55_SunmiT1mini80Cut,    // 55
      Migrate_56_Move_2500,           // 56
  };
  static_assert(std::size(CSteps) == CLastStep - CFirstStep + 1);
  if (N < CFirstStep || N > CLastStep) throw std::out_of_range("no schema step " + std::to_string(N));
  CSteps[N - CFirstStep](q);
}

}  // namespace tavrix
