/*
 * Builds the SQL for every schema step of the hub database: table creation and the catalog rows
 * for manufacturers, protocols, models, model-protocol links, interfaces and interface-protocol
 * relations. Each step function only appends statement text to a vector and executes nothing.
 * Step(N, q) picks the function for step N from a table, and TDBS::UpgradeDB runs steps AFound+1
 * up to the target, each in its own transaction. The steps must run in ascending order because
 * later ones alter tables made earlier: step 21 creates intfprot before any relation row is
 * written, and step 27 adds rdev.isscl before AddRDev writes it. Steps 23, 28, 39 and 40 write
 * rids that already exist, so their effect depends on an insert of an existing rid replacing that
 * row, as the note on step 23 has it.
 */
#include "storage/DBSMigrations.h"

#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "storage/DBS.h"

namespace tavrix {

namespace {

using TSql = std::vector<std::string>;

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

// IF NOT EXISTS makes a creation statement that meets an existing table a no-op instead of an
// error; AColumns is pasted in verbatim as the column list.
std::string Table(const char* AName, const char* AColumns) {
  return std::string("CREATE TABLE IF NOT EXISTS ") + AName + " (" + AColumns + ")";
}

// Status is passed bare (isStr false), so it is written as a number and not a quoted literal; most
// rows get 1, and step 24 passes 2.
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
  // The flags are passed bare so they reach the integer columns as numbers; the rid, name and
  // manufacturer rid are quoted text.
  TFVRecArr fv = {TDBS::FV("rid", rid),  TDBS::FV("status", "1", false), TDBS::FV("name", name),
                  TDBS::FV("man_id", man), TDBS::FV("isfis", std::to_string(fis), false),
                  TDBS::FV("isdoc", std::to_string(doc), false), TDBS::FV("ispay", std::to_string(pay), false)};
  // A font that is not given is left out of the insert, so that column gets no value from this
  // row; only Epson (step 17) and the Sunmi and Screen models (steps 23 and 24) pass fonts.
  if (fontnw) fv.push_back(TDBS::FV("fontnw", std::to_string(*fontnw), false));
  if (fontsw) fv.push_back(TDBS::FV("fontsw", std::to_string(*fontsw), false));
  q.push_back(TDBS::SQL_Insert("rdev", fv));
}

// A model with all ten columns; the small font always holds 42 characters.
void AddRDev(TSql& q, const char* rid, const char* man, const char* name, int fis, int doc, int pay, int scl,
             int fontnw) {
  // Writes isscl, which exists only from step 27 on, so it is used from that step onward. The
  // scale flag comes before the normal font: AddRDev(q, ModelSW2, ManufCAS, "SW-2", 0, 0, 0, 1,
  // 32) gives isscl 1 and fontnw 32.
  q.push_back(TDBS::SQL_Insert(
      "rdev", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false), TDBS::FV("name", name), TDBS::FV("man_id", man),
               TDBS::FV("isfis", std::to_string(fis), false), TDBS::FV("isdoc", std::to_string(doc), false),
               TDBS::FV("ispay", std::to_string(pay), false), TDBS::FV("fontnw", std::to_string(fontnw), false),
               TDBS::FV("fontsw", "42", false), TDBS::FV("isscl", std::to_string(scl), false)}));
}

// The link's own rid is given by the caller. mid is the model rid and prot_id the protocol rid, so
// one model may have several rows, as VP-LN does after step 34.
void AddDevProt(TSql& q, const char* rid, const char* mid, const char* prot) {
  q.push_back(TDBS::SQL_Insert("devprot", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false),
                                           TDBS::FV("mid", mid), TDBS::FV("prot_id", prot)}));
}

void AddIntf(TSql& q, const char* rid, const char* name) {
  q.push_back(TDBS::SQL_Insert("intf", {TDBS::FV("rid", rid), TDBS::FV("status", "1", false), TDBS::FV("name", name)}));
}

// The rid is the interface rid, then the prefix, then the platform. The same interface, prefix and
// platform therefore always yield the same rid, so a later step writing that triple rewrites the
// same row, while the same prefix with another interface yields a new row (step 29).
void AddIntfProt(TSql& q, const char* prot, const std::string& intf, const char* platf, const char* prefix) {
  q.push_back(TDBS::SQL_Insert("intfprot", {TDBS::FV("rid", intf + prefix + platf), TDBS::FV("status", "1", false),
                                            TDBS::FV("mid", intf), TDBS::FV("platf", platf),
                                            TDBS::FV("prot_id", prot)}));
}

