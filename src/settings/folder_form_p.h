// SPDX-License-Identifier: MIT
// The folder form the settings store: native separators, one trailing separator.
#pragma once

#include <QtCore/QString>

namespace kvt::settings {

// Native separators and exactly one trailing separator appended when missing. Shared by
// the exported settings class and the static layers, which must not call across the
// library's export boundary.
QString standardFolder(QString path);

} // namespace kvt::settings
