// SPDX-License-Identifier: MIT
// How many other names (hard links) a file has: a write makes a new file under one name,
// and every other name keeps the old one.
#pragma once

#include <QtCore/QString>

namespace kvt::platform {

// The number of names of the file at `path` besides this one; 0 when it has none or when
// that cannot be told.
int otherHardLinks(const QString &path);

} // namespace kvt::platform
