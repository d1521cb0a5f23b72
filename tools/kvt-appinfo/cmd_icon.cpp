// SPDX-License-Identifier: MIT
// Commands on the custom icon and the executable's icon resources.
#include "cli_p.h"
#include "os_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "formats/ico_p.h"
#include "platform/resource_update_p.h"
#include "settings/settings_lock_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QSaveFile>
#include <QtGui/QImage>
#include <QtGui/QPixmap>


using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppIconBase;

namespace kvt::cli {

namespace {
constexpr quint16 kRtIcon = 3;
// A 128x128 icon as the image library writes it, with room to spare.
constexpr qint64 kIconFileBytes = 72 * 1024;
constexpr quint16 kRtGroupIcon = 14;

const Command &self(const char *name)
{
    return *findCommand(QString::fromLatin1(name));
}

// What the library says while it writes (the reason a write failed, or a warning).
QMutex g_logLock;
QStringList g_applyLog;
QtMessageHandler g_previousHandler = nullptr;

void captureApplyLog(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (context.category && qstrcmp(context.category, "kvt.apply") == 0) {
        QMutexLocker lock(&g_logLock);
        g_applyLog << msg;
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, msg);
}

const platform::ResourceItem *findItem(const QList<platform::ResourceItem> &items, quint16 type,
                                       quint16 id)
{
    for (const auto &item : items) {
        if (!item.typeIsName && item.typeId == type && !item.nameIsName && item.nameId == id
            && item.language == 0)
            return &item;
    }
    return nullptr;
}

// The group directory and image the executable should carry for `ico`.
bool expectedResources(const QByteArray &ico, QByteArray *group, QByteArray *image)
{
    formats::IconHead head;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(ico.constData());
    if (!formats::parseIconHead(bytes, std::size_t(ico.size()), std::uint64_t(ico.size()), &head))
        return false;
    const auto g = formats::groupIconDir(head, 1);
    *group = QByteArray(reinterpret_cast<const char *>(g.data()), int(g.size()));
    *image = ico.mid(int(head.imageOffset), int(head.imageSize));
    return true;
}

// Warns when the shell shows another group icon than the one this library writes.
void warnShellIcon(Context &ctx, const QList<platform::ResourceItem> &items)
{
    QString label;
    bool isName = false;
    quint16 id = 0;
    if (platform::shellIconGroup(items, &label, &isName, &id) && (isName || id != 1)) {
        ctx.out << "note: Windows shows the group icon " << label
                << " first, so it keeps showing that one; group icon 1 is only used where "
                   "asked for by id\n";
    }
}
} // namespace

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The icon as the executable carries it (group 1 and its image), as an ICO file.
QByteArray carriedIcon(const QString &exePath)
{
    QList<platform::ResourceItem> items;
    QString error;
    if (!platform::readExecutableResources(exePath, &items, &error))
        return {};
    const auto *group = findItem(items, kRtGroupIcon, 1);
    if (!group || group->data.size() < 20)
        return {};
    const quint16 imageId = quint16(uchar(group->data[18]) | uchar(group->data[19]) << 8);
    const auto *image = findItem(items, kRtIcon, imageId);
    if (!image)
        return {};
    QByteArray ico = group->data.left(18);
    ico.append("\x16\x00\x00\x00", 4);  // the image follows the 22-byte directory
    return ico + image->data;
}

int printResources(Context &ctx, const QString &exePath)
{
    QList<platform::ResourceItem> items;
    QString error;
    if (!platform::readExecutableResources(exePath, &items, &error)) {
        ctx.err << ctx.program << ": " << error << '\n';
        return Failed;
    }
    ctx.out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(QStringLiteral("TYPE"), -16)
                   .arg(QStringLiteral("NAME"), -20)
                   .arg(QStringLiteral("LANG"), -6)
                   .arg(QStringLiteral("SIZE"));
    for (const auto &item : qAsConst(items)) {
        ctx.out << QStringLiteral("%1 %2 %3 %4\n")
                       .arg(item.type, -16)
                       .arg(item.name, -20)
                       .arg(item.language, -6)
                       .arg(item.data.size());
    }
    if (items.isEmpty())
        ctx.out << "(no resources)\n";
    warnShellIcon(ctx, items);
    return Ok;
}

int cmdResources(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self("resources"), args};
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    return printResources(ctx, rest.first());
}

