// A document drawn as a picture: the page of the screen printer. The layout
// (which line goes where, at which size, how large the page is) is decided
// here in plain C++ over a canvas; the canvas that really draws text lives
// in the window module (the GUI toolkit's painter on an image), which the
// program installs as the canvas factory.
//
//   y = 0 ┌────────────────────────────────┐
//         │  Left____________________      │  padding 2 blanks (height 1)
//         │ Size      2 │                  │  padding 1 blank  (height 2)
//         │  ...                           │
//         └────────────────────────────────┘  width: the line with most
//                                             characters, in its own size
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tasks/SDoc.h"

namespace tavrix {

// The finished page. Handed to whoever shows it with the waiting callback
// (BitmapDone); the receiver fills in the two fields below it.
struct TDocPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;  // 0xAARRGGBB, row after row
  // A user is looking at it: the driver keeps it up until the user ends.
  bool Shown = false;
  // Where it was saved, when it was (a task without a window).
  std::string SavedAs;
};

// What the layout needs of a painter. Sizes are in pixels, font sizes in
// points of a 96 dpi page.
class TDocCanvas {
 public:
  virtual ~TDocCanvas() = default;
  virtual void SetFontSize(int APoints) = 0;
  // Of AText in the current font, rounded.
  virtual int TextWidth(const std::string& AText) = 0;
  virtual int TextHeight(const std::string& AText) = 0;
  virtual int Width() const = 0;
  virtual void Resize(int AWidth, int AHeight) = 0;
  // White all over; black text from now on.
  virtual void Clear() = 0;
  // AText from the top left of the box, no wrapping, clipped to it.
  virtual void DrawText(int AX, int AY, int AWidth, int AHeight, const std::string& AText) = 0;
  virtual TDocPicture Picture() const = 0;
};

class TDocBitmap {
 public:
  static constexpr int CBaseFontSize = 18;
  static constexpr int CEmptySize = 10;

  // The text commands of ACmds, ACopyCount times, one line each: measured
  // on a first pass, drawn on a second at the measured size. No text at all
  // leaves the empty 10 x 10 white page.
  static void FillDocBitMap(TDocCanvas& ACanvas, const TPrnCmdList& ACmds, int ACopyCount);
  // The blanks around a line of font height AH: 2 normal, 1 double, none above.
  static std::string Padding(int AH);
};

// The painter the program uses, made on demand; without one (no window
// module, no way to draw text) AWhyNot says why.
using TDocCanvasFactory = std::function<std::unique_ptr<TDocCanvas>(std::string& AWhyNot)>;
void SetDocCanvasFactory(TDocCanvasFactory AFactory);

// Draws the page on the main thread (the painter's home); nullopt with
// AWhyNot when nothing can draw.
std::optional<TDocPicture> DrawDocPicture(const TPrnCmdList& ACmds, int ACopyCount, std::string& AWhyNot);

}  // namespace tavrix