// Per interface: its Windows row, then its Android row, where a serial port
// is reached over USB.
void AddIntfProtRelations(TSql& q, const char* prot, std::initializer_list<const char*> intfs, const char* prefix) {
  // Two rows per interface: a list of n interfaces yields 2n rows.
  for (const char* i : intfs) {
    AddIntfProt(q, prot, i, "WIN", prefix);
    // The comparison is by text through std::string, not by pointer. For IntfCOM the Windows row
    // keeps COM and the Android row names USB in both its mid and its rid.
    AddIntfProt(q, prot, std::string(i) == IntfCOM ? IntfUSB : i, "ANDROID", prefix);
  }
}

// SQLite's ADD COLUMN has no IF NOT EXISTS, so running a step that adds a column twice on the same
// database fails on the duplicate column.
void AddColumn(TSql& q, const char* table, const char* column) {
  q.push_back(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column);
}

// The protocols whose relation sets step 22 wrote, in that order.
struct TRelationSet {
  // The protocol rid whose relations the set writes.
  const char* Prot;
  // The one interface the set relates the protocol to.
  const char* Intf;
  // The rid prefix that keeps this set's rows apart.
  const char* Prefix;
};
// Read by both step 22 and step 28, so step 28's delete covers exactly the protocols its refill
// writes. The seven sets of one interface each give 14 rows.
constexpr TRelationSet CStep22Sets[] = {
    {ProtPineLabsWeb, IntfWeb, X_PineLabs},    {ProtGeraRS232, IntfCOM, X_GeraRS232}, {ProtGeraHTTP, IntfEthernet, X_GeraHTTP},
    {ProtBBVWeb, IntfWeb, X_BBV},              {ProtMiniTxxFpxx, IntfCOM, X_Mini},           {ProtEpsonEscPos, IntfCOM, X_Epson},
    {ProtGandelarOKIntent, IntfInternal, X_Gandelar},
};

}  // namespace

