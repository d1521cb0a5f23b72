// SPDX-License-Identifier: MIT
// What kvt-appinfo loads: a command that decodes no picture starts with Qt Core alone; the
// commands that decode or draw load the picture module (and Qt Gui with it), and without
// the module they fail with one clear line and change nothing.
#include "common/sample_executable_p.h"
#include "test_support_p.h"

#include <QtCore/QProcessEnvironment>
#include <QtGui/QImage>

using kvt::test::cli;

namespace {
struct Run
{
    int exitCode = -1;
    QByteArray err;
    QStringList loaded; // every shared object the dynamic loader mapped, by file name
};

// Runs the tool in `folder` with the loader's trace written to files of its own (the tool
// takes its standard error over while it decodes, which would swallow a trace there).
Run runTraced(const QString &program, const QStringList &args, const QString &folder)
{
    QTemporaryDir trace;
    kvt::test::RunOptions how;
    how.workDir = folder;
    how.variables = {
        {QStringLiteral("LD_DEBUG"), QStringLiteral("files")},
        {QStringLiteral("LD_DEBUG_OUTPUT"), trace.filePath(QStringLiteral("ld"))},
        {QStringLiteral("XDG_DATA_HOME"), QDir(folder).filePath(QStringLiteral("xdg"))}};
    const kvt::test::ProcessResult p = kvt::test::run(program, args, how);
    Run r;
    if (!p.finished)
        return r;
    r.exitCode = p.exitCode;
    r.err = p.err;
    const QStringList traces = QDir(trace.path()).entryList(QDir::Files);
    for (const QString &name : traces) {
        for (const QByteArray &line : kvt::test::readAll(trace.filePath(name)).split('\n')) {
            // "   1234:	file=libQt5Gui.so.5 [0];  needed by ..." (or "dynamically loaded
            // by")
            const auto at = line.indexOf("file=");
            if (at < 0 || (!line.contains("needed by") && !line.contains("dynamically loaded")))
                continue;
            const QByteArray file = line.mid(at + 5, line.indexOf(' ', at) - at - 5);
            r.loaded << QFileInfo(QString::fromLocal8Bit(file)).fileName();
        }
    }
    return r;
}

bool loadedAny(const QStringList &loaded, const QString &stem)
{
    for (const QString &f : loaded) {
        if (f.contains(stem))
            return true;
    }
    return false;
}

void writePng(const QString &path)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x80, 0xc0, 0xa0));
    QVERIFY(image.save(path, "PNG"));
}

void writeSampleExe(const QString &path)
{
    const auto bytes = kvt::pe::buildSampleExecutable();
    QVERIFY(kvt::test::writeAll(
        path, QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()))));
}

// The folder a row runs in: sample.exe, pic.png, a Linux program "prog", and settings that
// name `exe` with pic.png stored as the icon (made by the tool itself).
void prepareFolder(const QString &folder, const QString &exe)
{
    writeSampleExe(QDir(folder).filePath(QStringLiteral("sample.exe")));
    writePng(QDir(folder).filePath(QStringLiteral("pic.png")));
    QVERIFY(
        kvt::test::writeAll(QDir(folder).filePath(QStringLiteral("prog")), "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(QDir(folder).filePath(QStringLiteral("prog")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const QStringList &step :
         {QStringList {QStringLiteral("set-exe"), exe},
          QStringList {QStringLiteral("set-icon"), QStringLiteral("pic.png")}}) {
        const kvt::test::ProcessResult r = kvt::test::run(cli(), step, folder);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
}

// Every file below `folder` with its bytes.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        files.insert(p, kvt::test::readAll(p));
    }
    return files;
}

QString qtLibrary(const char *module)
{
    return QStringLiteral("libQt%1%2.so").arg(QT_VERSION >> 16).arg(QLatin1String(module));
}

const QString kModule = QStringLiteral("kvt-appinfo-pictures.so");
} // namespace

class CliLoadingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (cli().isEmpty())
            QSKIP("KVT_CLI is not set");
        // ld.so's own trace: the test needs the trace to name what it loads.
        QTemporaryDir folder;
        const Run r = runTraced(cli(), {QStringLiteral("--version")}, folder.path());
        if (!loadedAny(r.loaded, qtLibrary("Core")))
            QSKIP("the dynamic loader writes no LD_DEBUG trace here");
    }
    void picturesLoadOnlyWhereDecoded_data();
    void picturesLoadOnlyWhereDecoded();
    void withoutTheModule_data();
    void withoutTheModule();
    void moduleHoldsNoLibraryState();
};

void CliLoadingTest::picturesLoadOnlyWhereDecoded_data()
{
    QTest::addColumn<QString>("exe"); // what the folder's settings name
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("decodes");

    const QString pe = QStringLiteral("sample.exe");
    const QString program = QStringLiteral("prog");
    auto words = [](const char *s) { return QString::fromLatin1(s).split(QLatin1Char(' ')); };
    QTest::newRow("--version") << pe << words("--version") << false;
    QTest::newRow("help") << pe << words("help edit") << false;
    QTest::newRow("version") << pe << words("version sample.exe") << false;
    QTest::newRow("version --json") << pe << words("version --json sample.exe") << false;
    QTest::newRow("resources") << pe << words("resources sample.exe") << false;
    QTest::newRow("show") << pe << words("show") << false;
    QTest::newRow("show --json") << pe << words("show --json") << false;
    QTest::newRow("set-exe") << pe << words("set-exe sample.exe") << false;
    QTest::newRow("set-flags") << pe << words("set-flags --link off") << false;
    QTest::newRow("edit --version-string")
        << pe << words("edit --version-string CompanyName=Kvt sample.exe") << false;
    QTest::newRow("edit --file-version --dry-run")
        << pe << words("edit --file-version 1.2.3.4 --dry-run sample.exe") << false;
    QTest::newRow("extract-icon") << pe << words("extract-icon sample.exe out.ico") << false;
    // The stored icon is an ICO already: writing it into an executable decodes nothing.
    QTest::newRow("apply, executable") << pe << words("apply") << false;
    QTest::newRow("set-icon") << pe << words("set-icon --force pic.png") << true;
    QTest::newRow("edit --icon") << pe << words("edit --icon pic.png sample.exe") << true;
    // A Linux program's launchers get PNGs made from the stored icon.
    QTest::newRow("apply, Linux program") << program << words("apply") << true;
}

