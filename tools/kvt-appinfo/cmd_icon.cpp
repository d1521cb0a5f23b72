// SPDX-License-Identifier: MIT
// Commands on the custom icon and the executable's icon resources.
#include "cli_p.h"
#include "os_p.h"
#include "pictures_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "api/pending_icon_p.h"
#include "apply/icon_apply_p.h"
#include "apply/shortcut_request_p.h"
#include "common/resource_edit_p.h"
#include "pictures/icon_convert_p.h"
#include "platform/link_file_p.h"
#include "platform/pe_file_p.h"
#include "platform/shell_notify_p.h"
#include "settings/settings_lock_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
// A 128x128 icon as the image library writes it, with room to spare.
constexpr qint64 kIconFileBytes = 72 * 1024;

// The store removes older icons; one a shortcut still shows stays (a later 'apply' points
// the shortcut elsewhere), one it could not remove (immutable, say) stays beside it.
void warnOlderIcons(Context &ctx, const QString &stored)
{
    const apply::OlderIconSweep left = apply::removeOlderIcons(stored, apply::shortcutPlaces());
    for (const QString &kept : left.kept)
        ctx.out << "the older icon " << printable(platform::shownPath(kept))
                << " stays while a shortcut shows it\n";
    for (const QString &path : left.notRemoved)
        warn(
            ctx,
            QStringLiteral("the older icon %1 could not be removed").arg(platform::shownPath(path)),
            QStringLiteral("the icon folder now holds two icons"));
}
} // namespace

// The icon as the executable carries it (the group the shell shows), as an ICO file.
QByteArray carriedIcon(const QString &exePath)
{
    const apply::IconExtractResult r = apply::extractIcon(exePath);
    return r.ok ? r.ico : QByteArray();
}

int printResources(Context &ctx, const QString &exePath, bool json)
{
    const apply::ResourceListing listing = apply::listResources(exePath);
    if (!listing.ok)
        return fail(ctx, listing.message);
    const QList<platform::ResourceItem> &items = listing.items;
    const apply::ShownIconGroup &shown = listing.shown;
    if (json) {
        QJsonArray list;
        for (const auto &item : qAsConst(items)) {
            QJsonObject o {{QStringLiteral("type"), platform::typeText(item.type)},
                           {QStringLiteral("language"), item.language},
                           {QStringLiteral("codepage"), qint64(item.codepage)},
                           {QStringLiteral("size"), item.data.size()}};
            // A number and a name are told apart: "id": 1 against "name": "1".
            o.insert(item.type.isName ? QStringLiteral("type_name") : QStringLiteral("type_id"),
                     item.type.isName ? QJsonValue(platform::typeText(item.type))
                                      : QJsonValue(item.type.id));
            o.insert(item.name.isName ? QStringLiteral("name") : QStringLiteral("id"),
                     item.name.isName ? QJsonValue(platform::fromUtf16(item.name.name))
                                      : QJsonValue(item.name.id));
            list.append(o);
        }
        QJsonObject doc {{QStringLiteral("file"), platform::shownPath(exePath)},
                         {QStringLiteral("resources"), list}};
        QJsonValue group;
        if (shown.found)
            group =
                shown.name.isName
                    ? QJsonObject {{QStringLiteral("name"), platform::fromUtf16(shown.name.name)}}
                    : QJsonObject {{QStringLiteral("id"), shown.name.id}};
        doc.insert(QStringLiteral("shown_group_icon"), group);
        doc.insert(QStringLiteral("signature"), signatureJson(listing.certificates));
        printJson(ctx, doc);
        return Ok;
    }
    ctx.out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(QStringLiteral("TYPE"), -16)
                   .arg(QStringLiteral("NAME"), -20)
                   .arg(QStringLiteral("LANG"), -6)
                   .arg(QStringLiteral("SIZE"));
    for (const auto &item : qAsConst(items)) {
        ctx.out << QStringLiteral("%1 %2 %3 %4\n")
                       .arg(printable(platform::typeText(item.type)), -16)
                       .arg(printable(platform::keyText(item.name)), -20)
                       .arg(item.language, -6)
                       .arg(item.data.size());
    }
    if (items.isEmpty())
        ctx.out << "(no resources)\n";
    if (shown.found)
        ctx.out << "The shell shows the group icon " << printable(platform::keyText(shown.name))
                << ".\n";
    const pe::CertificateTable &cert = listing.certificates;
    if (cert.state == pe::CertificateState::WellFormed)
        ctx.out << "It is signed (a certificate table of " << cert.size << " bytes).\n";
    else if (cert.state == pe::CertificateState::Malformed)
        ctx.out << "It carries a malformed certificate table: "
                << printable(QString::fromStdString(cert.problem)) << ".\n";
    if (cert.forceIntegrity)
        ctx.out << "It loads only while it is signed (FORCE_INTEGRITY).\n";
    return Ok;
}

