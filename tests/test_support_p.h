// SPDX-License-Identifier: MIT
// Small helpers shared by the tests.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace kvt::test {

// Runs the test body in a fresh temporary working directory, and goes back afterwards.
class ScopedWorkDir
{
public:
    ScopedWorkDir()
        : m_old(QDir::currentPath())
    {
        if (m_dir.isValid())
            QDir::setCurrent(m_dir.path());
    }
    ~ScopedWorkDir() { QDir::setCurrent(m_old); }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QString m_old;
    QTemporaryDir m_dir;
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Every entry below `folder` by its relative path: a file's bytes, "<dir>" for a folder.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> m;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        m.insert(QDir(folder).relativeFilePath(p),
                 QFileInfo(p).isFile() ? readAll(p) : QByteArray("<dir>"));
    }
    return m;
}

// An environment variable set for the life of the object, for this process and the
// programs it starts.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QString &value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull()) // a null value: unset for the object's life
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// Writes `bytes` to `path`, making the folders on the way.
inline bool touch(const QString &path, const QByteArray &bytes = "MZ")
{
    QDir().mkpath(QFileInfo(path).path());
    return writeAll(path, bytes);
}

// Every name in `folder`, hidden and system ones too, without "." and "..".
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// A path the build hands over in `variable`, as this process reaches it: a Windows build
// running under Wine sees the build's absolute POSIX paths on drive Z:.
inline QString buildPath(const char *variable)
{
    const QString path = env(variable);
    const bool windows = QDir::separator() == QLatin1Char('\\');
    return windows && path.startsWith(QLatin1Char('/')) ? QStringLiteral("Z:") + path : path;
}

// A program or fixture the suite built for Windows.
inline QString winBin(const QString &name)
{
    return QDir(buildPath("KVT_WIN_BIN_DIR")).filePath(name);
}

// A copy of the built fixture `name` at `to`, which must not exist yet; empty when the
// fixture was not built.
inline QString stageFixture(const QString &name, const QString &to)
{
    return QFile::copy(winBin(name), to) ? to : QString();
}

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

// Runs as root may write anything, so a check on a file or folder that may not be written
// only holds for another user: there such a run drops to nobody through setpriv.
inline bool isRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

inline QString setpriv()
{
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

// How a program is run: in `workDir` (this process's own when empty), with `variables`
// set over this process's environment (a null value unsets one), for at most `timeoutMs`,
// and, when `unprivileged` and the suite runs as root, as nobody.
struct RunOptions
{
    QString workDir;
    QList<QPair<QString, QString>> variables;
    int timeoutMs = 120000;
    bool unprivileged = false;
};

inline ProcessResult run(const QString &program, const QStringList &args, const RunOptions &how)
{
    if (how.unprivileged && isRoot()) {
        RunOptions asNobody = how;
        asNobody.unprivileged = false;
        return run(setpriv(),
                   QStringList {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                QStringLiteral("--clear-groups"), program}
                       + args,
                   asNobody);
    }
    QProcess p;
    if (!how.workDir.isEmpty())
        p.setWorkingDirectory(how.workDir);
    if (!how.variables.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const auto &v : how.variables) {
            if (v.second.isNull())
                e.remove(v.first);
            else
                e.insert(v.first, v.second);
        }
        p.setProcessEnvironment(e);
    }
    p.start(program, args);
    ProcessResult r;
    r.finished = p.waitForStarted(how.timeoutMs) && p.waitForFinished(how.timeoutMs);
    if (!r.finished)
        p.kill();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline ProcessResult run(const QString &program, const QStringList &args,
                         const QString &workDir = QString(), int timeoutMs = 120000)
{
    RunOptions how;
    how.workDir = workDir;
    how.timeoutMs = timeoutMs;
    return run(program, args, how);
}

// The suite's kvt-appinfo.
inline QString cli()
{
    return env("KVT_CLI");
}

// kvt-appinfo with `args`, working in `folder` (its -C; none when `folder` is empty).
inline ProcessResult runTool(const QString &folder, const QStringList &args,
                             const RunOptions &how = RunOptions())
{
    return run(cli(), folder.isEmpty() ? args : QStringList {QStringLiteral("-C"), folder} + args,
               how);
}

// The first line the suite's Windows programs print (tests/win, the fixtures): a run
// without it never got to the program, which is the machine's failure, not the program's.
inline constexpr char kStartedLine[] = "kvt-started";

// One of the suite's Windows programs run as it is (the Windows build's tests): its start
// line taken off.
inline ProcessResult runSuiteProgram(const QString &program, const QStringList &args)
{
    ProcessResult r = run(program, args);
    if (r.out.startsWith(kStartedLine))
        r.out.remove(0, r.out.indexOf('\n') + 1);
    return r;
}

// Runs a Windows program under the test run's Wine. Output goes to a file: a pipe may be
// held open by Wine's background services long after the program ends.
inline ProcessResult runWineOnce(const QStringList &args, const QString &workDir, int timeoutMs)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    const QString outFile = workDir + QStringLiteral("/wine-output.txt");
    QFile::remove(outFile);
    p.setStandardOutputFile(outFile);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(env("KVT_WINE"), args);
    ProcessResult r;
    r.finished = p.waitForStarted(60000) && p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = r.finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = readAll(outFile);
    QFile::remove(outFile);
    return r;
}

// As runWineOnce, for a program that prints kStartedLine first (`marks`; the built-in
// sample does not): the line is taken off the output, and a run without it, one that
// did not start, is tried once more, saying so. What the program itself reports, its
// output and exit code, is never a reason to try again.
inline ProcessResult runWine(const QStringList &args, const QString &workDir,
                             int timeoutMs = 180000, bool marks = true)
{
    for (int attempt = 1;; ++attempt) {
        ProcessResult r = runWineOnce(args, workDir, timeoutMs);
        const QByteArray first = r.out.left(r.out.indexOf('\n')).trimmed();
        if (marks && first == kStartedLine) {
            r.out.remove(0, r.out.indexOf('\n') + 1);
            return r;
        }
        if (!marks || attempt == 2)
            return r;
        qInfo("%s did not start under Wine (exit %d, no start line): running it once more",
              qPrintable(QFileInfo(args.value(0)).fileName()), r.exitCode);
    }
}

// False only as root without setpriv.
inline bool canRunUnprivileged()
{
    return !isRoot() || !setpriv().isEmpty();
}

inline ProcessResult runUnprivileged(const QString &program, const QStringList &args,
                                     const QString &workDir = QString(), int timeoutMs = 120000)
{
    RunOptions how;
    how.workDir = workDir;
    how.timeoutMs = timeoutMs;
    how.unprivileged = true;
    return run(program, args, how);
}

// As root, gives `path` and everything below it to nobody, so unprivileged runs can use it.
inline bool handToUnprivileged(const QString &path)
{
#ifdef Q_OS_UNIX
    if (!isRoot())
        return true;
    const passwd *pw = ::getpwnam("nobody");
    if (!pw)
        return false;
    QStringList all {path};
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    for (const QString &p : qAsConst(all)) {
        if (::lchown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return false;
    }
#else
    Q_UNUSED(path);
#endif
    return true;
}

// As root, runs the current row of this test again in a child as nobody; its output is
// in `out`. Use: if (isRoot()) { check rerunRowUnprivileged(); return; }
inline ProcessResult rerunRowUnprivileged()
{
    const QString row = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(':')
                        + QString::fromLocal8Bit(QTest::currentDataTag());
    return runUnprivileged(QCoreApplication::applicationFilePath(), {row});
}

} // namespace kvt::test
