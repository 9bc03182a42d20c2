// The steps of a fiscal receipt a driver gives the base (TDevProt::RunReceipt).
// The receipt was checked before the line opened (TaskFIS_CheckReceipt);
// the base runs prepare, open, body and close, and whatever fails after the
// receipt may have opened, the device's annul runs under the cancel shield:
// the first error is answered (a cancel stays 432, a device error its own
// 430, anything else 430 with its text), an annul that fails is logged.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrix {

struct TReceiptSteps {
  // What a device holds after the receipt's commands.
  struct TOpenReceipt {
    // The answer when nothing else failed (the receipt was not printed).
    std::string Text;
    // False: no command ends this receipt (the operator must); Text is the
    // answer even after another error, and no annul is sent.
    bool Annullable = true;
  };

  // Before the receipt can open (status, cashier): a failure leaves nothing
  // to annul and is answered as it is.
  std::function<void()> Prepare;
  // The receipt's own commands; the first of Open may open it even when its
  // answer is lost.
  std::function<void()> Open;
  std::function<void()> Body;
  std::function<void()> Close;
  // Asked after the receipt's commands, whatever they did: whether the
  // device still holds the receipt open. Not given: the receipt is annulled
  // on any failure and never after a success.
  std::function<std::optional<TOpenReceipt>()> StillOpen;
  // When StillOpen fails after another error: true annuls blind, false
  // leaves it (the failure is logged as the annul's).
  bool AnnulWhenUnknown = false;
  std::function<void()> Annul;
};

}  // namespace tavrix
