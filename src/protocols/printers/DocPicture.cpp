/*
 * Lays out a document's text lines as a picture on a canvas made by the installed factory. The
 * factory is stored under a mutex; DrawDocPicture copies it, then runs creation, layout and
 * Picture synchronously on the main thread. FillDocBitMap works in two passes: the first only
 * measures, resizes the canvas, and the second draws.
 */
#include "protocols/printers/DocPicture.h"

#include <algorithm>
#include <mutex>

#include "platform/UIBridge.h"

namespace tavrix {

namespace {

std::mutex GFactoryLock;
TDocCanvasFactory GFactory;

size_t CharCount(const std::string& AText) {
  size_t n = 0;
  // Counts UTF-8 code points by skipping continuation bytes, so "é" (two bytes) counts as 1.
  for (unsigned char c : AText) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// 2 / H in integer division: height 1 gives 2 blanks, 2 gives 1, and 3 or more gives none.
std::string TDocBitmap::Padding(int AH) { return std::string(static_cast<size_t>(2 / std::max(AH, 1)), ' '); }

void TDocBitmap::FillDocBitMap(TDocCanvas& ACanvas, const TPrnCmdList& ACmds, int ACopyCount) {
  // A document with no text keeps this 10 x 10 page, cleared to white.
  ACanvas.Resize(CEmptySize, CEmptySize);
  bool measured = false;
  for (;;) {
    ACanvas.Clear();
    int y = 0;
    size_t longest = 0;
    std::string longestText;
    int longestFont = CBaseFontSize;
    bool any = false;
    for (int copy = 0; copy < ACopyCount; ++copy)
      for (const TPrnCmd& c : ACmds) {
        if (c.CmdType != TPrnCmd::Text) continue;
        any = true;
        const int font = CBaseFontSize * c.FStyle.H;
        ACanvas.SetFontSize(font);
        // The line advances by at least the font size, even when the painter measures "8" smaller.
        const int lineHeight = std::max(ACanvas.TextHeight("8"), font);
        const std::string pad = Padding(c.FStyle.H);
        const std::string text = pad + c.Txt + pad;
        if (measured) ACanvas.DrawText(0, y, ACanvas.Width(), lineHeight, text);
        y += lineHeight;
        // Strictly longer wins, so of equal character counts the first line sets the width.
        if (const size_t n = CharCount(text); n > longest) {
          longest = n;
          longestText = text;
          longestFont = font;
        }
      }
    if (measured || !any) return;
    ACanvas.SetFontSize(longestFont);
    // The width of the longest line in its own font, the height is the sum of line heights, and
    // both are at least 1.
    ACanvas.Resize(std::max(ACanvas.TextWidth(longestText), 1), std::max(y, 1));
    measured = true;
  }
}

void SetDocCanvasFactory(TDocCanvasFactory AFactory) {
  std::lock_guard g(GFactoryLock);
  GFactory = std::move(AFactory);
}

std::optional<TDocPicture> DrawDocPicture(const TPrnCmdList& ACmds, int ACopyCount, std::string& AWhyNot) {
  TDocCanvasFactory factory;
  {
    std::lock_guard g(GFactoryLock);
    // Copied under the lock, so a new factory may be installed while this one draws.
    factory = GFactory;
  }
  if (!factory) {
    AWhyNot = "this program has no painter";
    return std::nullopt;
  }
  std::optional<TDocPicture> out;
  // The painter and its fonts belong to the main thread.
  UIBridge()->RunOnMainThreadSync([&] {
    std::unique_ptr<TDocCanvas> canvas = factory(AWhyNot);
    // A factory that gives no canvas leaves out empty, with AWhyNot as the factory set it.
    if (!canvas) return;
    TDocBitmap::FillDocBitMap(*canvas, ACmds, ACopyCount);
    out = canvas->Picture();
  });
  return out;
}

}  // namespace tavrix
