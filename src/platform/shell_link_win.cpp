// SPDX-License-Identifier: MIT
// Win32 form: Qt's Windows file layer (which treats ".lnk" files as links) and the
// shell-link object through COM.
#include "platform/shell_link_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <iterator>

namespace kvt::platform {

namespace {
const wchar_t *wide(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

// COM for this thread and one shell-link object with its IPersistFile, released in
// reverse order. Results are judged by their sign, so "already initialised" counts as
// success and is balanced like any other.
class ShellLinkObject
{
public:
    ShellLinkObject()
    {
        m_comReady = SUCCEEDED(CoInitialize(nullptr));
        if (!m_comReady)
            return;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, reinterpret_cast<void **>(&m_link))))
            return;
        if (FAILED(m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&m_file))))
            m_file = nullptr;
    }
    ~ShellLinkObject()
    {
        if (m_file)
            m_file->Release();
        if (m_link)
            m_link->Release();
        if (m_comReady)
            CoUninitialize();
    }
    ShellLinkObject(const ShellLinkObject &) = delete;
    ShellLinkObject &operator=(const ShellLinkObject &) = delete;

    bool isValid() const { return m_link && m_file; }
    IShellLinkW *link() const { return m_link; }
    IPersistFile *file() const { return m_file; }

private:
    bool m_comReady = false;
    IShellLinkW *m_link = nullptr;
    IPersistFile *m_file = nullptr;
};

bool hasLnkSuffix(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive);
}
} // namespace

bool createShellLink(const QString &target, const QString &linkPath)
{
    return QFile::link(target, linkPath);
}

QString shellLinkTarget(const QString &path)
{
    return QFile::symLinkTarget(path);
}

bool isShellLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

bool setShellLinkIcon(const QString &linkPath, const QString &iconPath)
{
    if (linkPath.isEmpty() || iconPath.isEmpty())
        return false;
    ShellLinkObject obj;
    if (!obj.isValid())
        return false;
    if (FAILED(obj.file()->Load(wide(linkPath), STGM_READWRITE)))
        return false;
    if (FAILED(obj.link()->SetIconLocation(wide(iconPath), 0)))
        return false;
    return SUCCEEDED(obj.file()->Save(wide(linkPath), TRUE));
}

bool readShellLink(const QString &path, ShellLinkDetails *out, QString *error)
{
    ShellLinkObject obj;
    if (!obj.isValid()) {
        if (error)
            *error = QStringLiteral("the shell-link object is not available");
        return false;
    }
    const QString native = QDir::toNativeSeparators(path);
    if (FAILED(obj.file()->Load(wide(native), STGM_READ))) {
        if (error)
            *error = QStringLiteral("not a readable shell link");
        return false;
    }
    wchar_t buf[32768];
    *out = ShellLinkDetails();
    buf[0] = 0;
    if (SUCCEEDED(obj.link()->GetPath(buf, int(std::size(buf)), nullptr, SLGP_RAWPATH)))
        out->target = QString::fromWCharArray(buf);
    buf[0] = 0;
    if (SUCCEEDED(obj.link()->GetWorkingDirectory(buf, int(std::size(buf)))))
        out->workingDir = QString::fromWCharArray(buf);
    buf[0] = 0;
    int index = 0;
    if (SUCCEEDED(obj.link()->GetIconLocation(buf, int(std::size(buf)), &index))) {
        out->iconLocation = QString::fromWCharArray(buf);
        out->iconIndex = index;
    }
    return true;
}

Qt::CaseSensitivity pathCaseSensitivity()
{
    return Qt::CaseInsensitive;
}

bool replaceFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    return MoveFileExW(wide(QDir::toNativeSeparators(from)), wide(QDir::toNativeSeparators(to)),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool listFolder(const QString &folder, QList<FolderEntry> *out)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return false;
    // Qt's own listing: it already drops dead shortcuts and sorts folder shortcuts
    // among the folders.
    const QFileInfoList infos = dir.entryInfoList(QDir::Dirs | QDir::Files, QDir::DirsFirst);
    out->clear();
    for (const QFileInfo &fi : infos) {
        FolderEntry e;
        e.fileName = fi.fileName();
        e.filePath = fi.filePath();
        e.absoluteFilePath = fi.absoluteFilePath();
        e.isFolder = fi.isDir();
        if (fi.isSymLink()) {
            e.kind = hasLnkSuffix(e.fileName) ? FolderEntry::ShellLinkFile
                                              : FolderEntry::SymbolicLink;
            e.linkTarget = fi.symLinkTarget();
        }
        out->append(e);
    }
    return true;
}

} // namespace kvt::platform
