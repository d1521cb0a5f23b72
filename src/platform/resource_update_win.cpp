// SPDX-License-Identifier: MIT
// Win32 form of the resource update: BeginUpdateResourceW / UpdateResourceW /
// EndUpdateResourceW, as the library does on Windows.
#include "platform/resource_update_p.h"

#include "formats/pe/resource_tree_p.h"

#include <QtCore/QDir>

#include <windows.h>

namespace kvt::platform {

namespace {
QString lastErrorText(DWORD err)
{
    wchar_t *buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buf, int(n)).trimmed() : QStringLiteral("error %1").arg(err);
    if (buf)
        LocalFree(buf);
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
// Why the executable cannot be opened for writing, when the update itself gave no reason.
DWORD openError(const wchar_t *path, DWORD err)
{
    if (err != ERROR_SUCCESS)
        return err;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return ERROR_OPEN_FAILED;
}
} // namespace

struct ResourceUpdater::Private
{
    QString path;
    HANDLE handle = nullptr;
    QString error;
    QStringList warnings;
    QList<quint16> groupsWritten;

    bool fail(const QString &why)
    {
        error = QStringLiteral("The resources of %1 cannot be updated: %2.")
                    .arg(QDir::toNativeSeparators(path), why);
        return false;
    }
};

ResourceUpdater::ResourceUpdater() : d(new Private) {}

ResourceUpdater::~ResourceUpdater()
{
    if (d->handle)
        EndUpdateResourceW(d->handle, TRUE);
}

bool ResourceUpdater::begin(const QString &exePath)
{
    if (d->handle)
        EndUpdateResourceW(d->handle, TRUE);
    d->path = exePath;
    d->error.clear();
    d->warnings.clear();
    d->groupsWritten.clear();
    const QString native = QDir::toNativeSeparators(exePath);
    const auto *wide = reinterpret_cast<const wchar_t *>(native.utf16());
    // A read-only file is refused as Windows refuses writing it, whoever runs the update.
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return d->fail(lastErrorText(ERROR_ACCESS_DENIED));
    d->handle = BeginUpdateResourceW(wide, FALSE);
    if (!d->handle)
        return d->fail(lastErrorText(openError(wide, GetLastError())));
    return true;
}

bool ResourceUpdater::update(quint16 type, quint16 id, quint16 language, const QByteArray &data)
{
    if (!d->handle)
        return d->fail(QStringLiteral("no update was begun"));
    if (!UpdateResourceW(d->handle, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), language,
                         data.isEmpty() ? nullptr : const_cast<char *>(data.constData()),
                         DWORD(data.size())))
        return d->fail(lastErrorText(GetLastError()));
    if (type == 14 && !data.isEmpty())
        d->groupsWritten.append(id);
    return true;
}

bool ResourceUpdater::update(const pe::ResourceKey &type, const pe::ResourceKey &name,
                             quint16 language, const QByteArray &data)
{
    if (!type.isName && !name.isName)
        return update(type.id, name.id, language, data);
    if (!d->handle)
        return d->fail(QStringLiteral("no update was begun"));
    // Names as NUL-terminated UTF-16; ids as MAKEINTRESOURCE.
    const std::u16string typeText = type.name, nameText = name.name;
    const wchar_t *t = type.isName ? reinterpret_cast<const wchar_t *>(typeText.c_str())
                                   : MAKEINTRESOURCEW(type.id);
    const wchar_t *n = name.isName ? reinterpret_cast<const wchar_t *>(nameText.c_str())
                                   : MAKEINTRESOURCEW(name.id);
    if (!UpdateResourceW(d->handle, t, n, language,
                         data.isEmpty() ? nullptr : const_cast<char *>(data.constData()),
                         DWORD(data.size())))
        return d->fail(lastErrorText(GetLastError()));
    return true;
}

bool ResourceUpdater::commit()
{
    if (!d->handle)
        return d->fail(QStringLiteral("no update was begun"));
    HANDLE h = d->handle;
    d->handle = nullptr;
    if (!EndUpdateResourceW(h, FALSE))
        return d->fail(lastErrorText(
            openError(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(d->path).utf16()),
                      GetLastError())));
    QList<ResourceItem> items;
    QString label;
    bool isName = false;
    quint16 id = 0;
    if (!d->groupsWritten.isEmpty() && readExecutableResources(d->path, &items, nullptr)
        && shellIconGroup(items, &label, &isName, &id) && (isName || !d->groupsWritten.contains(id)))
        d->warnings << QStringLiteral("%1 still shows its group icon %2 first: the shell takes the "
                                      "first group icon of the file, and the new group icon %3 "
                                      "comes after it.")
                           .arg(QDir::toNativeSeparators(d->path),
                                isName ? QStringLiteral("\"%1\"").arg(label) : label)
                           .arg(d->groupsWritten.first());
    return true;
}

QString ResourceUpdater::errorString() const
{
    return d->error;
}

QStringList ResourceUpdater::warnings() const
{
    return d->warnings;
}

} // namespace kvt::platform