int cmdSetIcon(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self("set-icon"), args};
    const bool copy = p.flag(QStringLiteral("--copy"));
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    const QString file = rest.first();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        ctx.err << ctx.program << ": cannot read " << printable(file) << ": " << in.errorString()
                << '\n';
        return Failed;
    }
    const QByteArray bytes = in.readAll();
    QPixmap pixmap;
    StderrCapture decoderNoise;  // image libraries that print their own complaints
    const bool decoded = pixmap.loadFromData(bytes);
    decoderNoise.finish();
    if (!decoded) {
        ctx.err << ctx.program << ": " << printable(file) << " is not an image Qt can read\n";
        return Failed;
    }
    SettingsChange change(ctx);
    if (!change.begin())
        return Failed;
    ModifyAppConfig &config = change.config();
    if (config.comparisonIcoMd5(ModifyAppConfig::GetMd5(bytes))) {
        ctx.out << printable(file) << " is the icon already in use; nothing changed\n";
        return Ok;
    }
    if (change.stopBeforeChange())
        return Failed;
    const QString before = config.lnkIcon();
    const QByteArray beforeBytes = QFileInfo(before).isFile() ? readFile(before)
                                                              : QByteArray();
    if (copy)
        config.saveIco(QFileInfo(file).absoluteFilePath());
    else
        config.saveIco(pixmap);
    if (config.lnkIcon() == before || !QFileInfo(config.lnkIcon()).isFile()) {
        const QString folder = QFileInfo(config.lnkIcon()).absolutePath();
        const QString why = settings::folderWriteProblem(folder, copy ? bytes.size() : kIconFileBytes);
        ctx.err << ctx.program << ": could not store the icon in "
                << printable(QDir::toNativeSeparators(folder)) << ": "
                << (why.isEmpty() ? QStringLiteral("the icon file could not be written") : why)
                << '\n';
        return Failed;
    }
    config.saveMd5();
    config.setModifyAppIco(true);
    if (!change.save()) {
        // The sweep removed the icon the file still names: put it back, so that whichever
        // of the two the settings end up naming exists.
        if (!beforeBytes.isEmpty()) {
            QSaveFile back(before);
            if (back.open(QIODevice::WriteOnly) && back.write(beforeBytes) == beforeBytes.size())
                back.commit();
        }
        return Failed;
    }
    ctx.out << "icon stored as " << printable(config.lnkIcon()) << "; run 'apply' to write it into "
            << printable(config.appPathName()) << '\n';
    return Ok;
}

int cmdApply(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self("apply"), args};
    QStringList rest;
    if (!p.positionals(0, 0, &rest))
        return p.status;
    SettingsChange change(ctx);
    if (!change.begin())
        return Failed;
    ModifyAppConfig &config = change.config();
    const QString exe = config.appPathName();
    const QString icon = config.lnkIcon();
    const bool pending = config.isModifyAppIco();
    if (change.stopBeforeChange())
        return Failed;

    {
        QMutexLocker lock(&g_logLock);
        g_applyLog.clear();
    }
    ctx.err.flush();
    StderrCapture reports;  // a file error the library reports, as this run's own line
    g_previousHandler = qInstallMessageHandler(captureApplyLog);
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    qInstallMessageHandler(g_previousHandler);
    const QStringList reported = reports.finish();

    QStringList log;
    {
        QMutexLocker lock(&g_logLock);
        log = g_applyLog;
    }
    QFile iconFile(icon);
    QByteArray group, image;
    const bool iconReadable = iconFile.open(QIODevice::ReadOnly)
        && expectedResources(iconFile.readAll(), &group, &image);
    QList<platform::ResourceItem> items;
    QString error;
    const bool listed = platform::readExecutableResources(exe, &items, &error);
    const auto *g = listed ? findItem(items, kRtGroupIcon, 1) : nullptr;
    const auto *i = listed ? findItem(items, kRtIcon, 1) : nullptr;
    const bool carries = iconReadable && g && i && g->data == group && i->data == image;

    // The library drops the request before it writes; as its host, put it back when the
    // write failed, so that a later run tries again.
    if (!carries && pending)
        config.setModifyAppIco(true);
    const bool saved = change.save();

    if (carries) {
        notifyFileChanged(exe);
        for (const QString &line : reported)
            ctx.err << ctx.program << ": " << printable(line) << '\n';
        ctx.out << printable(exe) << " now carries the icon " << printable(icon) << '\n';
        warnShellIcon(ctx, items);
        return saved ? Ok : Failed;
    }
    ctx.err << ctx.program << ": " << printable(exe) << " does not carry the icon "
            << printable(icon) << ": ";
    QString reason;
    if (!pending)
        reason = QStringLiteral("no icon change was requested (run 'set-icon' first)");
    else if (!reported.isEmpty())
        reason = reported.join(QStringLiteral("; "));
    else if (!log.isEmpty())
        reason = log.join(QStringLiteral("; "));
    else if (!iconReadable)
        reason = QStringLiteral("the icon file could not be read");
    else if (!listed)
        reason = error;
    else
        reason = QStringLiteral("the write did not take effect");
    ctx.err << printable(reason);
    if (pending && saved)
        ctx.err << "; the icon change is still requested, run 'apply' again";
    ctx.err << '\n';
    return Failed;
}

} // namespace kvt::cli
