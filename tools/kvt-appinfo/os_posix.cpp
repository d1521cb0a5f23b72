// SPDX-License-Identifier: MIT
#include "os_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvt::cli {

void prepareProcess()
{
    // Decoding and drawing images needs a GUI application, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a session, give Qt the runtime folder it would pick itself, so it says nothing.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray runtime =
            QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(uint(::getuid()));
        if (::mkdir(runtime.constData(), 0700) == 0 || errno == EEXIST)
            qputenv("XDG_RUNTIME_DIR", runtime);
    }
}

// Streams on stdout and stderr with the locale's codec, as Qt sets them up here.
void openConsole(QTextStream &, QTextStream &) { }

void notifyFileChanged(const QString &) { }

void putBackInterruptedWrites(const QString &) { } // a rename never leaves a name missing

bool hasLinuxDesktop()
{
    return true;
}

int redirectStderr(std::FILE *to)
{
    const int saved = ::dup(2);
    if (saved >= 0)
        ::dup2(::fileno(to), 2);
    return saved;
}

void restoreStderr(int saved)
{
    ::dup2(saved, 2);
    ::close(saved);
}

void catchStopSignals(void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool holdNewFile(QFile &file)
{
    // Writers lock their new files; a sweep removes only what it can lock.
    struct stat held = {}, named = {};
    return ::flock(file.handle(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.handle(), &held) == 0
           && ::stat(QFile::encodeName(file.fileName()).constData(), &named) == 0
           && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool replaceFile(const QString &from, const QString &to, QString *why)
{
    const QByteArray target = QFile::encodeName(to);
    struct stat st = {};
    if (::stat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        return false;
    }
    if (::rename(QFile::encodeName(from).constData(), target.constData()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace kvt::cli
