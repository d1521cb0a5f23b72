// SPDX-License-Identifier: MIT
// Win32 steps: Qt's Windows file layer (which treats ".lnk" files as links) and the
// shell-link object through COM.
#include "platform/shell_link_p.h"

#include "platform/atomic_replace_p.h"
#include "platform/held_retry_p.h"
#include "platform/link_file_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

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
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void **>(&m_link))))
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

// The words for a failed COM call.
QString hresultText(HRESULT hr)
{
    return systemMessage_sys(qint64(hr));
}
} // namespace

Status createShellLink(const QString &target, const QString &linkPath)
{
    if (target.isEmpty() || linkPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    QFile link(target);
    if (!link.link(linkPath))
        return Status::failure(Error::WriteFailed, linkPath, link.errorString());
    return Status::okay();
}

QString shellLinkTarget(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QFile::symLinkTarget(path);
}

Status setShellLinkIcon(const QString &linkPath, const QString &iconPath)
{
    if (linkPath.isEmpty() || iconPath.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    ShellLinkObject obj;
    if (!obj.isValid())
        return Status::failure(Error::ShellLinkUnavailable, linkPath);
    HRESULT hr = obj.file()->Load(wide(linkPath), STGM_READWRITE);
    if (FAILED(hr))
        return Status::failure(Error::NotAShellLink, linkPath, hresultText(hr));
    hr = obj.link()->SetIconLocation(wide(iconPath), 0);
    if (FAILED(hr))
        return Status::failure(Error::WriteFailed, linkPath, hresultText(hr));
    hr = obj.file()->Save(wide(linkPath), TRUE);
    if (FAILED(hr))
        return Status::failure(Error::WriteFailed, linkPath, hresultText(hr));
    return Status::okay();
}

QString linkPathForm_sys(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

Status readShellLink(const QString &path, ShellLinkDetails *out)
{
    *out = ShellLinkDetails();
    if (path.isEmpty())
        return Status::failure(Error::InvalidArgument, path);
    ShellLinkObject obj;
    if (!obj.isValid())
        return Status::failure(Error::ShellLinkUnavailable, path);
    const QString native = QDir::toNativeSeparators(path);
    const HRESULT hr = obj.file()->Load(wide(native), STGM_READ);
    if (FAILED(hr))
        return Status::failure(Error::NotAShellLink, path, hresultText(hr));
    wchar_t buf[32768];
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
    return Status::okay();
}

namespace {
Status moveWaitingOutHolders(const QString &from, const QString &to, DWORD flags)
{
    if (from.isEmpty() || to.isEmpty())
        return Status::failure(Error::InvalidArgument, QString());
    DWORD err = 0;
    retryWhileHeld([&] {
        if (MoveFileExW(wide(QDir::toNativeSeparators(from)), wide(QDir::toNativeSeparators(to)),
                        flags | MOVEFILE_WRITE_THROUGH))
            return Attempt::Done;
        err = GetLastError();
        return isHeldError(err) ? Attempt::Held : Attempt::Failed;
    });
    if (err == 0)
        return Status::okay();
    const bool sourceMissing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return systemError_sys(err, sourceMissing ? from : to, Error::ReplaceFailed);
}
} // namespace

Status replaceFile(const QString &from, const QString &to)
{
    return moveWaitingOutHolders(from, to, MOVEFILE_REPLACE_EXISTING);
}

Status moveFile(const QString &from, const QString &to)
{
    return moveWaitingOutHolders(from, to, 0);
}

Status listFolder(const QString &folder, QList<FolderEntry> *out)
{
    if (const Status checked = folderToList(folder, out); !checked)
        return checked;
    const QDir dir(folder);
    // Qt's own listing: it already drops dead shortcuts and sorts folder shortcuts
    // among the folders.
    const QFileInfoList infos = dir.entryInfoList(QDir::Dirs | QDir::Files, QDir::DirsFirst);
    for (const QFileInfo &fi : infos) {
        FolderEntry e;
        e.fileName = fi.fileName();
        e.filePath = fi.filePath();
        e.absoluteFilePath = fi.absoluteFilePath();
        e.isFolder = fi.isDir();
        if (fi.isSymLink()) {
            e.kind =
                hasLnkSuffix(e.fileName) ? FolderEntry::ShellLinkFile : FolderEntry::SymbolicLink;
            e.linkTarget = fi.symLinkTarget();
        }
        out->append(e);
    }
    return Status::okay();
}

} // namespace kvt::platform