// Step 17, the base schema. Later columns (spec_conf, dauth, gen_fcode, isscl) and tables
// (intfprot, gen, adev_settings, journal) are not here and come from their steps.
void TDBSMigration::CreateDB(TSql& q) {
  // Event log, with adev_id pointing at a device rid or at the "-" placeholder written below.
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
  // Key/value settings; k is the primary key, so one value per key.
  q.push_back(Table("setup", "k text PRIMARY KEY, val text"));

  // Web, COM and Serial are not among these and arrive in steps 20 and 44.
  AddIntf(q, IntfUSB, "USB");
  AddIntf(q, IntfBluetooth, "Bluetooth");
  AddIntf(q, IntfEthernet, "Ethernet");
  AddIntf(q, IntfInternal, "Internal");

  // The placeholder device that log rows without a device join to.
  q.push_back(TDBS::SQL_Insert(
      "adev", {TDBS::FV("rid", "-"), TDBS::FV("status", "3", false), TDBS::FV("code", "-"), TDBS::FV("man_id", ""),
               TDBS::FV("dev_id", ""), TDBS::FV("prot_id", ""), TDBS::FV("if_id", ""), TDBS::FV("ifdet", "")}));

  // Name and value per code page. The value is given as text, and the integer affinity of
  // cpages.val stores numeric text as a number.
  static constexpr struct {
    const char* Rid;
    const char* Name;
    const char* Val;
  } CPages[] = {
      {CPage437, "cp437 (USA, Standard Europe)", "437"},
      {CPage850, "cp850 (Multilingual)", "850"},
      {CPage860, "cp860 (Portuguese)", "860"},
      {CPage863, "cp863 (Canadian-French)", "863"},
      {CPage865, "cp865 (Nordic)", "865"},
      {CPage1252, "cp1252 (Latin I)", "1252"},
      {CPage866, "cp866 (Cyrillic #2)", "866"},
      {CPage852, "cp852 (Latin 2)", "852"},
      {CPage858, "cp858 (Euro)", "858"},
      {CPage862, "cp862 (Hebrew DOS code)", "862"},
      {CPage864, "cp864 (Arabic)", "864"},
      {CPage1253, "cp1253 (Greek)", "1253"},
      {CPage1254, "cp1254 (Turkish)", "1254"},
      {CPage1257, "cp1257 (Baltic)", "1257"},
      {CPage1251, "cp1251 (Cyrillic)", "1251"},
      {CPage737, "cp737 (Greek)", "737"},
      {CPage775, "cp775 (Baltic)", "775"},
      {CPage1255, "cp1255 (Hebrew New code)", "1255"},
      {CPage855, "cp855 (Cyrillic)", "855"},
      {CPage857, "cp857 (Turkish)", "857"},
      {CPage928, "cp928 (Greek)", "928"},
      {CPage1256, "cp1256 (Arabic)", "1256"},
      {CPage1258, "cp1258 (Vietnam)", "1258"},
  };
  // One row per code page, in the order of the table, each with status 1.
  for (const auto& c : CPages)
    q.push_back(TDBS::SQL_Insert("cpages", {TDBS::FV("rid", c.Rid), TDBS::FV("status", "1", false),
                                            TDBS::FV("name", c.Name), TDBS::FV("val", c.Val)}));

  // Catalog rows of the first schema; models use the old form because rdev has no isscl yet.
  AddManuf(q, ManufGera, "Gera");
  AddManuf(q, ManufUnisystem, "Unisystem");
  AddManuf(q, ManufEpson, "Epson");
  AddManuf(q, ManufGandelar, "Gandelar");
  AddManuf(q, ManufBBV, "BBV");
  AddProt(q, ProtGeraHTTP, "Gera HTTP");
  AddProt(q, ProtGeraRS232, "Gera RS-232");
  AddProt(q, ProtMiniTxxFpxx, "MINI\u2013TXX,FPXX");
  AddProt(q, ProtEpsonEscPos, "Epson ESC/POS");
  AddProt(q, ProtGandelarOKIntent, "GandelarOK Intent");
  AddProt(q, ProtBBVWeb, "BBV web");
  // Fiscal flag only (1, 0, 0); no fonts are given.
  AddRDevOld(q, ModelGeraMGN707TS, ManufGera, "Gera MG-N707TS", 1, 0, 0);
  AddRDevOld(q, ModelMiniFP54, ManufUnisystem, "Mini-FP54", 1, 0, 0);
  // The one step-17 model with fonts: normal 48, small 64.
  AddRDevOld(q, ModelEpsonEscPos, ManufEpson, "Epson ESC/POS", 0, 1, 0, 48, 64);
  AddRDevOld(q, ModelGandelarOK, ManufGandelar, "GandelarOK", 0, 0, 1);
  AddRDevOld(q, ModelBBVCloud, ManufBBV, "BBV cloud", 1, 0, 0);
  // Each link names its own rid; the model and protocol rids come from the catalog constants.
  AddDevProt(q, "CA94895D-7281-4F81-BCAB-02B1B37C4EE0", ModelGeraMGN707TS, ProtGeraHTTP);
  AddDevProt(q, "2C304FA4-4250-42A3-848B-71E39BA5E905", ModelGeraMGN707TS, ProtGeraRS232);
  AddDevProt(q, "10C79976-5F24-4EC7-A148-0C1462BF7B3E", ModelMiniFP54, ProtMiniTxxFpxx);
  AddDevProt(q, "436E465E-6191-4D4F-96CD-6EC4AA2E2ECE", ModelEpsonEscPos, ProtEpsonEscPos);
  AddDevProt(q, "3806D16D-0530-44B7-9CBF-5F9346EE9399", ModelGandelarOK, ProtGandelarOKIntent);
  AddDevProt(q, "35BC08EF-3DC3-43C9-A551-239865ED1D79", ModelBBVCloud, ProtBBVWeb);

  // Clears setup inside the same step, so after step 17 the table holds only the two defaults
  // written next.
  q.push_back("DELETE FROM setup");
  // Support mail address default taken from DefaultSupMail.
  q.push_back(TDBS::GetSQL_InsertSetupRec("supmail", DefaultSupMail));
  // Log retention setting, stored as the text "7".
  q.push_back(TDBS::GetSQL_InsertSetupRec("logdays", "7"));
}

// Old-form model since isscl does not exist until step 27; no interface relation is written here
// because intfprot is created in step 21.
void TDBSMigration::Migrate_18(TSql& q) {
  AddManuf(q, ManufPineLabs, "PineLabs");
  AddProt(q, ProtPineLabsWeb, "PineLabsWeb");
  AddRDevOld(q, ModelPineLabsCloud, ManufPineLabs, "PineLabsCloud", 0, 0, 1);
  AddDevProt(q, "F0F1B76B-38FB-4ADB-A6ED-162DAF16758A", ModelPineLabsCloud, ProtPineLabsWeb);
}

