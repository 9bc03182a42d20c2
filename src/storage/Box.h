// The storage services one component works with: its own database
// connection, event log writer and settings reader.
#pragma once

#include <memory>

#include "storage/DBS.h"
#include "storage/Log.h"
#include "storage/Setup.h"

namespace tavrix {

class TBox {
 public:
  // AOpenDB false leaves the database closed (the executor opens it after
  // its single-instance check).
  explicit TBox(bool AOpenDB);
  ~TBox();

  TDBS& DBS() { return *mDBS; }
  TLog& Log() { return *mLog; }
  TSetup& Setup() { return *mSetup; }

 private:
  std::unique_ptr<TLog> mLog;
  std::unique_ptr<TDBS> mDBS;
  std::unique_ptr<TSetup> mSetup;
};

}  // namespace tavrix
