// SPDX-License-Identifier: MIT
// Counts the shell's change notices about one file that reach this process, as Explorer
// registers for them (SHChangeNotifyRegister on a window of its own).
#pragma once

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <windows.h>

#include <shlobj.h>

namespace kvt::test {

class ShellNotices
{
public:
    explicit ShellNotices(const QString &file)
        : m_file(QDir::toNativeSeparators(file))
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &ShellNotices::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kvt-shell-notices";
        RegisterClassW(&wc);
        m_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, LONG_PTR(this));
        const std::wstring folder =
            QDir::toNativeSeparators(QFileInfo(file).absolutePath()).toStdWString();
        m_folder = ILCreateFromPathW(folder.c_str());
        SHChangeNotifyEntry entry = {m_folder, TRUE};
        m_id = SHChangeNotifyRegister(
            m_window, SHCNRF_ShellLevel | SHCNRF_InterruptLevel | SHCNRF_NewDelivery,
            SHCNE_ALLEVENTS, Message, 1, &entry);
    }
    ~ShellNotices()
    {
        if (m_id)
            SHChangeNotifyDeregister(m_id);
        if (m_window)
            DestroyWindow(m_window);
        if (m_folder)
            ILFree(m_folder);
    }
    ShellNotices(const ShellNotices &) = delete;
    ShellNotices &operator=(const ShellNotices &) = delete;

    bool registered() const { return m_window && m_id; }
    // SHCNE_UPDATEITEM notices naming the file, after letting messages arrive for `ms`.
    int updates(int ms = 500)
    {
        QElapsedTimer timer;
        timer.start();
        MSG msg;
        while (timer.elapsed() < ms) {
            while (PeekMessageW(&msg, m_window, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(10);
        }
        return m_updates;
    }
    int others() const { return m_others; }

private:
    static constexpr UINT Message = WM_APP + 7;

    static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        auto *self = reinterpret_cast<ShellNotices *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (msg != Message || !self)
            return DefWindowProcW(window, msg, wParam, lParam);
        PIDLIST_ABSOLUTE *items = nullptr;
        LONG event = 0;
        HANDLE lock = SHChangeNotification_Lock(HANDLE(wParam), DWORD(lParam), &items, &event);
        if (!lock)
            return 0;
        wchar_t path[MAX_PATH] = {};
        if (event == SHCNE_UPDATEITEM && items && items[0] && SHGetPathFromIDListW(items[0], path)
            && QString::fromWCharArray(path).compare(self->m_file, Qt::CaseInsensitive) == 0)
            ++self->m_updates;
        else
            ++self->m_others;
        SHChangeNotification_Unlock(lock);
        return 0;
    }

    QString m_file;
    HWND m_window = nullptr;
    PIDLIST_ABSOLUTE m_folder = nullptr;
    ULONG m_id = 0;
    int m_updates = 0;
    int m_others = 0;
};

} // namespace kvt::test