// Per-device column; existing adev rows get no value in it.
void TDBSMigration::Migrate_19(TSql& q) { AddColumn(q, "adev", "spec_conf text"); }

// Interfaces referenced by the step-22 relation sets and by the Android substitution rule.
void TDBSMigration::Migrate_20(TSql& q) {
  AddIntf(q, IntfWeb, "Web");
  AddIntf(q, IntfCOM, "COM");
}

// Must precede every AddIntfProt call, which is why relations first appear in step 22.
void TDBSMigration::Migrate_21(TSql& q) {
  q.push_back(Table("intfprot", "rid text PRIMARY KEY, status integer, mid text, platf text, prot_id text"));
}

// Each set passes a single interface, giving a Windows and an Android row per protocol.
void TDBSMigration::Migrate_22_IntfProtRelations_Fill(TSql& q) {
  for (const auto& r : CStep22Sets) AddIntfProtRelations(q, r.Prot, {r.Intf}, r.Prefix);
}

// Empties intfprot entirely before the fill, so the table holds just the 14 step-22 rows
// afterward.
void TDBSMigration::Migrate_22_IntfProtRelations(TSql& q) {
  q.push_back("DELETE FROM intfprot");
  Migrate_22_IntfProtRelations_Fill(q);
}

// Both passes write the same rids with the same values, so the end state matches a single pass.
void TDBSMigration::Migrate_23_Sunmi(TSql& q) {
  // The release that added Sunmi wrote these rows twice; replacing is harmless.
  for (int pass = 0; pass < 2; ++pass) {
    AddManuf(q, ManufSunmi, "Sunmi");
    AddProt(q, ProtSunmiAIDL, "Sunmi AIDL");
    AddIntfProtRelations(q, ProtSunmiAIDL, {IntfInternal}, "ACDF9177-4357-421F-8DDD-");
  }
  // Still the old form (isscl absent): normal font 32, small font 42.
  AddRDevOld(q, ModelSunmiV1s, ManufSunmi, "Sunmi V1s", 0, 1, 0, 32, 42);
  AddRDevOld(q, ModelSunmiT1mini, ManufSunmi, "Sunmi T1mini", 0, 1, 0, 32, 42);
  AddDevProt(q, "F49FA7F8-2DE3-41B2-8A5C-0091319D734E", ModelSunmiV1s, ProtSunmiAIDL);
  AddDevProt(q, "824BBDC7-737C-4A04-BB0C-4032943C8920", ModelSunmiT1mini, ProtSunmiAIDL);
}

// Screen is both fiscal and document-capable (1, 1, 0) and is reached through the Internal
// interface only.
void TDBSMigration::Migrate_24_PrintDesktop(TSql& q) {
  AddManuf(q, ManufDesktop, "Desktop", 2);  // hidden until the settings dialog shows it
  AddProt(q, ProtImage, "Image");
  AddRDevOld(q, ModelScreen, ManufDesktop, "Screen", 1, 1, 0, 32, 42);
  AddDevProt(q, "4CC4F9B4-1495-4744-AEA6-8762FABAF798", ModelScreen, ProtImage);
  AddIntfProtRelations(q, ProtImage, {IntfInternal}, "57727FAC-D2F1-4639-8DD4-");
}

// gen_id starts at 1 for a rid inserted without a value.
void TDBSMigration::Migrate_25_Generators(TSql& q) {
  q.push_back(Table("gen", "rid text PRIMARY KEY, status integer, gen_id integer NOT NULL DEFAULT 1"));
}

// Per-device column added without a default.
void TDBSMigration::Migrate_26_AuthRule(TSql& q) { AddColumn(q, "adev", "dauth text"); }

// The column is appended to q before AddRDev's insert; since statements run in order, swapping
// them would fail on an unknown isscl.
void TDBSMigration::Migrate_27_CAS(TSql& q) {
  AddColumn(q, "rdev", "isscl integer");
  AddManuf(q, ManufCAS, "CAS");
  AddProt(q, ProtCASRS232, "CAS RS-232");
  AddRDev(q, ModelSW2, ManufCAS, "SW-2", 0, 0, 0, 1, 32);
  AddDevProt(q, "E3E9A9EE-6A76-45A8-A42D-D46B5766E0E6", ModelSW2, ProtCASRS232);
  // Written directly, giving the same two rows AddIntfProtRelations would produce for {IntfCOM}:
  // COM on Windows and USB on Android.
  AddIntfProt(q, ProtCASRS232, IntfCOM, "WIN", "32BBB256-F5A0-41A3-996C-");
  AddIntfProt(q, ProtCASRS232, IntfUSB, "ANDROID", "32BBB256-F5A0-41A3-996C-");
}