// Every read command starts without Qt Gui, Widgets or the module; the commands that
// decode load the module and Gui with it.
void CliLoadingTest::picturesLoadOnlyWhereDecoded()
{
    QFETCH(QString, exe);
    QFETCH(QStringList, command);
    QFETCH(bool, decodes);
    QTemporaryDir folder;
    prepareFolder(folder.path(), exe);
    if (QTest::currentTestFailed())
        return;

    const Run r = runTraced(cli(), command, folder.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(loadedAny(r.loaded, qtLibrary("Core")), qPrintable(r.loaded.join(QLatin1Char(' '))));
    QCOMPARE(loadedAny(r.loaded, kModule), decodes);
    QCOMPARE(loadedAny(r.loaded, qtLibrary("Gui")), decodes);
    // (Qt's image plugins may bring Widgets in where a picture is decoded: its SVG one does.)
    if (!decodes)
        QVERIFY2(!loadedAny(r.loaded, qtLibrary("Widgets")),
                 qPrintable(r.loaded.join(QLatin1Char(' '))));
}

void CliLoadingTest::withoutTheModule_data()
{
    QTest::addColumn<QString>("exe"); // what the folder's settings name
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("changed"); // the file that changes on success, else empty

    const QString pe = QStringLiteral("sample.exe");
    auto words = [](const char *s) { return QString::fromLatin1(s).split(QLatin1Char(' ')); };
    QTest::newRow("version still runs") << pe << words("version sample.exe") << 0 << QString();
    QTest::newRow("edit --version-string still runs")
        << pe << words("edit --version-string CompanyName=Kvt sample.exe") << 0
        << QStringLiteral("sample.exe");
    QTest::newRow("edit --icon refused")
        << pe << words("edit --icon pic.png sample.exe") << 1 << QString();
    QTest::newRow("set-icon refused") << pe << words("set-icon --force pic.png") << 1 << QString();
    QTest::newRow("apply, Linux program refused")
        << QStringLiteral("prog") << words("apply") << 1 << QString();
}

// A tool whose module is missing (a copy of the binary alone, or a damaged install):
// the read and plain edit commands still work; a command that needs pictures fails with
// one line naming the module, and nothing on disk changes.
void CliLoadingTest::withoutTheModule()
{
    QFETCH(QString, exe);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, changed);
    QTemporaryDir folder;
    prepareFolder(folder.path(), exe);
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir bin;
    const QString alone = bin.filePath(QStringLiteral("kvt-appinfo"));
    QVERIFY(QFile::copy(cli(), alone));

    const QMap<QString, QByteArray> before = filesBelow(folder.path());
    const Run r = runTraced(alone, command, folder.path());
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(!loadedAny(r.loaded, qtLibrary("Gui")));
    const QMap<QString, QByteArray> after = filesBelow(folder.path());
    if (exitCode != 0) {
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("kvt-appinfo: error: ")
                     && lines.first().contains("picture support")
                     && lines.first().contains(kModule.toUtf8()),
                 r.err.constData());
        QCOMPARE(after, before);
    } else {
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        const QString path = QDir(folder.path()).filePath(changed);
        for (auto i = before.constBegin(); i != before.constEnd(); ++i) {
            if (i.key() != path)
                QVERIFY2(after.value(i.key()) == i.value(), qPrintable(i.key()));
        }
        if (!changed.isEmpty())
            QVERIFY(after.value(path) != before.value(path));
    }
}

// The module is picture code only: were the settings or platform layers linked into it, a
// process would hold two lock registries (and two of every other piece of their state).
void CliLoadingTest::moduleHoldsNoLibraryState()
{
    const QString module = kvt::test::env("KVT_PICTURE_MODULE");
    QVERIFY2(QFileInfo(module).isFile(), qPrintable(module));
    const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
    if (nm.isEmpty())
        QSKIP("nm (binutils) is not installed");
    const kvt::test::ProcessResult r =
        kvt::test::run(nm, {QStringLiteral("-C"), QStringLiteral("--defined-only"), module});
    QCOMPARE(r.exitCode, 0);
    QStringList foreign;
    int pictureCode = 0;
    for (const QByteArray &line : r.out.split('\n')) {
        const QByteArray name = line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1);
        if (name.startsWith("kvt::pictures::iconFileFromImage"))
            ++pictureCode;
        if (name.startsWith("kvt::apply::") || name.startsWith("kvt::settings::")
            || name.startsWith("kvt::platform::") || name.contains("ModifyAppConfig")
            || name.contains("ModifyAppIconBase"))
            foreign << QString::fromUtf8(name);
    }
    QVERIFY2(pictureCode > 0, "nm lists none of the module's own functions");
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(QLatin1Char('\n'))));
}

QTEST_MAIN(CliLoadingTest)
#include "tst_cli_loading.moc"
