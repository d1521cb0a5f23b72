// SPDX-License-Identifier: MIT
// The icon of a program that is not a Windows executable: installed in the user's hicolor
// icon theme under a name of its own, and named by the desktop entries that launch it.
#include "apply/desktop_entries_p.h"
#include "apply/icon_target_p.h"

#include "platform/error_report_p.h"
#include "platform/shell_link_p.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

#ifndef Q_OS_WIN
#include <sys/time.h>
#endif

namespace kvt::apply {

namespace {
// The icon cache refresh is a courtesy: it may not hold up the host for long.
constexpr int kCacheRefreshMs = 30000;

QString shown(const QString &path)
{
    return platform::shownPath(path);
}

quint32 le32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 le16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// One image of an icon file: PNG, or a Windows bitmap (1, 4, 8, 24 or 32 bits, rows from
// the bottom, the AND mask after the colours) without the image plugins. Null when it is
// neither.
QImage decodeIconImage(const QByteArray &b)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return QImage::fromData(b, "PNG");
    constexpr int kInfoHeader = 40;
    constexpr qint32 kMaxSide = 1024;
    if (b.size() < kInfoHeader || le32(b, 0) < quint32(kInfoHeader) || le32(b, 0) > 1024)
        return QImage();
    const qint32 w = qint32(le32(b, 4));
    const qint32 h = qint32(le32(b, 8)) / 2; // the colours and the mask
    const int bits = le16(b, 14);
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || le32(b, 16) != 0)
        return QImage();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return QImage();
    const int colours =
        bits <= 8 ? (le32(b, 32) ? int(qMin<quint32>(le32(b, 32), 256)) : 1 << bits) : 0;
    const int palette = int(le32(b, 0));
    const int pixels = palette + colours * 4;
    const int stride = ((w * bits + 31) / 32) * 4;
    const int maskStride = ((w + 31) / 32) * 4;
    const bool hasMask = qint64(pixels) + qint64(stride) * h + qint64(maskStride) * h <= b.size();
    if (qint64(pixels) + qint64(stride) * h > b.size())
        return QImage();
    QImage image(w, h, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        const auto *row =
            reinterpret_cast<const uchar *>(b.constData()) + pixels + (h - 1 - y) * stride;
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (bits == 32) {
                out[x] = qRgba(row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]);
                anyAlpha = anyAlpha || row[x * 4 + 3] != 0;
                continue;
            }
            if (bits == 24) {
                out[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
                continue;
            }
            const int perByte = 8 / bits;
            const int index =
                (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
            if (index >= colours) {
                out[x] = qRgb(0, 0, 0);
                continue;
            }
            const auto *c = reinterpret_cast<const uchar *>(b.constData()) + palette + index * 4;
            out[x] = qRgb(c[2], c[1], c[0]);
        }
    }
    // Without alpha of its own, the AND mask says which pixels are transparent.
    if (!anyAlpha && hasMask) {
        const int mask = pixels + stride * h;
        for (int y = 0; y < h; ++y) {
            const auto *row =
                reinterpret_cast<const uchar *>(b.constData()) + mask + (h - 1 - y) * maskStride;
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const bool clear = row[x / 8] & (0x80 >> (x % 8));
                out[x] = clear ? qRgba(0, 0, 0, 0) : (out[x] | 0xff000000u);
            }
        }
    } else if (!anyAlpha) {
        image = image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
    }
    return image;
}

// Every square image of the icon file, the deepest of each size.
QMap<int, QImage> squareImages(const QByteArray &ico)
{
    QMap<int, QImage> bySize;
    constexpr int kDir = 6;
    constexpr int kEntry = 16;
    if (ico.size() < kDir)
        return bySize;
    const int count = le16(ico, 4);
    for (int i = 0; i < count && kDir + (i + 1) * kEntry <= ico.size(); ++i) {
        const int at = kDir + i * kEntry;
        const quint32 size = le32(ico, at + 8);
        const quint32 offset = le32(ico, at + 12);
        if (offset > quint32(ico.size()) || size > quint32(ico.size()) - offset)
            continue;
        const QImage image = decodeIconImage(ico.mid(int(offset), int(size)));
        if (image.isNull() || image.width() != image.height())
            continue;
        const int depth = le16(ico, at + 6);
        const auto known = bySize.constFind(image.width());
        // Among images of one size, the one with the most bits per pixel.
        if (known == bySize.constEnd() || known->text(QStringLiteral("bits")).toInt() < depth) {
            QImage kept = image;
            kept.setText(QStringLiteral("bits"), QString::number(depth));
            bySize.insert(image.width(), kept);
        }
    }
    return bySize;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    return image.convertToFormat(QImage::Format_ARGB32).save(&out, "PNG") ? png : QByteArray();
}

// Replaces `path` in one step (a temporary beside it, renamed over it). Empty, else why.
QString replaceWhole(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("%1 cannot be created").arg(shown(QFileInfo(path).path()));
    if (QFileInfo(path).isSymLink()) {
        // A link (to a system entry, say) is replaced itself; what it points to stays.
        QTemporaryFile t(QFileInfo(path).path() + QLatin1String("/.kvt-XXXXXX"));
        if (!t.open() || t.write(bytes) != bytes.size() || !t.flush())
            return QStringLiteral("%1 cannot be written: %2").arg(shown(path), t.errorString());
        t.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                         | QFile::ReadOther);
        if (const platform::Status st = platform::replaceFile(t.fileName(), path); !st)
            return QStringLiteral("%1 cannot be written: %2").arg(shown(path), st.text());
        t.setAutoRemove(false);
        return QString();
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(shown(path), f.errorString());
    return QString();
}

