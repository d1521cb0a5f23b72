// SPDX-License-Identifier: MIT
// Commands on the custom icon and the executable's icon resources.
#include "cli_p.h"
#include "os_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "formats/ico_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppIconBase;

namespace kvt::cli {

namespace {
constexpr quint16 kRtIcon = 3;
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
        ctx.err << ctx.program << ": cannot read " << file << ": " << in.errorString() << '\n';
        return Failed;
    }
    const QByteArray bytes = in.readAll();
    QPixmap pixmap;
    if (!pixmap.loadFromData(bytes)) {
        ctx.err << ctx.program << ": " << file << " is not an image Qt can read\n";
        return Failed;
    }
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    if (config.comparisonIcoMd5(ModifyAppConfig::GetMd5(bytes))) {
        ctx.out << file << " is the icon already in use; nothing changed\n";
        return Ok;
    }
    const QString before = config.lnkIcon();
    if (copy)
        config.saveIco(QFileInfo(file).absoluteFilePath());
    else
        config.saveIco(pixmap);
    if (config.lnkIcon() == before || !QFileInfo(config.lnkIcon()).isFile()) {
        ctx.err << ctx.program << ": could not store the icon in "
                << QFileInfo(config.lnkIcon()).absolutePath() << '\n';
        return Failed;
    }
    config.saveMd5();
    config.setModifyAppIco(true);
    config.sync();
    ctx.out << "icon stored as " << config.lnkIcon() << "; run 'apply' to write it into "
            << config.appPathName() << '\n';
    return Ok;
}

int cmdApply(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self("apply"), args};
    QStringList rest;
    if (!p.positionals(0, 0, &rest))
        return p.status;
    ModifyAppConfig &config = ModifyAppConfig::_instance();
    const QString exe = config.appPathName();
    const QString icon = config.lnkIcon();
    const bool pending = config.isModifyAppIco();

    {
        QMutexLocker lock(&g_logLock);
        g_applyLog.clear();
    }
    g_previousHandler = qInstallMessageHandler(captureApplyLog);
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    qInstallMessageHandler(g_previousHandler);
    config.sync();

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

    if (carries) {
        notifyFileChanged(exe);
        ctx.out << exe << " now carries the icon " << icon << '\n';
        warnShellIcon(ctx, items);
        return Ok;
    }
    ctx.err << ctx.program << ": " << exe << " does not carry the icon " << icon << ": ";
    if (!pending)
        ctx.err << "no icon change was requested (run 'set-icon' first)";
    else if (!iconReadable)
        ctx.err << "the icon file could not be read";
    else if (!log.isEmpty())
        ctx.err << log.join(QStringLiteral("; "));
    else if (!listed)
        ctx.err << error;
    else
        ctx.err << "the write did not take effect";
    ctx.err << '\n';
    return Failed;
}

} // namespace kvt::cli