// Deletes by prot_id, so every relation row of the seven step-22 protocols goes, whatever its rid,
// before the same 14 rows are written again.
void TDBSMigration::Migrate_28_Fixes(TSql& q) {
  for (const auto& r : CStep22Sets) q.push_back(TDBS::SQL_Delete("intfprot", {TDBS::FV("prot_id", r.Prot)}));
  Migrate_22_IntfProtRelations_Fill(q);
  // Rewrites SW-2 under its rid with the values step 27 wrote.
  AddRDev(q, ModelSW2, ManufCAS, "SW-2", 0, 0, 0, 1, 32);
  // Its model-protocol and relation rows stay and point at nothing.
  q.push_back(TDBS::SQL_Delete("prot", {TDBS::FV("rid", ProtGeraRS232)}));
}

// Reuses the step-22 prefixes; the Ethernet rid in front keeps these rows apart from the COM rows
// of the same protocols.
void TDBSMigration::Migrate_29_AddInterfaces(TSql& q) {
  AddIntfProtRelations(q, ProtEpsonEscPos, {IntfEthernet}, X_Epson);
  AddIntfProtRelations(q, ProtMiniTxxFpxx, {IntfEthernet}, X_Mini);
}

// Payment-only model (0, 0, 1), no scale, normal font 32, reached over Internal.
void TDBSMigration::Migrate_30_SmartPay(TSql& q) {
  AddManuf(q, ManufSmartPay, "Smart Pay");
  AddProt(q, ProtSmartPayIntent, "Smart Pay Intent");
  AddRDev(q, ModelSmartPay, ManufSmartPay, "Smart Pay", 0, 0, 1, 0, 32);
  AddDevProt(q, "A1C81CBF-88F7-4087-9F74-0D23452CE583", ModelSmartPay, ProtSmartPayIntent);
  AddIntfProtRelations(q, ProtSmartPayIntent, {IntfInternal}, "1DCA0D89-E870-4BE4-A1C1-");
}

// Declared boolean; SQLite gives that type numeric affinity.
void TDBSMigration::Migrate_31_AutoGenFisCodes(TSql& q) { AddColumn(q, "adev", "gen_fcode boolean"); }

// Scale model (isscl 1) reached over COM on Windows and USB on Android.
void TDBSMigration::Migrate_32_Vagar(TSql& q) {
  AddManuf(q, ManufVagar, "VAGAR");
  AddProt(q, ProtVagarRS232, "VAGAR RS-232");
  AddRDev(q, ModelVPLN, ManufVagar, "VP-LN", 0, 0, 0, 1, 32);
  AddDevProt(q, "F9AB3878-3C6D-485D-9454-C9F71D8567B9", ModelVPLN, ProtVagarRS232);
  AddIntfProtRelations(q, ProtVagarRS232, {IntfCOM}, "61C58D4A-7E90-40C0-AC41-");
}

void TDBSMigration::Migrate_33_PromPrylad(TSql& q) {
  AddManuf(q, ManufPromPrylad, "PromPrylad");
  AddProt(q, ProtPromPryladRS232, "PromPrylad RS-232");
  AddRDev(q, ModelVTA60, ManufPromPrylad, "VTA-60", 0, 0, 0, 1, 32);
  AddDevProt(q, "0070C337-6EB9-456E-B2E2-AB0428E5328B", ModelVTA60, ProtPromPryladRS232);
  AddIntfProtRelations(q, ProtPromPryladRS232, {IntfCOM}, "69B04742-88DA-4E49-9D39-");
}

// A second protocol link for VP-LN, so the model is offered with both its own protocol and CAS
// RS-232.
void TDBSMigration::Migrate_34_VagarCAS(TSql& q) {
  AddDevProt(q, "8DC96A17-94E9-4EB0-8B6F-1C63A0313DE7", ModelVPLN, ProtCASRS232);
}

void TDBSMigration::Migrate_35_CAS_SW_5(TSql& q) {
  AddRDev(q, ModelSW5, ManufCAS, "SW-5", 0, 0, 0, 1, 32);
  AddDevProt(q, "570B822E-9E23-49CD-B604-08BD5D9C0FBC", ModelSW5, ProtCASRS232);
}

