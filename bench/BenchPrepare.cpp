// Makes the benchmark's database in the XDG folders of the environment:
// devices FAST (answers at once) and SILENT (a serial line that says nothing).
#include <cstdio>

#include "storage/ADevInfo.h"
#include "storage/Box.h"
#include "storage/DBSMigrations.h"

using namespace tavrix;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_prepare SILENT-PORT-PATH\n");
    return 2;
  }
  TBox box(true);
  box.DBS().ExecSQL({"INSERT OR REPLACE INTO prot (rid,status,name) VALUES ('BENCH-FAST',1,'Fast')",
                     "INSERT OR REPLACE INTO prot (rid,status,name) VALUES ('BENCH-SILENT',1,'Silent')"},
                    true);
  const struct {
    const char* Code;
    const char* Prot;
    const char* If;
    const char* IfDet;
  } devs[] = {{"FAST", "BENCH-FAST", catalog::IntfWeb, ""}, {"SILENT", "BENCH-SILENT", catalog::IntfCOM, argv[1]}};
  for (const auto& d : devs) {
    TADevInfo a(box.DBS());
    a.SetManFromPB({{"Rezonans", catalog::ManufRezonans}}, 0);
    a.SetDevFromPB({{"Maria-304x", catalog::ModelMaria304x}}, 0);
    a.SetProtFromPB({{d.Prot, d.Prot}}, 0);
    a.SetIfFromPB({{"if", d.If}}, 0);
    a.SetCode(d.Code);
    a.SetIfDet(d.IfDet);
    if (!a.Save().empty()) return 1;
  }
  std::printf("%s\n", box.DBS().DatabasePath().c_str());
  return 0;
}
