// SPDX-License-Identifier: MIT
#include "platform/link_file_p.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

namespace kvt::platform {

namespace {
const QLatin1String LinkSuffix(".lnk");
const QLatin1String LauncherSuffix(".desktop");
} // namespace

bool hasLnkSuffix(const QString &fileName)
{
    return fileName.endsWith(LinkSuffix, Qt::CaseInsensitive);
}

bool isShortcutName(const QString &fileName)
{
    return fileName.endsWith(LinkSuffix);
}

QString shortcutFileName(const QString &name)
{
    return isShortcutName(name) ? name : name + LinkSuffix;
}

bool isLauncherName(const QString &fileName)
{
    return fileName.endsWith(LauncherSuffix);
}

QString launcherFileName(const QString &name)
{
    return isLauncherName(name) ? name : name + LauncherSuffix;
}

QString launcherBaseName(const QString &fileName)
{
    return isLauncherName(fileName) ? fileName.chopped(LauncherSuffix.size()) : fileName;
}

QString linkNameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("the shortcut name is empty");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return QStringLiteral("a shortcut name cannot hold %1")
                .arg(c.unicode() < 0x20 ? QStringLiteral("control characters")
                                        : QStringLiteral("\"%1\"").arg(c));
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("a shortcut name cannot end in a dot or a space");
    if (name.size() > 200)
        return QStringLiteral("the shortcut name is longer than 200 characters");
    // Windows keeps these names for devices, with any extension after them ("CON.lnk").
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    if (device.match(stem).hasMatch())
        return QStringLiteral("\"%1\" is a name Windows keeps for a device").arg(stem);
    return QString();
}

Status readLinkBytes(const QString &path, QIODevice::OpenMode mode, formats::Bytes *out)
{
    QFile f(path);
    if (!f.open(mode | QIODevice::ExistingOnly))
        return Status::failure(Error::OpenFailed, path, f.errorString());
    if (f.size() > MaxLinkFileSize)
        return Status::failure(Error::TooLarge, path, QStringLiteral("for a shell link"));
    const QByteArray data = f.readAll();
    out->assign(data.begin(), data.end());
    return Status::okay();
}

} // namespace kvt::platform