void TDBSMigration::Migrate_36_CAS_PR_2(TSql& q) {
  AddRDev(q, ModelPR2, ManufCAS, "PR-2", 0, 0, 0, 1, 32);
  AddDevProt(q, "634BCC38-7613-4DFE-A160-84712BC03927", ModelPR2, ProtCASRS232);
}

// Has no rid key: the unique index on (grid, name) allows one value per setting name per grid
// value.
void TDBSMigration::Migrate_37_ADEV_Settings(TSql& q) {
  q.push_back(Table("adev_settings", "grid text, name text, value text"));
  q.push_back("CREATE UNIQUE INDEX IF NOT EXISTS adev_settings_uindx ON adev_settings (grid,name)");
}

void TDBSMigration::Migrate_38_CAS_SW_10(TSql& q) {
  AddRDev(q, ModelSW10, ManufCAS, "SW-10", 0, 0, 0, 1, 32);
  AddDevProt(q, DP_SW10_CAS, ModelSW10, ProtCASRS232);
}

// Scale flag 0 here; step 40 rewrites the model with isscl 1.
void TDBSMigration::Migrate_39_SunmiS2(TSql& q) {
  AddRDev(q, ModelSunmiS2, ManufSunmi, "Sunmi S2", 0, 1, 0, 0, 48);
  // Written under the key of SW-10's row, which it replaces until step 40.
  AddDevProt(q, DP_SW10_CAS, ModelSunmiS2, ProtSunmiAIDL);
}

// Rewrites DP_SW10_CAS with SW-10's values from step 38, then gives Sunmi S2 its own link under a
// new rid and a new protocol.
void TDBSMigration::Migrate_40_SunmiS2Scale(TSql& q) {
  AddDevProt(q, DP_SW10_CAS, ModelSW10, ProtCASRS232);
  AddRDev(q, ModelSunmiS2, ManufSunmi, "Sunmi S2", 0, 1, 0, 1, 48);
  AddProt(q, ProtSunmiAIDLTavLibs, "Sunmi AIDL / TavLibs");
  AddDevProt(q, "A1A5EAB3-D5B1-459D-94CA-A37221DAEBC9", ModelSunmiS2, ProtSunmiAIDLTavLibs);
  AddIntfProtRelations(q, ProtSunmiAIDLTavLibs, {IntfInternal}, "106C0487-62EE-4F77-9667-");
}

// Second link for VTA-60, as step 34 did for VP-LN.
void TDBSMigration::Migrate_41_PromPryladCAS(TSql& q) {
  AddDevProt(q, "1A0BF985-E819-486A-A66D-5D190E218276", ModelVTA60, ProtCASRS232);
}

void TDBSMigration::Migrate_42_PrivatPOSsvc(TSql& q) {
  AddManuf(q, ManufPrivatBank, "Privat Bank");
  AddProt(q, ProtPOSsvcWebSockets, "POSsvc WebSockets");
  AddRDev(q, ModelPrivat, ManufPrivatBank, "Privat", 0, 0, 1, 0, 32);
  AddDevProt(q, "DC8B9DCF-28E8-4BBF-B763-7C13F182E497", ModelPrivat, ProtPOSsvcWebSockets);
  AddIntfProtRelations(q, ProtPOSsvcWebSockets, {IntfEthernet}, "CC7620FC-2FC3-4DFD-B474-");
}

void TDBSMigration::Migrate_43_ExcellioFP280(TSql& q) {
  AddManuf(q, ManufExcellio, "Excellio");
  AddProt(q, ProtExcellioFP, "FP,LP,FPU,FPP,FDK");
  AddRDev(q, ModelFP280, ManufExcellio, "FP-280", 1, 0, 0, 0, 32);
  AddDevProt(q, "554D716F-F764-412A-B79C-70D4D438DF11", ModelFP280, ProtExcellioFP);
  // Two interfaces give four rows: Ethernet on both platforms, COM on Windows and USB on Android.
  AddIntfProtRelations(q, ProtExcellioFP, {IntfEthernet, IntfCOM}, "4A26C416-B783-4ED8-AAA7-");
}

// Only the interface row; no relation names it in these steps.
void TDBSMigration::Migrate_44_IntfSerial(TSql& q) { AddIntf(q, IntfSerial, "Serial"); }

