// SPDX-License-Identifier: MIT
// Writing the first image of an ICO file into an executable's icon resources.
#pragma once

#include "apply/icon_apply_p.h"
#include "formats/pe/certificate_table_p.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

Q_DECLARE_LOGGING_CATEGORY(lcKvtApply)

namespace kvt::apply {

// Reads the icon file first (on a file error the executable is left alone), then writes its
// first image into the group the shell shows (pe::planShownIcon): RT_GROUP_ICON 1 and
// RT_ICON 1, language neutral, where the file has no group or shows group 1 in the neutral
// language. A signed executable, and one that loads only while signed, is refused and kept
// as it is unless signedExe lets the signature go (never for the latter). Reports nothing
// itself.
IconTargetResult writeExecutableIcon(const QString &exePath, const QString &icoPath,
                                     SignedExecutable signedExe = SignedExecutable::Keep);
// The group icon the shell shows, one line; none when the file has none or cannot be read.
QStringList executableShownIcon(const QString &exePath);

// Why an executable with this certificate table is kept as it is by a write that removes no
// signature (or, removeSignature, by one that does); empty when it may be written. One line,
// naming the file.
QString signedRefusal(const QString &exePath, const pe::CertificateTable &table,
                      bool removeSignature);

// The whole icon file, read as the write reads it (exclusively, its first image checked):
// empty when it was read, else why, one line.
QString readIconFile(const QString &icoPath, QByteArray *bytes);

} // namespace kvt::apply
