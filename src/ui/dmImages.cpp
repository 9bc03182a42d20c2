/*
 * Paints one icon per image name as a coloured rounded square with a short white mark, and keeps
 * them in a single shared instance created on first use. Names() and the constructor's looks table
 * are parallel lists: entry i of one gives the icon for entry i of the other. Lookups go either by
 * name through Names() or by tool-bar position through ToolbarOrder(), which yields a name and
 * then takes the same path. The constructor also sets the icon theme that Qt falls back on, and
 * GetImageNameByIfClass maps an interface class to one of these names.
 */
#include "ui/dmImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavrix {

namespace {

// Simple drawn icons: a coloured rounded tile with a short mark on it.
QIcon Draw(const QColor& AColor, const QString& AMark) {
  QPixmap p(48, 48);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(AColor);
  g.setPen(Qt::NoPen);
  g.drawRoundedRect(QRectF(3, 3, 42, 42), 9, 9);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setBold(true);
  // Marks longer than two characters get a smaller font so they fit the tile: "FIS" is drawn at 13
  // px, "OK" or "+" at 20 px.
  f.setPixelSize(AMark.size() > 2 ? 13 : 20);
  g.setFont(f);
  g.drawText(p.rect(), Qt::AlignCenter, AMark);
  return QIcon(p);
}

}  // namespace

const QStringList& Tdm_Images::Names() {
  static const QStringList n = {"imgFIS",   "receipt_green", "imgDOC",   "imgUSB",     "imgLAN",    "imgBT",
                                "imgCOM",   "imgPlus",       "idelete",  "log",        "iok",       "save",
                                "Cancel",   "send_db",       "settings", "imgPAY",     "imgAPI",    "imgQuest",
                                "imgWEB",   "imgScale",      "extraTools", "imgPayType"};
  return n;
}

const QStringList& Tdm_Images::ToolbarOrder() {
  static const QStringList o = {"imgPlus", "idelete", "log",    "iok",    "save",      "Cancel",     "receipt_green",
                                "send_db", "settings", "imgDOC", "imgPAY", "imgScale", "extraTools", "imgPayType"};
  return o;
}

Tdm_Images::Tdm_Images() {
  const struct {
    const char* Color;
    const char* Mark;
  } looks[] = {
      {"#2e7d32", "FIS"}, {"#43a047", "RC"}, {"#1565c0", "DOC"}, {"#6a1b9a", "USB"}, {"#00838f", "LAN"},
      {"#1e88e5", "BT"},  {"#5d4037", "COM"}, {"#2e7d32", "+"},  {"#c62828", "x"},   {"#455a64", "LOG"},
      {"#2e7d32", "OK"},  {"#1565c0", "SV"}, {"#b71c1c", "X"},  {"#ef6c00", "DB"},  {"#546e7a", "SET"},
      {"#8e24aa", "PAY"}, {"#00695c", "API"}, {"#9e9e9e", "?"},  {"#0277bd", "WEB"}, {"#795548", "KG"},
      {"#f9a825", "EXT"}, {"#6d4c41", "PT"},
  };
  // FIcons is filled in the order of looks, so looks must stay aligned with Names(). Both hold 22
  // entries now, and an entry added to one list alone shifts every icon after it.
  for (const auto& l : looks) FIcons.push_back(Draw(QColor(l.Color), l.Mark));
  // Without a desktop (a bare X server) Qt knows no icon theme beyond
  // "hicolor", which holds no action icons; the system's "default" theme
  // (the one the distribution chose) is then looked in before our pictures.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor") QIcon::setFallbackThemeName("default");
}

Tdm_Images& Tdm_Images::Instance() {
  // A function-local static is built once, on the first call, and the language makes that first
  // construction thread-safe.
  static Tdm_Images images;
  return images;
}

QIcon Tdm_Images::Image(const QString& AName) const {
  const int i = Names().indexOf(AName);
  // An unknown name gives an empty QIcon rather than an error.
  return i >= 0 ? FIcons[i] : QIcon();
}

QIcon Tdm_Images::ByIndex(int AToolbarIndex) const {
  // An index outside ToolbarOrder gives an empty icon. For example, index 0 is "imgPlus", which is
  // position 7 in Names().
  if (AToolbarIndex < 0 || AToolbarIndex >= ToolbarOrder().size()) return {};
  return Image(ToolbarOrder()[AToolbarIndex]);
}

QString Tdm_Images::GetImageNameByIfClass(TIfClass AClass) {
  switch (AClass) {
    case TIfClass::USB: return "imgUSB";
    case TIfClass::ETH: return "imgLAN";
    case TIfClass::BT: return "imgBT";
    case TIfClass::INT: return "imgAPI";
    case TIfClass::WEB: return "imgWEB";
    // COM and SER share the serial-port picture; any class not listed gets the question-mark icon.
    case TIfClass::COM:
    case TIfClass::SER: return "imgCOM";
    default: return "imgQuest";
  }
}

}  // namespace tavrix
