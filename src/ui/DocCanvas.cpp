/*
 * Draws receipt text with the Qt painter onto an RGB32 QImage and hands the result out as a
 * TDocPicture of 32-bit pixels. The constructor sets up the font, and SetFontSize changes its size
 * later. The measuring and drawing calls each open a painter on the current image, so they measure
 * and draw with the same metrics. Resize replaces the image, and Clear must run before drawing on
 * it. NewQtDocCanvas creates an offscreen QGuiApplication when the process has no Qt application
 * yet, and EndQtDocCanvas deletes that application again.
 */
#include "ui/DocCanvas.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace tavrix {

TQtDocCanvas::TQtDocCanvas() : FImage(TDocBitmap::CEmptySize, TDocBitmap::CEmptySize, QImage::Format_RGB32) {
  FFont.setFamily(CFontFamily);
  // Where the family is missing, a monospaced one stands in: the columns
  // of a receipt must stay under each other.
  FFont.setStyleHint(QFont::TypeWriter);
  FFont.setFixedPitch(true);
  FFont.setPointSize(TDocBitmap::CBaseFontSize);
}

// A zero or negative size becomes 1 point, so the font always keeps a valid size.
void TQtDocCanvas::SetFontSize(int APoints) { FFont.setPointSize(APoints > 0 ? APoints : 1); }

int TQtDocCanvas::TextWidth(const std::string& AText) {
  // Measured on the image itself, so its resolution counts.
  QPainter p(&FImage);
  p.setFont(FFont);
  return static_cast<int>(std::lround(p.fontMetrics().horizontalAdvance(QString::fromStdString(AText))));
}

int TQtDocCanvas::TextHeight(const std::string&) {
  QPainter p(&FImage);
  p.setFont(FFont);
  return p.fontMetrics().height();
}

void TQtDocCanvas::Resize(int AWidth, int AHeight) {
  // The old pixels are not kept, and the new image stays unfilled until Clear. A zero or negative
  // side becomes 1, so Resize(0, 300) gives a 1x300 image.
  FImage = QImage(AWidth > 0 ? AWidth : 1, AHeight > 0 ? AHeight : 1, QImage::Format_RGB32);
}

void TQtDocCanvas::Clear() { FImage.fill(Qt::white); }

void TQtDocCanvas::DrawText(int AX, int AY, int AWidth, int AHeight, const std::string& AText) {
  QPainter p(&FImage);
  p.setFont(FFont);
  p.setPen(Qt::black);
  p.setOpacity(1.0);
  p.drawText(QRect(AX, AY, AWidth, AHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
             QString::fromStdString(AText));
}

TDocPicture TQtDocCanvas::Picture() const {
  TDocPicture out;
  // In RGB32 every row is Width*4 bytes. A 384x10 image therefore fills 3840 pixels, copied row by
  // row from constScanLine.
  const QImage img = FImage.convertToFormat(QImage::Format_RGB32);
  out.Width = img.width();
  out.Height = img.height();
  out.Pixels.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height));
  for (int y = 0; y < out.Height; ++y)
    std::memcpy(out.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.Width), img.constScanLine(y),
                static_cast<size_t>(out.Width) * 4);
  return out;
}

QImage TQtDocCanvas::ToImage(const TDocPicture& APicture) {
  // APicture.Pixels must hold Width*Height values in the same row layout that Picture produces.
  QImage img(APicture.Width, APicture.Height, QImage::Format_RGB32);
  for (int y = 0; y < APicture.Height; ++y)
    std::memcpy(img.scanLine(y), APicture.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(APicture.Width),
                static_cast<size_t>(APicture.Width) * 4);
  return img;
}

namespace {
// The application made for drawing alone, ended by EndQtDocCanvas.
QGuiApplication* GOwnApp = nullptr;
}  // namespace

std::unique_ptr<TDocCanvas> NewQtDocCanvas(std::string& AWhyNot) {
  if (!QCoreApplication::instance()) {
    // A task without a display: the offscreen platform draws just as well.
    static int argc = 3;
    static char arg0[] = "tavrix", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    GOwnApp = new QGuiApplication(argc, argv);
  }
  // An application that exists but is only a QCoreApplication cannot load fonts or paint text, so
  // the reason goes back through AWhyNot.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    AWhyNot = "the program runs without its window part";
    return nullptr;
  }
  return std::make_unique<TQtDocCanvas>();
}

void EndQtDocCanvas() {
  // Deleting a null pointer does nothing, so this call has no effect when NewQtDocCanvas made no
  // application.
  delete GOwnApp;
  GOwnApp = nullptr;
}

}  // namespace tavrix
