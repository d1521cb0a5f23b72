// SPDX-License-Identifier: MIT
// Running the suite's own lnktool.exe under Wine, and Wine's names for native paths.
#pragma once

#include "test_support_p.h"

#include <QtCore/QMap>

namespace kvt::test {

inline QString lnktoolPath()
{
    return QDir(env("KVT_WIN_BIN_DIR")).filePath(QStringLiteral("lnktool.exe"));
}

inline bool haveWine()
{
    return !env("KVT_WINE").isEmpty() && QFileInfo::exists(lnktoolPath());
}

// "Z:" and the absolute path with backslashes: how Wine names a native file.
inline QString wineName(const QString &native)
{
    QString p = QDir::cleanPath(QFileInfo(native).absoluteFilePath());
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("Z:") + p;
}

// lnktool takes "@<hex of UTF-8>" so that any path survives the command line.
inline QString hexArgument(const QString &s)
{
    return QLatin1Char('@') + QString::fromLatin1(s.toUtf8().toHex());
}

inline ProcessResult lnktool(const QString &command, const QStringList &paths)
{
    QStringList args {lnktoolPath(), command};
    for (const QString &p : paths)
        args << hexArgument(p);
    const QTemporaryDir work;
    return runWine(args, work.path());
}

// target=, icon=, index=, workdir= as the shell-link object under Wine reads them.
inline QMap<QString, QString> readThroughWine(const QString &nativeLink)
{
    QMap<QString, QString> fields;
    const ProcessResult r = lnktool(QStringLiteral("read"), {wineName(nativeLink)});
    if (r.exitCode != 0)
        return fields;
    for (const QByteArray &raw : r.out.split('\n')) {
        const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
        const auto eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            fields.insert(line.left(eq), line.mid(eq + 1));
    }
    return fields;
}

} // namespace kvt::test
