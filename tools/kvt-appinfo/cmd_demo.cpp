// SPDX-License-Identifier: MIT
// The library's whole road on a built-in sample executable and a drawn icon.
#include "cli_p.h"

#include "apply/resource_edit_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

namespace kvt::cli {

namespace {
QImage drawSampleIcon()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 256, 256);
    g.setColorAt(0, QColor(0x1e, 0x88, 0xe5));
    g.setColorAt(1, QColor(0x8e, 0x24, 0xaa));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(8, 8, 240, 240, 48, 48);
    p.setBrush(QColor(0xff, 0xd5, 0x4f));
    p.drawEllipse(QPointF(128, 128), 64, 64);
    p.setBrush(Qt::white);
    p.drawRect(60, 180, 136, 20);
    return image;
}

// What a demo leaves in its folder; the icon folder holds only stored icons.
const char *const kDemoFiles[] = {"sample.exe", "sample-icon.png", "carried-icon.png",
                                  "AppInfo.ini", "AppInfo.ini.kvt-lock"};
const QString kIconFolder = QStringLiteral("icon");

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
        if (fi.fileName() == kIconFolder && fi.isDir() && !fi.isSymLink()) {
            for (const QFileInfo &icon : QDir(fi.filePath()).entryInfoList(all)) {
                if (!icon.isFile() || icon.isSymLink()
                    || !icon.fileName().endsWith(QLatin1String("_app_ico.ico"))) {
                    fail(ctx,
                         QStringLiteral("cannot run the demo in %1")
                             .arg(QDir::toNativeSeparators(dir)),
                         QStringLiteral("%1 holds files the demo did not write")
                             .arg(QDir::toNativeSeparators(fi.filePath())));
                    return false;
                }
                remove << icon.filePath();
            }
            continue;
        }
        if (!isDemoFile(fi.fileName()) || !fi.isFile() || fi.isSymLink()) {
            fail(ctx,
                 QStringLiteral("cannot run the demo in %1").arg(QDir::toNativeSeparators(dir)),
                 QStringLiteral("it holds files the demo did not write, such as %1")
                     .arg(fi.fileName()));
            return false;
        }
        remove << fi.filePath();
    }
    for (const QString &path : qAsConst(remove)) {
        if (!QFile::remove(path)) {
            fail(ctx, QStringLiteral("cannot remove %1").arg(QDir::toNativeSeparators(path)),
                 QStringLiteral("an earlier demo's file stays"));
            return false;
        }
    }
    d.rmdir(kIconFolder);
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
} // namespace

int cmdDemo(Context &ctx, const QStringList &args)
{
    ArgParser p {ctx, self("demo"), args};
    QString keep;
    QStringList rest;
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
    const QString exe = QDir(dir).filePath(QStringLiteral("sample.exe"));
    const QString png = QDir(dir).filePath(QStringLiteral("sample-icon.png"));
    const QString carried = QDir(dir).filePath(QStringLiteral("carried-icon.png"));

    const QByteArray sample = apply::sampleExecutable();
    QFile out(exe);
    if (!out.open(QIODevice::WriteOnly) || out.write(sample) != qint64(sample.size())
        || !out.flush())
        return fail(ctx, QStringLiteral("cannot write %1").arg(exe), out.errorString());
    out.close();
    if (!drawSampleIcon().save(png, "PNG"))
        return fail(ctx, QStringLiteral("cannot write %1").arg(png));
    ctx.out << "Sample executable " << exe << " (" << sample.size()
            << " bytes, made by this tool)\n"
            << "Sample icon       " << png << "\n\nResources before:\n";
    printResources(ctx, exe);
    ctx.out << '\n';

    if (!step(ctx, dir, {QStringLiteral("set-exe"), exe})
        || !step(ctx, dir, {QStringLiteral("set-icon"), png})
        || !step(ctx, dir, {QStringLiteral("apply")}))
        return Failed;

    ctx.out << "\nResources after:\n";
    printResources(ctx, exe);
    const QImage icon = QImage::fromData(carriedIcon(exe), "ICO");
    if (icon.isNull() || !icon.save(carried, "PNG"))
        return fail(ctx, QStringLiteral("the executable's icon could not be read back"));
    ctx.out << "\nThe executable's icon, read back: " << carried << " (" << icon.width() << 'x'
            << icon.height() << ")\n"
            << "Settings:  " << QDir(dir).filePath(QStringLiteral("AppInfo.ini")) << '\n'
            << "Icon file: " << QDir(dir).filePath(QStringLiteral("icon")) << '\n'
            << "Everything is in " << dir << '\n';
    return Ok;
}

} // namespace kvt::cli
