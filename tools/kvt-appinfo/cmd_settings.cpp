// SPDX-License-Identifier: MIT
// Commands on the settings alone.
#include "cli_p.h"

#include <KVT_ModifyAppInfoBase.h>

#include "apply/targets/icon_target_p.h"
#include "common/resource_edit_p.h"
#include "platform/link_file_p.h"
#include "settings/settings_place_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
// The text output of cmdShow spells a flag as true or false, while parseOnOff() takes only on and
// off, so a printed value can't be passed back to set-flags as it stands.
QString onOff(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Matches exactly the lower-case words. For other text, such as "On", "true" or an empty string,
// it returns false and leaves *value untouched, so the caller must test the result before using
// the value.
bool parseOnOff(const QString &text, bool *value)
{
    if (text == QLatin1String("on")) {
        *value = true;
        return true;
    }
    if (text == QLatin1String("off")) {
        *value = false;
        return true;
    }
    return false;
}

// Why `path` cannot be the executable; empty when it can (it need not exist yet).
QString exePathProblem(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("the executable's path is empty");
    if (QFileInfo(path).isDir() || path.endsWith(QLatin1Char('/'))
        || path.endsWith(QLatin1Char('\\')))
        return QStringLiteral("%1 is a folder, not an executable").arg(platform::shownPath(path));
    return QString();
}

// Why `name` cannot be the shortcuts' name; empty keeps each shortcut's own name.
QString linkNameRefusal(const QString &name)
{
    return name.isEmpty() ? QString() : platform::linkNameProblem(name);
}

// `name ARG`: ARG handed to `set` under a settings change. Ok once saved, and then
// *saved (when asked for) is the settings as saved. A value `problem` refuses is not
// stored: one line, and the usage exit code.
int setArgument(Context &ctx, const char *name, const QStringList &args,
                void (ModifyAppConfig::*set)(const QString &), ModifyAppConfig **saved = nullptr,
                QString (*problem)(const QString &) = nullptr)
{
    QStringList rest;
    if (const int rc = flagAndOperands(ctx, name, nullptr, 1, 1, args, nullptr, &rest); rc != Ok)
        return rc;
    if (const QString why = problem ? problem(rest.first()) : QString(); !why.isEmpty()) {
        fail(ctx, why, QStringLiteral("nothing was stored"));
        return Usage;
    }
    SettingsChange change(ctx);
    if (!change.begin())
        return Failed;
    (change.config().*set)(rest.first());
    if (!change.save())
        return Failed;
    if (saved)
        *saved = &change.config();
    return Ok;
}
} // namespace

int cmdShow(Context &ctx, const QStringList &args)
{
    bool json = false;
    QStringList none;
    if (const int rc = flagAndOperands(ctx, "show", "--json", 0, 0, args, &json, &none); rc != Ok)
        return rc;
    const SettingsLook look;
    if (!look.problem().isEmpty())
        return fail(ctx, QStringLiteral("cannot read the settings"), look.problem());
    const ModifyAppConfig &config = look.config();
    const settings::SettingsPlace &place = look.place();
    // The record keeps the icon's name and fingerprint without getters; the file has them.
    if (json) {
        printJson(ctx, QJsonObject {
                           {QStringLiteral("app_path"), config.appPath()},
                           {QStringLiteral("app_name"), config.appName()},
                           {QStringLiteral("app_path_name"), config.appPathName()},
                           {QStringLiteral("link_file_name"), config.lnkName()},
                           {QStringLiteral("ico_name"), look.value(QStringLiteral("ico_name"))},
                           {QStringLiteral("ico_md5"), look.value(QStringLiteral("ico_md5"))},
                           {QStringLiteral("is_modify_link"), config.isModifyLink()},
                           {QStringLiteral("is_modify_app_ico"), config.isModifyAppIco()},
                           {QStringLiteral("icon_path"), look.iconPath()},
                           {QStringLiteral("settings_file"), place.file},
                           {QStringLiteral("icon_folder"), place.iconFolder()},
                           {QStringLiteral("per_user"), place.perUser},
                       });
        return Ok;
    }
    ctx.out << "app_path=" << printable(config.appPath()) << '\n'
            << "app_name=" << printable(config.appName()) << '\n'
            << "app_path_name=" << printable(config.appPathName()) << '\n'
            << "link_file_name=" << printable(config.lnkName()) << '\n'
            << "ico_name=" << printable(look.value(QStringLiteral("ico_name"))) << '\n'
            << "ico_md5=" << printable(look.value(QStringLiteral("ico_md5"))) << '\n'
            << "is_modify_link=" << onOff(config.isModifyLink()) << '\n'
            << "is_modify_app_ico=" << onOff(config.isModifyAppIco()) << '\n'
            << "icon_path=" << printable(look.iconPath()) << '\n'
            << "settings_file=" << printable(place.file) << '\n'
            << "icon_folder=" << printable(place.iconFolder()) << '\n'
            << "per_user=" << onOff(place.perUser) << '\n';
    return Ok;
}

