// SPDX-License-Identifier: MIT
// The icon a Windows executable carries, as the shell shows it: its first icon group's
// largest image, read straight from the file (no Windows needed).
#pragma once

#include <QImage>
#include <QString>

/// The largest image of the first RT_GROUP_ICON of the executable at `path` (the group
/// Windows shows), or a null image when the file cannot be read, is not a Windows
/// executable or has no icon; *why (when given) then says which, in words that follow the
/// file's name ("has no icon").
QImage executableIcon(const QString &path, QString *why = nullptr);
