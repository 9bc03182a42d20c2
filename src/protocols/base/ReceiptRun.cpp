#include "protocols/base/ReceiptRun.h"

#include "protocols/base/DevProt.h"

namespace tavrix {

namespace {

// The answer of a receipt that failed with AFirst.
EIntException ReceiptAnswer(const EIntException& AFirst) {
  switch (AFirst.IntErr()) {
    case TIntErr::e430DevError:                       // the device said so
    case TIntErr::e432DevTransCancelWithoutWaiting:   // a cancel stays a cancel
    case TIntErr::e435ConnBroken:  // a command that never ended: the outcome is unknown
      return AFirst;
    default:
      return EIntException::CreateArg(TIntErr::e430DevError, {AFirst.what()});
  }
}

}  // namespace

void TDevProt::RunReceipt(const TReceiptSteps& S) {
  if (S.Prepare) S.Prepare();
  std::optional<EIntException> first;
  try {
    if (S.Open) S.Open();
    if (S.Body) S.Body();
    if (S.Close) S.Close();
  } catch (const EIntException& e) {
    first = e;
  } catch (const std::exception& e) {
    // nothing else is expected (every field was built before the line
    // opened), but a receipt must not stay open for it either
    first = EIntException::CreateArg(TIntErr::e430DevError, {e.what()});
  }
  if (first) ProtLog(std::string("ErrMessage: ") + first->what());

  // No receipt stays open on the device, also when the user cancelled.
  std::optional<TReceiptSteps::TOpenReceipt> open;
  {
    const TCancelShield annul(*this);
    if (!S.StillOpen) {
      if (first) open = TReceiptSteps::TOpenReceipt{};
    } else {
      try {
        open = S.StillOpen();
      } catch (const EIntException& e) {
        if (!first) throw;  // the outcome is unknown: never a success
        if (S.AnnulWhenUnknown) {
          ProtLog(std::string("StatusError: ") + e.what());
          open = TReceiptSteps::TOpenReceipt{};
        } else {
          ProtLog(std::string("AnnulError: ") + e.what());
        }
      }
    }
    if (open && !open->Annullable) throw EIntException::CreateArg(TIntErr::e430DevError, {open->Text});
    if (open) {
      ProtLog("Force annul");
      try {
        S.Annul();
      } catch (const EIntException& e) {
        if (!first) throw;
        ProtLog(std::string("AnnulError: ") + e.what());  // the first error is the one to tell
      }
    }
  }
  if (first) throw ReceiptAnswer(*first);
  // every command went through yet the receipt stayed open: it was annulled,
  // so it is no sale
  if (open) throw EIntException::CreateArg(TIntErr::e430DevError, {open->Text});
}

}  // namespace tavrix