int cmdSetExe(Context &ctx, const QStringList &args)
{
    ModifyAppConfig *config = nullptr;
    if (const int rc = setArgument(ctx, "set-exe", args, &ModifyAppConfig::setAppPathName, &config,
                                   exePathProblem))
        return rc;
    // Saved either way: the executable may be built or copied there later.
    const QString exe = config->appPathName();
    const QString shown = platform::shownPath(exe);
    if (!QFileInfo::exists(exe)) {
        warn(ctx, QStringLiteral("%1 does not exist").arg(shown));
    } else if (const apply::IconTargetProblem p = apply::iconTargetFor(exe)->programProblem();
               !p.what.isEmpty()) {
        warn(ctx, p.what, p.why);
    }
    return Ok;
}

int cmdSetLinkName(Context &ctx, const QStringList &args)
{
    // The name the shortcuts get on 'apply': one that cannot be a file name is refused here.
    return setArgument(ctx, "set-link-name", args, &ModifyAppConfig::setLnkName, nullptr,
                       linkNameRefusal);
}

// Sets one or both request flags that cmdApply acts on. An option left out keeps its stored value:
// "--icon off" alone calls setModifyAppIco(false) and never touches the link flag.
int cmdSetFlags(Context &ctx, const QStringList &args)
{
    const Command &cmd = self("set-flags");
    ArgParser p {ctx, cmd, args};
    QString icon, link;
    QStringList rest;
    // The chain stops at the first call that fails, and p.status then holds the exit code to
    // return.
    if (!p.option(QStringLiteral("--icon"), &icon) || !p.option(QStringLiteral("--link"), &link)
        || !p.positionals(0, 0, &rest))
        return p.status;
    // A null string stands for an option that was not given. An empty but non-null value passes
    // this test and is refused by parseOnOff() below.
    if (icon.isNull() && link.isNull())
        return usageError(ctx, cmd, QStringLiteral("give --icon or --link"));
    // Both values are parsed before the settings change begins, so "--icon on --link maybe" ends
    // as a usage error with neither flag changed.
    bool iconOn = false, linkOn = false;
    if (!icon.isNull() && !parseOnOff(icon, &iconOn))
        return usageError(ctx, cmd, QStringLiteral("--icon takes on or off"));
    if (!link.isNull() && !parseOnOff(link, &linkOn))
        return usageError(ctx, cmd, QStringLiteral("--link takes on or off"));
    SettingsChange change(ctx);
    if (!change.begin())
        return Failed;
    ModifyAppConfig &config = change.config();
    // The same null test guards each setter; without it the initial false of iconOn or linkOn
    // would overwrite a flag the user did not mention.
    if (!icon.isNull())
        config.setModifyAppIco(iconOn);
    if (!link.isNull())
        config.setModifyLink(linkOn);
    return change.save() ? Ok : Failed;
}

} // namespace kvt::cli
