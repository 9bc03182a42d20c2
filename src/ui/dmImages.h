// The images every window shares, by name and by tool-bar index.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include "storage/ADevInfo.h"

namespace tavrix {

class Tdm_Images {
 public:
  static Tdm_Images& Instance();
  // The names, in image-list order; tool bars use indices into CToolbarOrder.
  static const QStringList& Names();
  static const QStringList& ToolbarOrder();
  QIcon Image(const QString& AName) const;
  QIcon ByIndex(int AToolbarIndex) const;
  static QString GetImageNameByIfClass(TIfClass AClass);

 private:
  Tdm_Images();
  QList<QIcon> FIcons;
};

}  // namespace tavrix