// The first ICS step writes the manufacturer; steps 47 and 49 add models under it without
// rewriting it.
void TDBSMigration::Migrate_45_ICS_Scales(TSql& q) {
  AddManuf(q, ManufICS, "ICS");
  AddProt(q, ProtXXNT, "XX-NT");
  AddRDev(q, Model15NT, ManufICS, "15-NT", 0, 0, 0, 1, 32);
  AddDevProt(q, "79B1877D-7EBA-463E-8338-6ACCF677B136", Model15NT, ProtXXNT);
  AddIntfProtRelations(q, ProtXXNT, {IntfCOM}, "E96B7ED4-36BA-4295-AFF6-");
}

void TDBSMigration::Migrate_46_PrivatIngenico(TSql& q) {
  AddManuf(q, ManufIngenico, "Ingenico");
  AddProt(q, ProtPrivat, "Privat");
  AddRDev(q, ModelICT220, ManufIngenico, "ICT 220", 0, 0, 1, 0, 32);
  AddDevProt(q, "4A4BFDCB-F26D-4421-B21F-8E72D5924F7C", ModelICT220, ProtPrivat);
  AddIntfProtRelations(q, ProtPrivat, {IntfEthernet}, "8FBC039C-A4F8-4EF7-ABBF-");
}

void TDBSMigration::Migrate_47_ICS_EO7(TSql& q) {
  AddProt(q, ProtICSFP, "ICS-FP");
  AddRDev(q, ModelE07, ManufICS, "E07", 1, 0, 0, 0, 32);
  AddDevProt(q, "CD58E0A8-E85C-45C2-9FF0-5C2E33212D3B", ModelE07, ProtICSFP);
  AddIntfProtRelations(q, ProtICSFP, {IntfCOM}, "6EEDBC0B-9836-40FE-BB6A-");
}

void TDBSMigration::Migrate_48_MARIA_304X(TSql& q) {
  AddManuf(q, ManufRezonans, "Rezonans");
  AddProt(q, ProtMaria304x, "MARIA-304x");
  AddRDev(q, ModelMaria304x, ManufRezonans, "Maria-304x", 1, 0, 0, 0, 32);
  AddDevProt(q, "18729D37-2F51-4E87-8167-8605DFE63A97", ModelMaria304x, ProtMaria304x);
  // Same interfaces as step 43 in the other order, so the rows come out in a different order but
  // with the same kinds.
  AddIntfProtRelations(q, ProtMaria304x, {IntfCOM, IntfEthernet}, "DF7F767D-FCFB-4A25-B3FD-");
}

void TDBSMigration::Migrate_49_ICS_6AW(TSql& q) {
  AddProt(q, ProtICSWiFi, "ICS-WIFI");
  AddRDev(q, Model6AW, ManufICS, "6AW", 0, 0, 0, 1, 32);
  AddDevProt(q, "1DBD9B41-098F-4DE7-A3B7-692E13FEE313", Model6AW, ProtICSWiFi);
  AddIntfProtRelations(q, ProtICSWiFi, {IntfEthernet}, "A214817E-B531-4599-9A5B-");
}

// Besides the printer, rewrites cp_id on every adev row: the where pair is bare on both sides, so
// its condition compares 1 with 1 and holds for each row.
void TDBSMigration::Migrate_50_XPrinter(TSql& q) {
  AddManuf(q, ManufXPrinter, "XPrinter");
  AddProt(q, ProtXPrinter, "XPrinter");
  AddRDev(q, ModelXPQ260, ManufXPrinter, "XP-Q260", 0, 1, 0, 0, 48);
  AddDevProt(q, "340395DE-D157-4FEC-BB07-33251F9A534E", ModelXPQ260, ProtXPrinter);
  AddIntfProtRelations(q, ProtXPrinter, {IntfEthernet, IntfCOM}, "7771A274-2978-4A3A-8C04-");
  // Every device, the placeholder included, gets this code-page identifier.
  q.push_back(TDBS::SQL_Update("adev", {TDBS::FV("cp_id", "cp1251 (Cyrillic)")}, {TDBS::FV("1", "1", false)}));
}

// A fiscal model (1, 0, 0) related to the Web interface.
void TDBSMigration::Migrate_51_EReceipt(TSql& q) {
  AddManuf(q, ManufSFS, "SFS");
  AddProt(q, ProtDemo, "Demo");
  AddRDev(q, ModelEReceipt, ManufSFS, "E-Receipt", 1, 0, 0, 0, 32);
  AddDevProt(q, "26BD5EEC-996B-43D8-B0C5-5D64A9FA522F", ModelEReceipt, ProtDemo);
  AddIntfProtRelations(q, ProtDemo, {IntfWeb}, "DE69E600-7EF1-41F4-8CEE-");
}