void touchFolder(const QString &folder)
{
#ifndef Q_OS_WIN
    (void)::utimes(QFile::encodeName(folder).constData(), nullptr);
#else
    Q_UNUSED(folder);
#endif
}

// Refreshes the theme's cache where the tool is installed; empty, else why.
QString refreshIconCache(const QString &themeDir)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gtk-update-icon-cache"));
    if (tool.isEmpty())
        return QString();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {QStringLiteral("-q"), QStringLiteral("-t"), themeDir});
    if (!p.waitForStarted(kCacheRefreshMs))
        return QStringLiteral("gtk-update-icon-cache did not start");
    if (!p.waitForFinished(kCacheRefreshMs)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("gtk-update-icon-cache did not finish");
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(p.readAll()).simplified();
        return QStringLiteral("gtk-update-icon-cache failed%1")
            .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    }
    return QString();
}

struct PendingFile
{
    QString path;
    QByteArray bytes;
};

// The theme's PNG of each square image of the icon, named `name`.
QList<PendingFile> themeIcons(const QByteArray &ico, const QString &theme, const QString &name)
{
    const QMap<int, QImage> images = squareImages(ico);
    QList<PendingFile> icons;
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        const QByteArray png = pngOf(it.value());
        if (png.isEmpty())
            continue;
        const QString size = QStringLiteral("%1x%1").arg(it.key());
        icons.append({QStringLiteral("%1/%2/apps/%3.png").arg(theme, size, name), png});
    }
    return icons;
}

// Every desktop entry that launches the program, with Icon=name.
QList<PendingFile> launchersNaming(const QString &exePath, const QString &name)
{
    QList<PendingFile> entries;
    const std::string iconValue = formats::desktop::escapeValue(name.toStdString());
    for (const DesktopEntry &e : entriesLaunching(exePath)) {
        const std::string next = formats::desktop::withValue(e.file, "Icon", iconValue);
        // A system entry is shadowed by a user entry of the same desktop file ID.
        const QString path =
            e.userOwned ? e.path : dataHome() + QLatin1String("/applications/") + e.relativePath;
        entries.append({path, QByteArray::fromStdString(next)});
    }
    return entries;
}

// Removes the theme's `name` icons at sizes the new icon does not have, which would keep
// showing the old one.
void removeOtherSizes(const QString &theme, const QString &name, const QList<PendingFile> &icons)
{
    QStringList kept;
    for (const PendingFile &f : icons)
        kept << QFileInfo(f.path).absoluteFilePath();
    for (const QString &sizeDir : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString old = QStringLiteral("%1/%2/apps/%3.png").arg(theme, sizeDir, name);
        if (QFileInfo(old).isFile() && !kept.contains(QFileInfo(old).absoluteFilePath()))
            QFile::remove(old);
    }
}
} // namespace

IconWriteResult writeDesktopIcon(const QString &exePath, const QString &icoPath)
{
    IconWriteResult result;
    QByteArray ico;
    if (const QString error = readIconFile(icoPath, &ico); !error.isEmpty()) {
        result.refusal = IconRefusal::IconFileUnusable;
        result.reason = error;
        result.fileError = error;
        return result;
    }
    const QString refused = QStringLiteral("The icon of %1 was not installed: %2");

    // Everything is made in memory first: a failure here leaves every file as it was.
    const QString name = desktopIconName(exePath);
    const QString theme = dataHome() + QLatin1String("/icons/hicolor");
    const QList<PendingFile> icons = themeIcons(ico, theme, name);
    if (icons.isEmpty()) {
        result.refusal = IconRefusal::IconEmpty;
        result.reason = refused.arg(
            shown(exePath),
            QStringLiteral("no square image of %1 could be decoded").arg(shown(icoPath)));
        return result;
    }

    const QList<PendingFile> entries = launchersNaming(exePath, name);

    for (const PendingFile &f : icons + entries) {
        if (const QString why = replaceWhole(f.path, f.bytes); !why.isEmpty()) {
            result.refusal = IconRefusal::DesktopNotUpdated;
            result.reason = refused.arg(shown(exePath), why);
            return result;
        }
    }
    removeOtherSizes(theme, name, icons);

    touchFolder(theme);
    if (const QString why = refreshIconCache(theme); !why.isEmpty())
        result.warnings.append(
            {IconWarning::IconCacheNotRefreshed,
             QStringLiteral("the icon cache of %1 was not refreshed: %2").arg(shown(theme), why)});
    if (entries.isEmpty())
        result.warnings.append(
            {IconWarning::NoLauncherFound,

             QStringLiteral("no desktop entry launches %1; its icon is installed as %2 "
                            "for launchers that name it")
                 .arg(shown(exePath), name)});
    result.written = true;
    result.desktop.iconName = name;
    for (const PendingFile &f : icons)
        result.desktop.iconFiles << f.path;
    for (const PendingFile &f : entries)
        result.desktop.entries << f.path;
    return result;
}

QStringList desktopShownIcon(const QString &exePath)
{
    QStringList lines;
    for (const DesktopEntry &e : entriesLaunching(exePath)) {
        std::string raw;
        const QString icon = formats::desktop::rawValue(e.file, "Icon", &raw)
                                 ? QString::fromStdString(formats::desktop::unescapeValue(raw))
                                 : QString();
        lines << QStringLiteral("%1: Icon=%2").arg(QDir::toNativeSeparators(e.path), icon);
    }
    return lines;
}

} // namespace kvt::apply
