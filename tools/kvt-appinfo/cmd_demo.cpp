// SPDX-License-Identifier: MIT
// The library's whole road on a built-in sample executable and a drawn icon.
#include "cli_p.h"
#include "os_p.h"
#include "pictures_p.h"

#include "apply/desktop_entries_p.h"
#include "apply/targets/icon_target_p.h"
#include "common/resource_edit_p.h"
#include "settings/settings_lock_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <functional>

namespace kvt::cli {

namespace {
// What a demo leaves in its folder; the icon folder holds only stored icons.
const char *const kDemoFiles[] = {"sample.exe",  "sample-icon.png",       "carried-icon.png",
                                  "AppInfo.ini", settings::kLockFileName, "sample-app"};
const QString kIconFolder = QStringLiteral("icon");
// The desktop demo's private XDG data folder: its launcher and icon theme.
const QString kDataFolder = QStringLiteral("xdg-data");
const QString kLauncher = QStringLiteral("kvt-demo-sample-app.desktop");

// Whether `folder` holds only what the desktop demo writes there.
bool onlyDemoData(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        const QString rel = QDir(folder).relativeFilePath(path);
        if (fi.isSymLink())
            return false;
        if (fi.isDir())
            continue;
        const bool launcher = rel == QLatin1String("applications/") + kLauncher;
        const bool icon =
            rel.startsWith(QLatin1String("icons/hicolor/"))
            && (rel.endsWith(QLatin1String(".png")) || rel.endsWith(QLatin1String(".cache"))
                || rel.endsWith(QLatin1String(".kvt-record")));
        if (!launcher && !icon)
            return false;
    }
    return true;
}

bool isDemoFile(const QString &name)
{
    for (const char *f : kDemoFiles) {
        if (name == QLatin1String(f))
            return true;
    }
    return false;
}

// Empties `dir` of an earlier demo's files. Refuses, removing nothing, when it holds
// anything else: the folder may be someone's own.
bool clearEarlierDemo(Context &ctx, const QString &dir)
{
    const QDir d(dir);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList remove;
    for (const QFileInfo &fi : d.entryInfoList(all)) {
        if (fi.fileName() == kDataFolder && fi.isDir() && !fi.isSymLink()) {
            if (!onlyDemoData(fi.filePath())) {
                fail(ctx, QStringLiteral("cannot run the demo in %1").arg(platform::shownPath(dir)),
                     QStringLiteral("%1 holds files the demo did not write")
                         .arg(platform::shownPath(fi.filePath())));
                return false;
            }
            continue;
        }
        if (fi.fileName() == kIconFolder && fi.isDir() && !fi.isSymLink()) {
            for (const QFileInfo &icon : QDir(fi.filePath()).entryInfoList(all)) {
                if (!icon.isFile() || icon.isSymLink()
                    || !icon.fileName().endsWith(QLatin1String("_app_ico.ico"))) {
                    fail(ctx,
                         QStringLiteral("cannot run the demo in %1").arg(platform::shownPath(dir)),
                         QStringLiteral("%1 holds files the demo did not write")
                             .arg(platform::shownPath(fi.filePath())));
                    return false;
                }
                remove << icon.filePath();
            }
            continue;
        }
        if (!isDemoFile(fi.fileName()) || !fi.isFile() || fi.isSymLink()) {
            fail(ctx, QStringLiteral("cannot run the demo in %1").arg(platform::shownPath(dir)),
                 QStringLiteral("it holds files the demo did not write, such as %1")
                     .arg(fi.fileName()));
            return false;
        }
        remove << fi.filePath();
    }
    for (const QString &path : qAsConst(remove)) {
        if (!QFile::remove(path)) {
            fail(ctx, QStringLiteral("cannot remove %1").arg(platform::shownPath(path)),
                 QStringLiteral("an earlier demo's file stays"));
            return false;
        }
    }
    d.rmdir(kIconFolder);
    if (QFileInfo(d.filePath(kDataFolder)).isDir()
        && !QDir(d.filePath(kDataFolder)).removeRecursively()) {
        fail(ctx,
             QStringLiteral("cannot remove %1").arg(platform::shownPath(d.filePath(kDataFolder))),
             QStringLiteral("an earlier demo's file stays"));
        return false;
    }
    return true;
}

// One step as its own process, as a host's later run would be; its output is shown.
bool step(Context &ctx, const QString &dir, const QStringList &args)
{
    ctx.out << "$ kvt-appinfo " << args.join(QLatin1Char(' ')) << '\n';
    ctx.out.flush();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            QStringList {QStringLiteral("-C"), dir} + args);
    if (!p.waitForFinished(120000)) {
        fail(ctx, QStringLiteral("the step did not finish"));
        return false;
    }
    ctx.out << p.readAll();
    ctx.out.flush();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The icon road as a user takes it (set-exe, set-icon and apply, each a run of its own),
// with `what` shown before and after.
bool iconRoad(Context &ctx, const QString &dir, const QString &program, const QString &picture,
              const char *what, const std::function<void()> &show)
{
    ctx.out << what << " before:\n";
    show();
    ctx.out << '\n';
    if (!step(ctx, dir, {QStringLiteral("set-exe"), program})
        || !step(ctx, dir, {QStringLiteral("set-icon"), picture})
        || !step(ctx, dir, {QStringLiteral("apply")}))
        return false;
    ctx.out << '\n' << what << " after:\n";
    show();
    return true;
}
void printLauncher(Context &ctx, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            ctx.out << "  " << printable(QString::fromUtf8(line)) << '\n';
    }
}