int cmdResources(Context &ctx, const QStringList &args)
{
    return showOperand(ctx, "resources", args, printResources);
}

int cmdSetIcon(Context &ctx, const QStringList &args)
{
    ArgParser p {ctx, self("set-icon"), args};
    const bool copy = p.flag(QStringLiteral("--copy"));
    const bool force = p.flag(QStringLiteral("--force"));
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    const QString file = rest.first();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(ctx, QStringLiteral("cannot read %1").arg(file), in.errorString());
    const QByteArray bytes = in.readAll();
    in.close();
    QString unusable;
    StderrCapture decoderNoise; // image libraries that print their own complaints
    // Stored unchanged, it must be an icon file the write can use, as the write reads it.
    if (copy) {
        const QString problem = apply::iconFileProblem(file);
        if (!problem.isEmpty()) {
            decoderNoise.finish();
            return fail(ctx, problem);
        }
    }
    if (copy)
        unusable = pictures::iconImagesProblem(bytes);
    const std::shared_ptr<const QPixmap> pixmap =
        unusable.isEmpty() ? readPixmap(bytes, &unusable) : nullptr;
    decoderNoise.finish();
    if (!pixmap)
        return fail(ctx, file, unusable);
    SettingsChange change(ctx);
    if (!change.begin())
        return Failed;
    ModifyAppConfig &config = change.config();
    // The comparison also keeps the fingerprint that saveMd5 stores, so it runs with --force too.
    const bool inUse = config.comparisonIcoMd5(ModifyAppConfig::GetMd5(bytes));
    if (inUse && !force) {
        ctx.out << printable(file)
                << " is the icon already in use; nothing changed (--force stores it again)\n";
        return Ok;
    }
    if (change.stopBeforeChange())
        return Failed;
    const QString before = config.lnkIcon();
    if (copy)
        config.saveIco(QFileInfo(file).absoluteFilePath());
    else
        config.saveIco(*pixmap);
    if (config.lnkIcon() == before || !QFileInfo(config.lnkIcon()).isFile()) {
        const QString folder = QFileInfo(config.lnkIcon()).absolutePath();
        const QString why =
            settings::folderWriteProblem(folder, copy ? bytes.size() : kIconFileBytes);
        return fail(
            ctx, QStringLiteral("could not store the icon in %1").arg(platform::shownPath(folder)),
            why.isEmpty() ? QStringLiteral("the icon file cannot be written") : why);
    }
    warnOlderIcons(ctx, config.lnkIcon());
    config.saveMd5();
    config.setModifyAppIco(true);
    if (!change.save())
        return Failed; // the store saved the icon's name: the file names the new icon
    ctx.out << "icon stored as " << printable(config.lnkIcon()) << "; run 'apply' to write it into "
            << printable(config.appPathName()) << '\n';
    return Ok;
}

