// SPDX-License-Identifier: MIT
#include "apply/icon_resource_p.h"

#include "formats/ico_p.h"
#include "formats/pe/resource_edits_p.h"
#include "formats/pe/resource_types_p.h"
#include "platform/exclusive_file_p.h"
#include "platform/paths_p.h"
#include "platform/pe_file_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>

#include <limits>
#include <new>

Q_LOGGING_CATEGORY(lcKvtApply, "kvt.apply", QtWarningMsg)

namespace kvt::apply {

namespace {
// The most a QByteArray holds: its header and the terminating NUL share one int-sized block.
constexpr quint32 kMaxImageSize =
    quint32(std::numeric_limits<int>::max()) - quint32(sizeof(QArrayData)) - 1;

struct IconImage
{
    formats::IconHead head;
    QByteArray image;
};

bool readFirstIcon(platform::ExclusiveFile &file, const QString &icoPath, IconImage *out,
                   QString *error)
{
    std::uint8_t head[formats::IconHeadSize] = {};
    qint64 got = 0;
    platform::Status read = file.read(head, qint64(sizeof head), &got);
    if (!read) {
        *error = read.text();
        return false;
    }
    const QString shown = platform::shownPath(icoPath);
    formats::IconHead parsed;
    const qint64 size = file.size();
    const formats::Status st = formats::parseIconHead(
        head, std::size_t(got), std::uint64_t(qMax<qint64>(size, 0)), &parsed);
    if (!st) {
        *error = QStringLiteral("%1 is not a usable icon file: %2")
                     .arg(shown, QString::fromStdString(st.reason));
        return false;
    }
    if (parsed.imageSize > kMaxImageSize) {
        *error = QStringLiteral("%1 is not a usable icon file: its first image "
                                "(%2 bytes) is too large to be read into memory")
                     .arg(shown)
                     .arg(parsed.imageSize);
        return false;
    }
    QByteArray image;
    try {
        image = QByteArray(int(parsed.imageSize), '\0');
    } catch (const std::bad_alloc &) {
        *error = QStringLiteral("%1 could not be read: there is not enough memory "
                                "for its first image (%2 bytes)")
                     .arg(shown)
                     .arg(parsed.imageSize);
        return false;
    }
    read = file.seek(qint64(parsed.imageOffset));
    if (read)
        read = file.read(image.data(), image.size(), &got);
    if (!read) {
        *error = read.text();
        return false;
    }
    if (got != image.size()) {
        *error = QStringLiteral("%1 is not a usable icon file: it ended early").arg(shown);
        return false;
    }
    out->head = parsed;
    out->image = image;
    return true;
}
// Opens and reads the icon file as the write does: empty when it was read, else why (the
// file is closed again then).
QString loadIcon(platform::ExclusiveFile &file, const QString &icoPath, IconImage *icon)
{
    QString error;
    if (const platform::Status opened = file.open(icoPath); !opened)
        error = opened.text();
    else if (!readFirstIcon(file, icoPath, icon, &error) && error.isEmpty())
        error = QStringLiteral("%1 could not be read").arg(platform::shownPath(icoPath));
    if (!error.isEmpty())
        (void)file.close();
    return error;
}
// The group the shell shows in the file as just written, from the writer's own tree.
ShownIconGroup shownGroupOf(const platform::ResourceUpdater &update)
{
    pe::ResourceTree tree;
    return update.writtenResources(&tree) ? shownIconGroup(tree) : ShownIconGroup();
}

QStringList shownLines(const QString &exePath, const ShownIconGroup &shown)
{
    if (!shown.found)
        return {};
    return {QStringLiteral("%1: group icon %2")
                .arg(platform::shownPath(exePath), platform::keyText(shown.name))};
}

// The updates that put the icon into the group the shell shows, and *shown the group it
// shows now; false and *why when the executable's resources cannot be read.
bool planIconUpdates(const QString &exePath, const IconImage &icon,
                     std::vector<pe::ResourceUpdate> *updates, ShownIconGroup *shown, QString *why)
{
    platform::ExecutableResources exe;
    if (!exe.open(exePath, why))
        return false;
    *shown = shownIconGroup(exe.tree());
    const auto *p = reinterpret_cast<const std::uint8_t *>(icon.image.constData());
    const formats::Status st = pe::planShownIconImage(
        exe.source(), exe.tree(), icon.head, formats::Bytes(p, p + icon.image.size()), updates);
    if (!st)
        *why = QString::fromStdString(st.reason);
    return bool(st);
}

bool applyUpdates(platform::ResourceUpdater &update, const std::vector<pe::ResourceUpdate> &all)
{
    for (const pe::ResourceUpdate &u : all) {
        const QByteArray data(reinterpret_cast<const char *>(u.data.data()), int(u.data.size()));
        if (!update.update(u.type, u.name, u.language, data))
            return false;
    }
    return true;
}
} // namespace

QString signedRefusal(const QString &exePath, const pe::CertificateTable &table,
                      bool removeSignature)
{
    const QString shown = platform::shownPath(exePath);
    if (table.forceIntegrity)
        return QStringLiteral("%1: it loads only while it is signed (FORCE_INTEGRITY): kept as "
                              "it is, its shortcuts show the icon")
            .arg(shown);
    if (table.isSigned() && !removeSignature)
        return QStringLiteral("%1: signed: kept as it is, its shortcuts show the icon").arg(shown);
    return QString();
}

IconTargetResult writeExecutableIcon(const QString &exePath, const QString &icoPath,
                                     SignedExecutable signedExe)
{
    IconTargetResult result;
    platform::ExclusiveFile file;
    IconImage icon;
    if (const QString error = loadIcon(file, icoPath, &icon); !error.isEmpty()) {
        result.refusal = IconRefusal::IconFileUnusable;
        result.message = error;
        result.fileError = error;
        return result;
    }

    // An empty resource means "delete" to the resource update: never hand one over.
    if (icon.image.isEmpty()) {
        (void)file.close();
        result.refusal = IconRefusal::IconEmpty;
        result.message = QStringLiteral("The resources of %1 were not updated: the icon read from "
                                        "%2 is empty")
                             .arg(platform::shownPath(exePath), platform::shownPath(icoPath));
        return result;
    }

    // A rewrite cannot keep a signature: a signed file stays as it is unless the user let
    // the signature go, and one that loads only while signed always does.
    pe::CertificateTable table;
    QString unreadable;
    const bool tableRead = platform::readCertificateTable(exePath, &table, &unreadable);
    const bool removeSignature = signedExe == SignedExecutable::RemoveSignature;
    if (const QString kept = tableRead ? signedRefusal(exePath, table, removeSignature) : QString();
        !kept.isEmpty()) {
        (void)file.close();
        result.refusal = IconRefusal::TargetNotUpdated;
        result.updateError = platform::ResourceUpdateError::Signed;
        result.message = kept;
        return result;
    }

    // The writer holds the file from begin(); what changes after it is caught at commit.
    platform::ResourceUpdater update;
    std::vector<pe::ResourceUpdate> updates;
    ShownIconGroup before;
    QString why;
    const bool begun = update.begin(exePath);
    if (begun && !planIconUpdates(exePath, icon, &updates, &before, &why)) {
        result.refusal = IconRefusal::TargetNotUpdated;
        result.updateError = platform::ResourceUpdateError::UnusableImage;
        result.message = QStringLiteral("The resources of %1 cannot be updated: %2")
                             .arg(platform::shownPath(exePath), why);
    } else if (!begun || !applyUpdates(update, updates) || !update.commit()) {
        result.refusal = IconRefusal::TargetNotUpdated;
        result.updateError = update.errorCode();
        result.message = update.errorString();
        result.shownBefore = result.shownAfter = shownLines(exePath, before);
    } else {
        result.shownBefore = shownLines(exePath, before);
        result.shownAfter = shownLines(exePath, shownGroupOf(update));
        result.summary = QStringLiteral("%1 now carries the icon %2")
                             .arg(platform::shownPath(exePath), platform::shownPath(icoPath));
        result.files.append({exePath, QString()});
        if (tableRead && table.isSigned())
            result.warnings.append(
                {IconWarning::SignatureRemoved,
                 QStringLiteral("%1 was signed: written without its signature, as allowed")
                     .arg(platform::shownPath(exePath))});
    }

    if (const platform::Status closed = file.close(); !closed)
        result.fileError = closed.text();
    return result;
}

QStringList executableShownIcon(const QString &exePath)
{
    platform::ExecutableResources exe;
    QString why;
    if (!exe.open(exePath, &why))
        return {};
    return shownLines(exePath, shownIconGroup(exe.tree()));
}

QString readIconFile(const QString &icoPath, QByteArray *bytes)
{
    platform::ExclusiveFile file;
    IconImage icon;
    if (const QString error = loadIcon(file, icoPath, &icon); !error.isEmpty())
        return error;
    if (icon.image.isEmpty()) {
        (void)file.close();
        return QStringLiteral("the first image of %1 is empty").arg(platform::shownPath(icoPath));
    }
    // Desktop icons are decoded whole; an icon file this large is no icon.
    constexpr qint64 kMaxIconFile = 256 * 1024 * 1024;
    if (file.size() > kMaxIconFile) {
        (void)file.close();
        return QStringLiteral("%1 is not a usable icon file: it is larger than 256 MiB")
            .arg(platform::shownPath(icoPath));
    }
    QByteArray all(int(file.size()), '\0');
    qint64 got = 0;
    platform::Status st = file.seek(0);
    if (st)
        st = file.read(all.data(), all.size(), &got);
    const platform::Status closed = file.close();
    if (!st)
        return st.text();
    if (!closed)
        return closed.text();
    all.truncate(int(got));
    *bytes = all;
    return QString();
}

QString iconFileProblem(const QString &icoPath)
{
    platform::ExclusiveFile file;
    IconImage icon;
    if (const QString error = loadIcon(file, icoPath, &icon); !error.isEmpty())
        return error;
    if (icon.image.isEmpty())
        return QStringLiteral("the first image of %1 is empty").arg(platform::shownPath(icoPath));
    if (const platform::Status closed = file.close(); !closed)
        return closed.text();
    return QString();
}

} // namespace kvt::apply
