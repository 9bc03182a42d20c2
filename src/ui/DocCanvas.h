// The screen printer's painter: the GUI toolkit's painter on an image, in
// the printer's monospaced font ("Courier New", or the system's metric
// equivalent), black on white.
#pragma once

#include <QFont>
#include <QImage>

#include <memory>
#include <string>

#include "protocols/printers/DocPicture.h"

namespace tavrix {

class TQtDocCanvas : public TDocCanvas {
 public:
  static constexpr const char* CFontFamily = "Courier New";

  TQtDocCanvas();
  void SetFontSize(int APoints) override;
  int TextWidth(const std::string& AText) override;
  int TextHeight(const std::string& AText) override;
  int Width() const override { return FImage.width(); }
  void Resize(int AWidth, int AHeight) override;
  void Clear() override;
  void DrawText(int AX, int AY, int AWidth, int AHeight, const std::string& AText) override;
  TDocPicture Picture() const override;

  const QImage& Image() const { return FImage; }
  static QImage ToImage(const TDocPicture& APicture);

 private:
  QImage FImage;
  QFont FFont;
};

// A painter on the main thread of this process; without a GUI application
// one is made on the offscreen platform (a task without a display). Null,
// with the reason, when the process runs the toolkit without its GUI part.
std::unique_ptr<TDocCanvas> NewQtDocCanvas(std::string& AWhyNot);
// Ends the application NewQtDocCanvas made, if it made one (main thread).
void EndQtDocCanvas();

}  // namespace tavrix
