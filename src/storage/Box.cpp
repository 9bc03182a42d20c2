/*
 * Creates the log, the database connection and the settings reader, and hands the log the
 * database.
 */
#include "storage/Box.h"

namespace tavrix {

TBox::TBox(bool AOpenDB) {
  mLog = std::make_unique<TLog>();
  mDBS = std::make_unique<TDBS>(AOpenDB);
  mLog->SetDBS(mDBS.get());
  mSetup = std::make_unique<TSetup>(*mDBS);
}

// The explicit order lets the database go last; member order alone would destroy it before the
// log, which holds a pointer to it.
TBox::~TBox() {
  mSetup.reset();
  mLog.reset();
  mDBS.reset();
}

}  // namespace tavrix
