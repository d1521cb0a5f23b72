// SPDX-License-Identifier: MIT
// liblnk's lnkinfo on a link: its "Name : value" lines, first occurrence of each name.
#pragma once

#include "test_support_p.h"

#include <QtCore/QMap>
#include <QtCore/QProcessEnvironment>

namespace kvt::test {

inline bool haveLnkinfo()
{
    return !env("KVT_LNKINFO").isEmpty();
}

// Empty when lnkinfo refuses the file.
inline QMap<QString, QString> lnkinfo(const QString &path)
{
    QMap<QString, QString> fields;
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(e);
    p.start(env("KVT_LNKINFO"), {path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return fields;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const auto colon = line.indexOf(QLatin1String(": "));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        if (!fields.contains(key))
            fields.insert(key, line.mid(colon + 2));
    }
    return fields;
}

} // namespace kvt::test
