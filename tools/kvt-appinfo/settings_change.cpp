// SPDX-License-Identifier: MIT
// Reading the settings without writing them, changing them under the folder's lock, and
// what the run does with signals and with Qt's own messages.
#include "cli_p.h"

#include "settings/settings_lock_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <csignal>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

namespace kvt::cli {

namespace {
const QString kSettingsFile = QStringLiteral("AppInfo.ini");

volatile std::sig_atomic_t g_stopSignal = 0;
bool g_stopReported = false;

extern "C" void onStopSignal(int sig)
{
    if (!g_stopSignal)
        g_stopSignal = sig;
}

void holdBackStopSignals()
{
#ifdef Q_OS_UNIX
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#else
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#endif
}

bool noStopSignal()
{
    return g_stopSignal == 0;
}

// Built on the first change, before the process's settings are: destroyed after them, so
// their final save at exit is still under the lock.
settings::SettingsLock &runLock()
{
    static settings::SettingsLock lock(QDir::currentPath());
    return lock;
}

QString settingsPath()
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(kSettingsFile));
}

// A sentence made for a message box, as the tail of a line: without its final period.
QString asClause(const QString &text)
{
    QString t = printable(text.trimmed());
    while (t.endsWith(QLatin1Char('.')) && !t.endsWith(QLatin1String("..")))
        t.chop(1);
    return t;
}

void printLine(Context &ctx, const char *kind, const QString &what, const QString &why)
{
    ctx.out.flush();
    ctx.err << ctx.program << ": " << kind << ": " << asClause(what);
    if (!why.isEmpty())
        ctx.err << ": " << asClause(why);
    ctx.err << '\n';
    ctx.err.flush();
}

void toolMessages(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    static const bool show = qEnvironmentVariableIntValue("KVT_APPINFO_DEBUG") != 0;
    if (!show && type != QtFatalMsg)
        return;
    std::fprintf(stderr, "kvt-appinfo: %s: %s\n", context.category ? context.category : "qt",
                 printable(msg).toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

int fail(Context &ctx, const QString &what, const QString &why)
{
    printLine(ctx, "error", what, why);
    return Failed;
}

void warn(Context &ctx, const QString &what, const QString &why)
{
    printLine(ctx, "warning", what, why);
}

void printJson(Context &ctx, const QJsonObject &object)
{
    ctx.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

struct SettingsLook::Private
{
    QTemporaryDir copy {QDir::temp().filePath(QStringLiteral("kvt-appinfo-look-XXXXXX"))};
    QString copyFile;
};

SettingsLook::SettingsLook()
    : m_d(new Private)
{
    const QString folder = QDir::currentPath();
    if (m_d->copy.isValid()) {
        m_d->copyFile = m_d->copy.filePath(kSettingsFile);
        if (QFileInfo(kSettingsFile).isFile())
            QFile::copy(kSettingsFile, m_d->copyFile);
        QDir::setCurrent(m_d->copy.path());
    }
    m_config.reset(new ModifyAppConfig);
    QDir::setCurrent(folder); // the icon path is resolved here, at each call
}

SettingsLook::~SettingsLook()
{
    m_config.reset();
}

QString SettingsLook::value(const QString &key) const
{
    if (m_d->copyFile.isEmpty())
        return QString();
    return QSettings(m_d->copyFile, QSettings::IniFormat).value(key).toString();
}

bool SettingsChange::begin()
{
    holdBackStopSignals();
    settings::SettingsLock &lock = runLock();
    if (!lock.lock(settings::kLockTimeoutMs, noStopSignal)) {
        if (stopBeforeChange())
            return false;
        if (lock.isBusy()) {
            fail(m_ctx, QStringLiteral("cannot change the settings"), lock.errorString());
        } else {
            const QString why = settings::settingsWriteProblem(kSettingsFile);
            fail(m_ctx, QStringLiteral("cannot save the settings in %1").arg(settingsPath()),
                 why.isEmpty() ? lock.errorString() : why);
        }
        return false;
    }
    if (stopBeforeChange())
        return false;
    const QString why = settings::settingsWriteProblem(kSettingsFile);
    if (!why.isEmpty()) {
        fail(m_ctx, QStringLiteral("cannot save the settings in %1").arg(settingsPath()), why);
        return false;
    }
    return true;
}

ModifyAppConfig &SettingsChange::config()
{
    return ModifyAppConfig::_instance();
}

bool SettingsChange::save()
{
    config().sync();
    // The settings of one file are shared in the process: a save that did not take is
    // tried again here, and its status tells.
    QSettings probe(QStringLiteral("./") + kSettingsFile, QSettings::IniFormat);
    probe.sync();
    if (probe.status() != QSettings::AccessError)
        return true;
    const QString why = settings::settingsWriteProblem(kSettingsFile);
    fail(m_ctx, QStringLiteral("the settings were not saved in %1").arg(settingsPath()),
         why.isEmpty() ? QStringLiteral("the file could not be written") : why);
    return false;
}

bool SettingsChange::stopBeforeChange()
{
    if (!g_stopSignal)
        return false;
    fail(m_ctx, QStringLiteral("stopped by %1").arg(signalName(g_stopSignal)),
         QStringLiteral("nothing was changed"));
    g_stopReported = true;
    return true;
}

StderrCapture::StderrCapture()
{
#ifdef Q_OS_UNIX
    std::fflush(stderr);
    m_file = std::tmpfile();
    m_saved = m_file ? ::dup(2) : -1;
    if (m_saved >= 0)
        ::dup2(::fileno(m_file), 2);
#endif
}

StderrCapture::~StderrCapture()
{
    finish();
}

QStringList StderrCapture::finish()
{
    QStringList lines;
#ifdef Q_OS_UNIX
    if (m_saved >= 0) {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
        std::rewind(m_file);
        QFile captured;
        if (captured.open(m_file, QIODevice::ReadOnly)) {
            for (const QByteArray &line : captured.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    lines << QString::fromLocal8Bit(line.trimmed());
            }
        }
    }
#endif
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    return lines;
}

int stopSignal()
{
    return g_stopSignal;
}

bool stopWasReported()
{
    return g_stopReported;
}

QString signalName(int sig)
{
    if (sig == SIGINT)
        return QStringLiteral("SIGINT");
    if (sig == SIGTERM)
        return QStringLiteral("SIGTERM");
    return QStringLiteral("signal %1").arg(sig);
}

void installMessageHandler()
{
    qInstallMessageHandler(toolMessages);
}

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace kvt::cli
