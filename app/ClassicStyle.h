#pragma once
// The window's look. The classic style draws group frames as an etched line on the window's grey,
// as the labels inside them expect; other styles tint a frame's inside. Set before the window is
// made: by the program, and by everything that measures or pictures the window, so that they see
// the look the user sees.
#include <QApplication>
#include <QString>

inline void useClassicStyle() { QApplication::setStyle(QStringLiteral("Windows")); }
