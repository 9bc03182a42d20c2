// The fixed identifiers of the device catalog. The schema steps write these
// rows, drivers register under the protocol identifiers, and attached devices
// store them: a value here never changes once released, or saved devices stop
// resolving. Add a constant when a step adds a row.
#pragma once

namespace tavrix::catalog {

// ---- protocols (prot.rid; the key a driver registers under)
inline constexpr const char* ProtGeraHTTP = "5356B928-F240-437B-975F-7CBF163611E0";
// A device still storing this identifier would fail the prot join in LoadADev and would not be
// returned by it.
inline constexpr const char* ProtGeraRS232 = "BC80D738-FF13-4B0A-B926-D11AF8D31A1E";  // deleted by step 28
// adev.prot_id stores these values and LoadADev joins on them exactly, so a changed value here
// hides every saved device using it.
inline constexpr const char* ProtMiniTxxFpxx = "7F51DB62-9A6E-4BD3-B324-B9A3E062C1CA";
inline constexpr const char* ProtEpsonEscPos = "FB65CAD2-4836-4775-92DB-98616D2EFC6F";
inline constexpr const char* ProtGandelarOKIntent = "FE4FA379-F21A-45DC-8F53-2C3F70F3A64A";
inline constexpr const char* ProtBBVWeb = "85A94836-3795-405A-9AE4-83024EE18033";
inline constexpr const char* ProtPineLabsWeb = "B9105732-68C6-4BBC-A163-557EB36407C0";
inline constexpr const char* ProtSunmiAIDL = "F01CDB59-B5D5-478F-AC16-0DE2B4C54101";
inline constexpr const char* ProtImage = "61AF2475-E0D2-498D-B5A8-838FF980757D";
inline constexpr const char* ProtCASRS232 = "0DD70957-CDAA-4977-AAE3-9133667EAEB4";
inline constexpr const char* ProtSmartPayIntent = "9192711E-C87F-429C-9972-FBEB531CB613";
inline constexpr const char* ProtVagarRS232 = "E83BB73B-7133-4570-9C64-7D001E8D1CF8";
inline constexpr const char* ProtPromPryladRS232 = "A009D750-3F6A-4DAC-BEF4-AEE4A9EDFA15";
inline constexpr const char* ProtSunmiAIDLTavLibs = "19442E30-347E-41ED-ABAA-8E9287C27C9D";
inline constexpr const char* ProtPOSsvcWebSockets = "D7C5EA91-AD3D-4E5D-AFFD-EBCD89FA9B6B";
// The quoted list stays part of the comment; only the identifier is the key.
inline constexpr const char* ProtExcellioFP = "85CC866D-DDA9-4D46-8C1E-C1D2F2C7A1A9";  // "FP,LP,FPU,FPP,FDK"
inline constexpr const char* ProtXXNT = "A57CF090-9EAE-4401-90C9-DD73E1A76765";
inline constexpr const char* ProtPrivat = "88A6FA9C-B133-4266-B599-DC1FF531B5D6";
inline constexpr const char* ProtICSFP = "596C81D5-EAC4-47C4-93AF-81BA36618C1D";
inline constexpr const char* ProtMaria304x = "891BD73F-3EF4-480C-A429-3B60BB562151";
inline constexpr const char* ProtICSWiFi = "83695292-DDE8-458B-86F8-727EE9DD2B36";
inline constexpr const char* ProtXPrinter = "17C674C4-0126-497C-9E0E-E489082BF9FB";
inline constexpr const char* ProtDemo = "E334AB99-3CDC-40CC-96E1-62927CA81F31";  // the e-receipt protocol
inline constexpr const char* ProtBasewin = "10FBB195-AFAB-4EA3-8099-DB7CF4D1DF9C";
inline constexpr const char* ProtDIGI = "30E7985A-09EA-40BE-9172-2839F4E20359";
inline constexpr const char* ProtMove2xxx = "DF4F36A8-C02C-4BE4-9473-C621209336CD";

// ---- manufacturers (manuf.rid)
inline constexpr const char* ManufGera = "7FB647FB-8B11-4008-8007-28ABC8682CAC";
// Joined as adev.man_id = manuf.rid in LoadADev; a manufacturer row that is missing drops its
// devices from that result.
inline constexpr const char* ManufUnisystem = "051B67EA-497C-458E-8CE9-456E91AE5CA5";
inline constexpr const char* ManufEpson = "C78155F9-A215-460B-B4D3-8F2BA7D35C4D";
inline constexpr const char* ManufGandelar = "F15CF7E0-B304-486A-9B98-88B2D7AEBB95";
inline constexpr const char* ManufBBV = "A7F2CF48-E334-4153-AB5F-68A89EE2FDD4";
inline constexpr const char* ManufPineLabs = "CCFD3BF2-2CD1-4AA1-84AE-64C86344278F";
inline constexpr const char* ManufSunmi = "9D15004D-7E92-401E-A91B-46AF2F7E38A7";
inline constexpr const char* ManufDesktop = "663E25CE-EC35-44EF-859C-B379A8530BC4";
inline constexpr const char* ManufCAS = "EDBDCC0E-494C-4D00-A4A0-D66B73094EF4";
inline constexpr const char* ManufSmartPay = "0667DCE9-59B4-4B05-AD09-334F9F4D95A3";
inline constexpr const char* ManufVagar = "33A0FB2D-F7E4-410D-9C4A-00365EF12B0A";
inline constexpr const char* ManufPromPrylad = "D63E1637-F4AA-4C6B-8109-19940891F1FA";
inline constexpr const char* ManufPrivatBank = "27ED4436-B0FA-4FBD-A690-00E25B9489BE";
inline constexpr const char* ManufExcellio = "DAF82E01-488B-4E7B-B217-DF17B5A607F9";
inline constexpr const char* ManufICS = "E674B0FB-274F-46C3-BE2C-32030274D3CC";
inline constexpr const char* ManufIngenico = "76131722-41D9-4A26-97B9-D7859E370777";
inline constexpr const char* ManufRezonans = "DE56BB9C-4E35-416C-A555-1748DF0490D8";
inline constexpr const char* ManufXPrinter = "8862C69A-F3F2-4856-A99A-C9DF64F8525F";
inline constexpr const char* ManufSFS = "983D46F3-B0A5-48AD-A540-33627A3B2585";
// The identifier stays fixed while the name changes; ManName is read from manuf.name through the
// join, so saved devices show the new name.
inline constexpr const char* ManufTactilion = "0BE81F50-6DC5-4036-819C-316C64D12CF1";  // "SmartPeak" until step 54
inline constexpr const char* ManufDIGI = "C0F923CA-D9AE-436F-B0CC-15F74F3606C5";

// ---- models (rdev.rid)
inline constexpr const char* ModelGeraMGN707TS = "7FA11F26-5713-46AD-8E65-2A51406C6328";
// Besides the LoadADev join, LoadDevProperties reads the capability flags and fonts by this rid
// and requires exactly one matching rdev row.
inline constexpr const char* ModelMiniFP54 = "534D1A8E-4497-43D2-B136-05B116BBC898";
inline constexpr const char* ModelEpsonEscPos = "0B6F92A1-9234-48B3-96F8-6BD91E324EBE";
inline constexpr const char* ModelGandelarOK = "C83E756C-BB47-449D-9E1D-35A0F2B99E88";
inline constexpr const char* ModelBBVCloud = "E010BBDE-2A0C-42A0-8B37-0CFED514BCE5";
inline constexpr const char* ModelPineLabsCloud = "A62221FA-3128-4780-90A3-D818BF5D8784";
inline constexpr const char* ModelSunmiV1s = "8931FC23-15EB-40EE-B4F3-2906FEA28762";
inline constexpr const char* ModelSunmiT1mini = "DD8917A8-3595-46AC-8A87-E8A7267F1E3E";
inline constexpr const char* ModelScreen = "CEFFC0F0-7C61-426F-A15B-66D3D3FDBE90";
inline constexpr const char* ModelSW2 = "E3A98CF8-30AF-47A9-8CC9-E9775F6F3CB9";
inline constexpr const char* ModelSmartPay = "B86E488E-FCA6-42B8-8AE5-2AC1E17D02CD";
inline constexpr const char* ModelVPLN = "9AAEDE08-85DD-4699-9808-EAABA742113A";
inline constexpr const char* ModelVTA60 = "09703554-95E4-4983-955D-75F7D8F88D8D";
inline constexpr const char* ModelSW5 = "1C286D22-B73D-4A8E-97A1-10619CE37529";
inline constexpr const char* ModelPR2 = "E1A3E27F-E9AF-446C-A68B-73ADBAF0D6EE";
inline constexpr const char* ModelSW10 = "38FA1A09-5ACA-4D0D-9A3E-2CD6FBE79ABE";
inline constexpr const char* ModelSunmiS2 = "EDCACA7F-BE17-4A22-A931-D08720B388E3";
inline constexpr const char* ModelPrivat = "00166BE5-9706-453B-B68B-55E3DBC77363";
inline constexpr const char* ModelFP280 = "9A54AA16-BAF4-4F88-A446-CD5DAFC248EA";
inline constexpr const char* Model15NT = "6815EA2D-D640-41D9-A4E0-C8E1E79B17A4";
inline constexpr const char* ModelICT220 = "10AA7981-4B02-47AB-8EE5-B08D69BBCD87";
inline constexpr const char* ModelE07 = "831FE81D-FCB4-4CF0-B4AD-250FD410B88B";
inline constexpr const char* ModelMaria304x = "0A407B2F-96DA-4238-89F1-6D16223CCE37";
inline constexpr const char* Model6AW = "E48D28BD-30D1-4CB8-B444-EB8F39F8DA2E";
inline constexpr const char* ModelXPQ260 = "82BE67F2-85E1-4245-B5A4-509873EE0B19";
// A model identifier is independent of the protocol identifiers above; each table has its own
// constants.
inline constexpr const char* ModelEReceipt = "5D4E5A1E-EF3E-40E8-AA58-CBE3B6F28A01";
inline constexpr const char* ModelP2000L = "01A6C39F-FF81-46C8-AFDB-1918EEBC69FC";
inline constexpr const char* ModelDS788 = "A2E098C0-5022-437C-B4FA-85617C4339A7";
inline constexpr const char* ModelSunmiT1mini80 = "5F034E80-8808-4D4F-87AD-0180065A6AD7";
inline constexpr const char* ModelMove2500 = "377F47D3-D1CC-4FC0-8B9A-1D93BD73D73F";

// ---- interfaces (intf.rid; the attached device's interface class follows from these)
inline constexpr const char* IntfUSB = "0941C5CB-1206-4CE6-85E7-80D126F71D56";
// IfClassOf maps each of these seven to a TIfClass, ignoring case. A new interface constant needs
// an entry in its table there, or devices on it get UNKNOWN.
inline constexpr const char* IntfBluetooth = "E700B446-105F-4E6B-978C-90189C44C78D";
inline constexpr const char* IntfEthernet = "7A7AE711-DB1A-4D7B-902F-B8DAF6DE3967";
inline constexpr const char* IntfInternal = "F9DFE6AD-5BF5-49E7-BD74-5071F69B152D";
inline constexpr const char* IntfWeb = "F44F2380-F48E-418B-949C-C97B8767FB89";
inline constexpr const char* IntfCOM = "BAF6DB3B-9E3F-4796-AFEA-9CFDFF81B46C";
inline constexpr const char* IntfSerial = "B99EB891-05C1-4073-9C9A-B057CBFC3131";

// ---- code pages (cpages.rid), named after their number
inline constexpr const char* CPage437 = "D41524BF-F160-4D31-A549-4BE5086D2626";
// cp_id is not part of the LoadADev join, so a code page row missing from cpages does not hide a
// device; the identifier is simply stored.
inline constexpr const char* CPage850 = "7D770647-B555-47FF-B975-4118C40BA49A";
inline constexpr const char* CPage860 = "439C5697-45D7-43D9-B7E6-8F9192D68C21";
inline constexpr const char* CPage863 = "21A78B01-2305-4766-AE5E-913B172DAC8E";
inline constexpr const char* CPage865 = "DB4C6D63-D579-4774-BB10-5522749AD9F4";
inline constexpr const char* CPage1252 = "5F92BEB2-FC40-4B38-9692-A6870839291E";
inline constexpr const char* CPage866 = "614438EC-171D-4139-8048-34EB417BD89E";
inline constexpr const char* CPage852 = "D07EA506-E761-4ECE-B484-985BD361D27D";
inline constexpr const char* CPage858 = "51DA0AE6-274A-472F-9D3F-1847FD4392EE";
inline constexpr const char* CPage862 = "42C8B77B-C552-48C8-8D29-453D10327CE8";
inline constexpr const char* CPage864 = "58F13F0F-E063-437B-A7C7-C2CFA59969C7";
inline constexpr const char* CPage1253 = "F1BC8C00-6D05-46FC-A8AB-A1AC4DC0A551";
inline constexpr const char* CPage1254 = "E650E286-1A3D-405E-85FD-C653CC775B93";
inline constexpr const char* CPage1257 = "BE411FA7-D17C-49C5-BA08-F5693920E05D";
inline constexpr const char* CPage1251 = "FE03767C-D95D-4CEF-B525-BB59C0CD43E9";
inline constexpr const char* CPage737 = "5397890D-DDAC-4D96-B75D-35A378AB8552";
inline constexpr const char* CPage775 = "EAC6CF4C-F4D9-4A62-BE39-52B8EE69E068";
inline constexpr const char* CPage1255 = "665C9A3C-F1BA-4780-B67C-8A7A52EE2F1D";
inline constexpr const char* CPage855 = "2DA735EB-9931-4561-A6FA-B24C8992CA21";
inline constexpr const char* CPage857 = "D20CEF71-BF77-48AF-A227-16FCB0748ABE";
inline constexpr const char* CPage928 = "B1C88771-91AC-4DF7-B6CD-43F6A2BBB7A7";
inline constexpr const char* CPage1256 = "5C85F1FA-3A4F-4D92-A7F1-EA2D532FFAC6";
inline constexpr const char* CPage1258 = "244B2BF8-274D-43C6-BD7D-4395E246F60B";

// ---- the support address step 17 writes into setup
inline constexpr const char* DefaultSupMail = "support@tavrix.example";

}  // namespace tavrix::catalog
