// Named colours of stored layouts, resolved against the running palette.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace window {

// "clTeal", "clOlive", "clBtnFace", "clWindowText", ...: fixed colours by value, system colours
// from the palette. An unknown name gives an invalid colour.
QColor NamedColor(const QString& name, const QPalette& palette);

}  // namespace window
