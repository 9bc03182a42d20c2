// Makes the benchmark's database in the XDG folders of the environment:
// devices FAST (answers at once), SILENT (a serial line that says nothing)
// and PRN (an Epson ESC/POS printer on TCP). Prints the database path, then
// the self-test document packet for PRN.
#include <cstdio>

#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"
#include "tasks/TavTasks.h"

using namespace tavrix;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_prepare SILENT-PORT-PATH PRINTER-HOST:PORT\n");
    return 2;
  }
  TBox box(true);
  box.DBS().ExecSQL({"INSERT OR REPLACE INTO prot (rid,status,name) VALUES ('BENCH-FAST',1,'Fast')",
                     "INSERT OR REPLACE INTO prot (rid,status,name) VALUES ('BENCH-SILENT',1,'Silent')"},
                    true);
  const struct {
    const char* Code;
    TStrItem Man, Model, Prot;
    const char* If;
    const char* IfDet;
    bool Printer;
  } devs[] = {
      {"FAST", {"Rezonans", catalog::ManufRezonans}, {"Maria-304x", catalog::ModelMaria304x},
       {"BENCH-FAST", "BENCH-FAST"}, catalog::IntfWeb, "", false},
      {"SILENT", {"Rezonans", catalog::ManufRezonans}, {"Maria-304x", catalog::ModelMaria304x},
       {"BENCH-SILENT", "BENCH-SILENT"}, catalog::IntfCOM, argv[1], false},
      {"PRN", {"Epson", catalog::ManufEpson}, {"Epson ESC/POS", catalog::ModelEpsonEscPos},
       {"Epson ESC/POS", catalog::ProtEpsonEscPos}, catalog::IntfEthernet, argv[2], true},
  };
  for (const auto& d : devs) {
    TADevInfo a(box.DBS());
    a.SetManFromPB({d.Man}, 0);
    a.SetDevFromPB({d.Model}, 0);
    a.SetProtFromPB({d.Prot}, 0);
    a.SetIfFromPB({{"if", d.If}}, 0);
    a.SetCode(d.Code);
    a.SetIfDet(d.IfDet);
    if (d.Printer) {
      a.SetCPageFromPB({{"cp866 (Cyrillic #2)", "cp866 (Cyrillic #2)"}}, 0);
      a.SetAFontNw(32);
    }
    if (!a.Save().empty()) return 1;
  }
  std::printf("%s\n%s\n", box.DBS().DatabasePath().c_str(), TTavTasks::CreateJSON_TestDoc("PRN").c_str());
  return 0;
}
