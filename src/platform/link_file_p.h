// SPDX-License-Identifier: MIT
// What a link file or launcher is by its name, and a link by its size: the one rule the desktop
// sweep, the shortcut road and builder, the tool and the shell-link readers all ask.
#pragma once

#include "formats/byte_reader_p.h"
#include "platform/status_p.h"

#include <QtCore/QIODevice>
#include <QtCore/QString>

namespace kvt::platform {

// No link is this large; a bigger ".lnk" file is not read as one.
constexpr qint64 MaxLinkFileSize = 16 * 1024 * 1024;

// Whether Windows, and Qt's file layer there, take a file of this name for a shell link:
// ".lnk" in any case. Listings and the readers go by this.
bool hasLnkSuffix(const QString &fileName);

// Whether a file of this name is one of the shortcuts this library makes and sweeps:
// ".lnk" exactly, in lower case. "App.LNK" is a link to Windows, but not ours.
bool isShortcutName(const QString &fileName);

// The shortcut file for `name` (a name or a path): with ".lnk" appended unless it is
// already a shortcut's name.
QString shortcutFileName(const QString &name);

// Whether a file of this name is a desktop launcher: ".desktop" exactly, case and all, as
// desktop entry files are named. Every listing, reader and builder of launchers asks this.
bool isLauncherName(const QString &fileName);

// The launcher file for `name` (a name or a path): with ".desktop" appended unless it is
// already a launcher's name.
QString launcherFileName(const QString &name);

// The name a launcher file shows, its ".desktop" taken off.
QString launcherBaseName(const QString &fileName);

// Why `name` cannot name a shortcut "<name>.lnk" on Windows; empty when it can.
QString linkNameProblem(const QString &name);

// The whole of the link file at `path`, opened with `mode` (read-write, as the shell-link
// object loads a link it is to change, leaves a read-only link alone); refused when it
// cannot be opened or is larger than any link.
Status readLinkBytes(const QString &path, QIODevice::OpenMode mode, formats::Bytes *out);

} // namespace kvt::platform