namespace {
// What a successful icon write did, as the user reads it.
void reportIconWritten(Context &ctx, const apply::IconApplyResult &result)
{
    notifyFileChanged(result.exePath);
    platform::notifyShellOfNewImage(result.exePath, 0);
    ctx.out << printable(result.summary) << '\n';
    for (const apply::WrittenFile &f : result.files)
        if (!f.role.isEmpty())
            ctx.out << f.role << '=' << printable(f.path) << '\n';
    for (const apply::IconApplyWarning &w : result.warnings)
        warn(ctx, w.message);
}

// Carries out the shortcut request over every place the user starts the program from;
// false when a shortcut could not be changed. The request is done once every shortcut
// takes its icon from the executable.
bool applyShortcutRequest(Context &ctx, ModifyAppConfig &config,
                          const apply::ShortcutIconSource &source)
{
    const apply::ShortcutRequestResult r = apply::repointShortcuts(
        apply::shortcutPlaces(), config.appPathName(), source, config.lnkName());
    for (const apply::ShortcutChange &c : r.links) {
        if (!c.error.isEmpty())
            continue;
        const bool launcher = platform::isLauncherName(c.to);
        ctx.out << "shortcut " << printable(platform::shownPath(c.from));
        if (c.to != c.from)
            ctx.out << " is now " << printable(platform::shownPath(c.to)) << " and";
        ctx.out << " shows the icon of "
                << printable(platform::shownPath(launcher ? source.launcherIcon : source.linkIcon))
                << '\n';
        if (!c.warning.isEmpty())
            warn(ctx, c.warning);
    }
    if (const QString refused = r.refusedLine(); !refused.isEmpty())
        fail(ctx, refused);
    if (r.links.isEmpty())
        ctx.out << "no shortcut points at " << printable(platform::shownPath(config.appPathName()))
                << '\n';
    if (r.done())
        config.setModifyLink(false);
    else if (r.ok())
        ctx.out << "the shortcut change stays requested: a later 'apply' points the shortcuts "
                   "at the executable once it carries the icon\n";
    // Older stored icons the shortcuts showed until now go, unless one still shows them.
    if (QFileInfo(config.lnkIcon()).isFile())
        apply::removeOlderIcons(config.lnkIcon(), apply::shortcutPlaces());
    return r.ok();
}
// What the user can do about a failed icon write before 'apply' can succeed.
QString nextStep(const apply::IconApplyResult &result)
{
    using E = platform::ResourceUpdateError;
    const QString retry = QStringLiteral("run 'apply' again");
    switch (result.refusal) {
    case apply::IconRefusal::IconFileUnusable:
    case apply::IconRefusal::IconEmpty:
        return QStringLiteral("store an icon with 'set-icon', then ") + retry;
    case apply::IconRefusal::TargetNotUpdated:
        break;
    default:
        return retry;
    }
    switch (result.updateError) {
    case E::UnusableImage:
    case E::NotRegularFile:
        return QStringLiteral("name a Windows executable with 'set-exe', then ") + retry;
    case E::CannotOpen:
        if (!QFileInfo::exists(result.exePath))
            return QStringLiteral("put the executable back, or name it with 'set-exe', then ")
                   + retry;
        return retry;
    case E::ReadOnly:
        return QStringLiteral("make the executable writable, then ") + retry;
    case E::NotWritable:
        return retry + QStringLiteral(" as a user who may write the executable");
    case E::InUse:
        return retry + QStringLiteral(" once no other program holds the executable");
    case E::Signed: {
        // Running apply again keeps a signed file as it is again.
        pe::CertificateTable table;
        QString unreadable;
        if (platform::readCertificateTable(result.exePath, &table, &unreadable)
            && table.forceIntegrity)
            return QStringLiteral("'edit --icon ICO --sign FILE' writes it signed again");
        return QStringLiteral("'apply --remove-signature' writes it unsigned");
    }
    default:
        return retry;
    }
}
} // namespace

int cmdApply(Context &ctx, const QStringList &args)
{
    bool removeSignature = false;
    QStringList none;
    if (const int rc = flagAndOperands(ctx, "apply", "--remove-signature", 0, 0, args,
                                       &removeSignature, &none);
        rc != Ok)
        return rc;
    SettingsChange change(ctx);
    if (!change.begin())
        return Failed;
    ModifyAppConfig &config = change.config();
    if (change.stopBeforeChange())
        return Failed;
    const bool iconPending = config.isModifyAppIco(), linkPending = config.isModifyLink();
    if (!iconPending && !linkPending)
        return fail(ctx, QStringLiteral("nothing to apply"),
                    QStringLiteral("no icon change is requested (run 'set-icon' first), and no "
                                   "shortcut change ('set-flags --link on')"));
    if (linkPending && !config.lnkName().isEmpty()) {
        const QString problem = platform::linkNameProblem(config.lnkName());
        if (!problem.isEmpty())
            return fail(ctx,
                        QStringLiteral("cannot rename the shortcuts to %1")
                            .arg(printable(config.lnkName())),
                        problem);
    }

    // A failed write stays requested, so that a later run tries again.
    const apply::IconApplyResult result = api::applyPendingIcon(config, removeSignature);
    if (iconPending && !result.written()) {
        for (const apply::IconApplyWarning &w : result.warnings)
            warn(ctx, w.message);
    } else if (result.written()) {
        reportIconWritten(ctx, result);
    }
    bool linksChanged = true;
    if (linkPending) {
        const apply::ShortcutIconSource source =
            apply::shortcutIconSource(config.appPathName(), config.lnkIcon(), iconPending, result);
        linksChanged = source.linkIcon.isEmpty() || applyShortcutRequest(ctx, config, source);
    }
    const bool saved = change.save();
    if (iconPending && !result.written()) {
        QString why = result.message;
        if (saved && config.isModifyAppIco())
            why += QLatin1String("; the icon change is still requested: ") + nextStep(result);
        else if (saved)
            why += QLatin1String("; ") + nextStep(result);
        return fail(ctx, why);
    }
    return saved && linksChanged ? Ok : Failed;
}

} // namespace kvt::cli