// The manufacturer is written under the ManufTactilion rid with the name "SmartPeak"; step 54
// writes the same rid again with another name.
void TDBSMigration::Migrate_52_SmartPeak(TSql& q) {
  AddManuf(q, ManufTactilion, "SmartPeak");
  AddProt(q, ProtBasewin, "Basewin");
  AddRDev(q, ModelP2000L, ManufTactilion, "P2000L", 0, 1, 0, 0, 32);
  AddDevProt(q, "DFD36473-60F9-40FC-B5E1-24678169DD63", ModelP2000L, ProtBasewin);
  AddIntfProtRelations(q, ProtBasewin, {IntfInternal}, "1B390DD4-F00B-4F7A-9ED3-");
}

void TDBSMigration::Migrate_53_Digi_DS(TSql& q) {
  AddManuf(q, ManufDIGI, "DIGI");
  AddProt(q, ProtDIGI, "DIGI");
  AddRDev(q, ModelDS788, ManufDIGI, "DS-788", 0, 0, 0, 1, 32);
  AddDevProt(q, "6A4DB234-1F03-4094-9691-D5C7A09B5542", ModelDS788, ProtDIGI);
  AddIntfProtRelations(q, ProtDIGI, {IntfCOM}, "9D2F1549-4206-40D2-8A90-");
}

// Only rewrites the name of the row from step 52; its status stays 1.
void TDBSMigration::Migrate_54_Tactilion(TSql& q) { AddManuf(q, ManufTactilion, "Tactilion"); }

void TDBSMigration::Migrate_55_SunmiT1mini80Cut(TSql& q) {
  AddRDev(q, ModelSunmiT1mini80, ManufSunmi, "Sunmi T1mini (80mm)", 0, 1, 0, 0, 48);
  AddDevProt(q, "DE2D0423-ED79-4EA6-BB45-60129FBEFAE1", ModelSunmiT1mini80, ProtSunmiAIDL);
}

// Writes the Ingenico manufacturer row again with the values from step 46.
void TDBSMigration::Migrate_56_Move_2500(TSql& q) {
  AddManuf(q, ManufIngenico, "Ingenico");
  AddProt(q, ProtMove2xxx, "Move/2xxx");
  AddRDev(q, ModelMove2500, ManufIngenico, "Move/2500", 0, 0, 1, 0, 32);
  AddDevProt(q, "904E421E-A906-4146-B0B6-5E3441869C6E", ModelMove2500, ProtMove2xxx);
  AddIntfProtRelations(q, ProtMove2xxx, {IntfEthernet}, "0A70A4AF-9DED-450A-A77B-");
}

// One row per packet that may move money, keyed by the packet's identity
// (storage/Journal.h); its rows are cleaned by age like the log's.
void TDBSMigration::Migrate_57_TaskJournal(TSql& q) {
  // ident is the primary key, so one row per packet identity; the NOT NULL columns must be given
  // on every insert.
  q.push_back(Table("journal", "ident text PRIMARY KEY, device text NOT NULL, task text NOT NULL, "
                               "state integer NOT NULL, pid integer, received text NOT NULL, started text, "
                               "answered text, res integer, answer text"));
}

// What a driver noted of a task before its document left (the number the
// document carries), so that the device can be asked about it later. Rows
// started before this step have none (NULL): nothing is known of them.
void TDBSMigration::Migrate_58_JournalNote(TSql& q) { q.push_back("ALTER TABLE journal ADD COLUMN note text"); }

// Appends the statements of schema step N to q without running them; the caller owns execution and
// transactions.
void TDBSMigration::Step(int N, TSql& q) {
  using TStepFn = void (*)(TSql&);
  // Entry i is step CFirstStep + i, so the order of the table is the step order; inserting or
  // dropping an entry shifts every later step.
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
      Migrate_57_TaskJournal,         // 57
      Migrate_58_JournalNote,         // 58
  };
  // Fails the build when the table length and the step range disagree, for example when a step is
  // added to one but not to the other.
  static_assert(std::size(CSteps) == CLastStep - CFirstStep + 1);
  // Numbers below the first or above the last step throw before the table is indexed: Step(16, q)
  // or Step(59, q) raises out_of_range.
  if (N < CFirstStep || N > CLastStep) throw std::out_of_range("no schema step " + std::to_string(N));
  // With the comment on the first entry, Step(17, q) calls CreateDB and Step(58, q) calls
  // Migrate_58_JournalNote.
  CSteps[N - CFirstStep](q);
}

}  // namespace tavrix
