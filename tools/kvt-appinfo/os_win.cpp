// SPDX-License-Identifier: MIT
#include "os_p.h"

#include "platform/atomic_replace_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>

#include <csignal>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

namespace kvt::cli {

namespace {
// Text for a console window: UTF-16 straight to WriteConsoleW, so no code page is involved.
class ConsoleDevice : public QIODevice
{
public:
    // The handle is borrowed: it belongs to the process and is not closed here.
    explicit ConsoleDevice(HANDLE h)
        : m_handle(h)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // The stream's codec is UTF-16LE: pairs of bytes, a trailing odd byte kept back.
        m_pending.append(data, int(len));
        const int units = int(m_pending.size() / 2);
        const auto *text = reinterpret_cast<const wchar_t *>(m_pending.constData());
        int done = 0;
        while (done < units) {
            DWORD wrote = 0;
            if (!WriteConsoleW(m_handle, text + done, DWORD(units - done), &wrote, nullptr)
                || wrote == 0)
                return -1;
            done += int(wrote);
        }
        m_pending.remove(0, units * 2);
        return len;
    }

private:
    HANDLE m_handle;
    QByteArray m_pending;
};

void attach(QTextStream &stream, DWORD which)
{
    stream.flush();
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, so a redirected stream goes on to the UTF-8
    // branch.
    if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        // One device per stream, kept until the process ends, because setDevice does not take
        // ownership and the stream still needs it after this function returns.
        static ConsoleDevice *devices[2] = {};
        ConsoleDevice *&dev = devices[which == STD_ERROR_HANDLE ? 1 : 0];
        if (!dev)
            dev = new ConsoleDevice(h);
        stream.setDevice(dev);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        stream.setEncoding(QStringConverter::Utf16LE);
#else
        stream.setCodec("UTF-16LE");
#endif
        // A byte order mark would reach the console as a character.
        stream.setGenerateByteOrderMark(false);
        return;
    }
    // Pipes and files get UTF-8 (the C runtime still turns "\n" into "\r\n").
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    stream.setEncoding(QStringConverter::Utf8);
#else
    stream.setCodec("UTF-8");
#endif
}
} // namespace

void prepareProcess() { }

void openConsole(QTextStream &out, QTextStream &err)
{
    attach(out, STD_OUTPUT_HANDLE);
    attach(err, STD_ERROR_HANDLE);
}

void notifyFileChanged(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    // SHCNF_FLUSH waits until the notice is delivered, which matters in a process about to exit.
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH,
                   reinterpret_cast<const wchar_t *>(native.utf16()), nullptr);
}

void putBackInterruptedWrites(const QString &folder)
{
    platform::putBackMissingNames(folder);
}

bool hasLinuxDesktop()
{
    return false;
}

int redirectStderr(std::FILE *to)
{
    // The runtime's own names: its POSIX ones are deprecated here.
    const int saved = ::_dup(2);
    if (saved >= 0)
        ::_dup2(::_fileno(to), 2);
    return saved;
}

void restoreStderr(int saved)
{
    ::_dup2(saved, 2);
    ::_close(saved);
}

void catchStopSignals(void (*handler)(int))
{
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}

bool holdNewFile(QFile &)
{
    return true; // a sweep removes only what it can open without sharing
}

bool replaceFile(const QString &from, const QString &to, QString *why)
{
    const QString a = QDir::toNativeSeparators(QFileInfo(from).absoluteFilePath());
    const QString b = QDir::toNativeSeparators(QFileInfo(to).absoluteFilePath());
    // Without the replace flag an existing target makes the move fail. Copying is not allowed by
    // the flags, so a move to another volume fails instead of becoming a copy.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(a.utf16()),
                    reinterpret_cast<const wchar_t *>(b.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = qt_error_string(int(GetLastError()));
    return false;
}

} // namespace kvt::cli
