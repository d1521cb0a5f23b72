// SPDX-License-Identifier: MIT
// The error box where it is a QMessageBox (Qt Widgets): picture code, so that a program
// that shows none need not load Widgets.
#pragma once

#include <QtCore/QString>

namespace kvt::pictures {

// Shows `line` in a critical QMessageBox and waits for OK, when a widget application runs
// on this thread; false, showing nothing, when none does.
bool showErrorBox(const QString &line);

} // namespace kvt::pictures