// The same road for a program that is not a Windows executable: its launcher in a private
// XDG data folder names the icon the demo installs into that folder's icon theme.
int desktopDemo(Context &ctx, const QString &dir)
{
    const QString program = QDir(dir).filePath(QStringLiteral("sample-app"));
    const QString png = QDir(dir).filePath(QStringLiteral("sample-icon.png"));
    const QString data = QDir(dir).filePath(kDataFolder);
    const QString launcher = data + QLatin1String("/applications/") + kLauncher;
    QFile out(program);
    if (!out.open(QIODevice::WriteOnly) || out.write("#!/bin/sh\necho sample app\n") < 0
        || !out.flush()
        || !out.setPermissions(out.permissions() | QFile::ExeOwner | QFile::ExeGroup
                               | QFile::ExeOther))
        return fail(ctx, QStringLiteral("cannot write %1").arg(program), out.errorString());
    out.close();
    if (!writeSampleIcon(png))
        return fail(ctx, QStringLiteral("cannot write %1").arg(png));
    const QByteArray entry =
        "[Desktop Entry]\nType=Application\nName=Sample App\n"
        "Comment=The kvt-appinfo demo's program\nExec="
        + QByteArray::fromStdString(kvt::formats::desktop::escapeValue(
            kvt::formats::desktop::quoteExecArgument(QFile::encodeName(program).toStdString())))
        + " %U\nIcon=application-x-executable\nTerminal=true\n";
    if (!QDir().mkpath(QFileInfo(launcher).path()))
        return fail(ctx, QStringLiteral("cannot create %1").arg(QFileInfo(launcher).path()));
    QFile l(launcher);
    if (!l.open(QIODevice::WriteOnly) || l.write(entry) != entry.size() || !l.flush())
        return fail(ctx, QStringLiteral("cannot write %1").arg(launcher), l.errorString());
    l.close();
    // This run and its steps see only the demo's data folder as the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));

    ctx.out << "Sample program " << program << " (not a Windows executable)\n"
            << "Sample icon    " << png << "\n"
            << "XDG_DATA_HOME  " << data << "\n\n";
    if (!iconRoad(ctx, dir, program, png, "Launcher", [&] { printLauncher(ctx, launcher); }))
        return Failed;
    const QString name = apply::desktopIconName(program);
    ctx.out << "\nThe desktop shows " << name << " from " << data + QStringLiteral("/icons/hicolor")
            << " for:\n";
    for (const QString &line : apply::iconTargetFor(program)->shownIcon())
        ctx.out << "  " << printable(line) << '\n';
    ctx.out << "Everything is in " << dir << '\n';
    return Ok;
}
} // namespace

int cmdDemo(Context &ctx, const QStringList &args)
{
    ArgParser p {ctx, self("demo"), args};
    QString keep;
    QStringList rest;
    const bool desktop = p.flag(QStringLiteral("--desktop"));
    if (!p.option(QStringLiteral("--keep"), &keep) || !p.positionals(0, 0, &rest))
        return p.status;
    QString dir = keep;
    if (dir.isEmpty()) {
        QTemporaryDir temp(QDir::temp().filePath(QStringLiteral("kvt-demo-XXXXXX")));
        temp.setAutoRemove(false);
        dir = temp.path();
    }
    if (!QDir().mkpath(dir))
        return fail(ctx, QStringLiteral("cannot create %1").arg(dir));
    dir = QDir(dir).absolutePath();
    if (!keep.isEmpty() && !clearEarlierDemo(ctx, dir))
        return Failed;
    if (desktop) {
        if (!hasLinuxDesktop())
            return fail(ctx, QStringLiteral("cannot run the desktop demo"),
                        QStringLiteral("it shows a Linux desktop's launchers"));
        return desktopDemo(ctx, dir);
    }
    const QString exe = QDir(dir).filePath(QStringLiteral("sample.exe"));
    const QString png = QDir(dir).filePath(QStringLiteral("sample-icon.png"));
    const QString carried = QDir(dir).filePath(QStringLiteral("carried-icon.png"));

    const QByteArray sample = apply::sampleExecutable();
    QFile out(exe);
    if (!out.open(QIODevice::WriteOnly) || out.write(sample) != qint64(sample.size())
        || !out.flush())
        return fail(ctx, QStringLiteral("cannot write %1").arg(exe), out.errorString());
    out.close();
    if (!writeSampleIcon(png))
        return fail(ctx, QStringLiteral("cannot write %1").arg(png));
    ctx.out << "Sample executable " << exe << " (" << sample.size()
            << " bytes, made by this tool)\n"
            << "Sample icon       " << png << "\n\n";
    if (!iconRoad(ctx, dir, exe, png, "Resources", [&] { printResources(ctx, exe); }))
        return Failed;
    const QSize icon = writeIconAsPng(carriedIcon(exe), carried);
    if (!icon.isValid())
        return fail(ctx, QStringLiteral("the executable's icon could not be read back"));
    ctx.out << "\nThe executable's icon, read back: " << carried << " (" << icon.width() << 'x'
            << icon.height() << ")\n"
            << "Settings:  " << QDir(dir).filePath(QStringLiteral("AppInfo.ini")) << '\n'
            << "Icon file: " << QDir(dir).filePath(QStringLiteral("icon")) << '\n'
            << "Everything is in " << dir << '\n';
    return Ok;
}

} // namespace kvt::cli
