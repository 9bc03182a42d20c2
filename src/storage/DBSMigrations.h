// The numbered schema steps that bring a database file to the program's
// version, with the device catalog they carry (its identifiers are in
// storage/Catalog.h). Each step appends its SQL texts to a list and executes
// nothing itself; TDBS runs them.
#pragma once

#include <string>
#include <vector>

#include "storage/Catalog.h"

namespace tavrix {

// Has only static members and is used without an instance. Each step function takes the caller's
// list, so several steps can be gathered into one list before TDBS runs them.
class TDBSMigration {
 public:
  // The step numbers run from CFirstStep to CLastStep, which is 42 numbers in all (58 - 17 + 1).
  static constexpr int CFirstStep = 17;
  // This is the highest step number the class knows. It matches the number in the name of the last
  // Migrate function declared below.
  static constexpr int CLastStep = 58;

  // Appends the statements of step N (17..57).
  static void Step(int N, std::vector<std::string>& ASql);

  // CreateDB takes the same kind of output list as the numbered steps. Creating a database and
  // migrating one therefore produce SQL texts for the same executor.
  static void CreateDB(std::vector<std::string>& ASql);
  static void Migrate_18(std::vector<std::string>& ASql);
  static void Migrate_19(std::vector<std::string>& ASql);
  static void Migrate_20(std::vector<std::string>& ASql);
  static void Migrate_21(std::vector<std::string>& ASql);
  // Two functions carry the number 22, one for the relations and one for filling them. The Migrate
  // functions are therefore not exactly one per number.
  static void Migrate_22_IntfProtRelations(std::vector<std::string>& ASql);
  static void Migrate_22_IntfProtRelations_Fill(std::vector<std::string>& ASql);
  static void Migrate_23_Sunmi(std::vector<std::string>& ASql);
  static void Migrate_24_PrintDesktop(std::vector<std::string>& ASql);
  static void Migrate_25_Generators(std::vector<std::string>& ASql);
  static void Migrate_26_AuthRule(std::vector<std::string>& ASql);
  static void Migrate_27_CAS(std::vector<std::string>& ASql);
  static void Migrate_28_Fixes(std::vector<std::string>& ASql);
  static void Migrate_29_AddInterfaces(std::vector<std::string>& ASql);
  static void Migrate_30_SmartPay(std::vector<std::string>& ASql);
  static void Migrate_31_AutoGenFisCodes(std::vector<std::string>& ASql);
  static void Migrate_32_Vagar(std::vector<std::string>& ASql);
  static void Migrate_33_PromPrylad(std::vector<std::string>& ASql);
  static void Migrate_34_VagarCAS(std::vector<std::string>& ASql);
  static void Migrate_35_CAS_SW_5(std::vector<std::string>& ASql);
  static void Migrate_36_CAS_PR_2(std::vector<std::string>& ASql);
  static void Migrate_37_ADEV_Settings(std::vector<std::string>& ASql);
  static void Migrate_38_CAS_SW_10(std::vector<std::string>& ASql);
  static void Migrate_39_SunmiS2(std::vector<std::string>& ASql);
  static void Migrate_40_SunmiS2Scale(std::vector<std::string>& ASql);
  static void Migrate_41_PromPryladCAS(std::vector<std::string>& ASql);
  static void Migrate_42_PrivatPOSsvc(std::vector<std::string>& ASql);
  static void Migrate_43_ExcellioFP280(std::vector<std::string>& ASql);
  static void Migrate_44_IntfSerial(std::vector<std::string>& ASql);
  static void Migrate_45_ICS_Scales(std::vector<std::string>& ASql);
  static void Migrate_46_PrivatIngenico(std::vector<std::string>& ASql);
  static void Migrate_47_ICS_EO7(std::vector<std::string>& ASql);
  static void Migrate_48_MARIA_304X(std::vector<std::string>& ASql);
  static void Migrate_49_ICS_6AW(std::vector<std::string>& ASql);
  static void Migrate_50_XPrinter(std::vector<std::string>& ASql);
  static void Migrate_51_EReceipt(std::vector<std::string>& ASql);
  static void Migrate_52_SmartPeak(std::vector<std::string>& ASql);
  static void Migrate_53_Digi_DS(std::vector<std::string>& ASql);
  static void Migrate_54_Tactilion(std::vector<std::string>& ASql);
  static void Migrate_55_SunmiT1mini80Cut(std::vector<std::string>& ASql);
  static void Migrate_56_Move_2500(std::vector<std::string>& ASql);
  static void Migrate_57_TaskJournal(std::vector<std::string>& ASql);
  // This is the last numbered step. Its number equals CLastStep.
  static void Migrate_58_JournalNote(std::vector<std::string>& ASql);
};

}  // namespace tavrix
