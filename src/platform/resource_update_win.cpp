// SPDX-License-Identifier: MIT
// Win32 primitives of the resource update: BeginUpdateResourceW / UpdateResourceW /
// EndUpdateResourceW, as the library does on Windows. They work on a copy of the
// executable beside it, which then replaces it (atomic_replace_win.cpp): the executable is
// at every instant the old file or the new, and one that a running program maps (its own
// host, another instance, a data mapping held by Explorer) is swapped rather than written.
// Only in a folder that refuses new files is a writable executable nobody holds updated in
// place. What the system writes is read again before it replaces anything: a signed input
// loses its certificate table on the copy first (the system would leave it, no longer
// matching, where it overlaps the rebuilt sections); a result that breaks the loader's
// layout rules, carries a malformed certificate table or lost the data appended after the
// sections is refused; the checksum is mended to what our own writer gives (valid stays
// valid, zero stays zero, stale stays as far off).
#include "platform/resource_update_sys_p.h"

#include "formats/pe/loader_rules_p.h"
#include "formats/pe/pe_checksum_p.h"
#include "formats/pe/pe_image_p.h"
#include "formats/pe/resource_tree_p.h"
#include "platform/paths_p.h"
#include "platform/pe_file_p.h"
#include "platform/testing_p.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <QtCore/QtEndian>

#include <vector>

#include <windows.h>

namespace kvt::platform {

namespace {
std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

UpdateFailure failure(ResourceUpdateError code, DWORD err = 0)
{
    return UpdateFailure {code, int(err), QString()};
}

// A name as a NUL-terminated UTF-16 string, an id as MAKEINTRESOURCE.
const wchar_t *resourceName(const pe::ResourceKey &key, const std::u16string &text)
{
    return key.isName ? reinterpret_cast<const wchar_t *>(text.c_str()) : MAKEINTRESOURCEW(key.id);
}

// Copies the whole of `from` into `to` from the start (over the new file's marker).
// 0, or the error.
DWORD copyAll(HANDLE from, HANDLE to)
{
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(to, start, nullptr, FILE_BEGIN))
        return GetLastError();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(from, buffer.data(), DWORD(buffer.size()), &got, nullptr))
            return GetLastError();
        if (got == 0)
            return 0;
        if (!WriteFile(to, buffer.data(), got, &put, nullptr))
            return GetLastError();
        if (put != got)
            return ERROR_WRITE_FAULT;
    }
}
constexpr qint64 ReadStep = 1 << 20;

// What a check of the system's result compares with the input.
struct ImageSummary
{
    quint32 field = 0; // the CheckSum field
    quint32 fresh = 0; // the checksum the file sums to
    QByteArray appended; // SHA-256 of what follows the sections, up to a certificate table
};

// The checksum the whole file sums to, its CheckSum field counted as zero.
bool freshChecksum(QFile &f, quint64 fieldAt, quint32 *out)
{
    pe::PeChecksum sum;
    QByteArray buf;
    f.seek(0);
    for (quint64 at = 0; !f.atEnd(); at += quint64(buf.size())) {
        buf = f.read(ReadStep);
        if (buf.isEmpty())
            return false;
        for (quint64 k = fieldAt; k < fieldAt + 4; ++k)
            if (k >= at && k < at + quint64(buf.size()))
                buf[int(k - at)] = 0;
        sum.add(reinterpret_cast<const std::uint8_t *>(buf.constData()), std::size_t(buf.size()));
    }
    *out = sum.finish();
    return true;
}

bool hashRange(QFile &f, quint64 from, quint64 to, QByteArray *out)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.seek(qint64(from)))
        return false;
    for (quint64 at = from; at < to;) {
        const QByteArray buf = f.read(qMin<qint64>(ReadStep, qint64(to - at)));
        if (buf.isEmpty())
            return false;
        h.addData(buf);
        at += quint64(buf.size());
    }
    *out = h.result();
    return true;
}

// Where the data appended after the sections ends: at a certificate table, or the file's end.
quint64 appendedEnd(const pe::PeImage &img, quint64 size)
{
    const pe::DataDir cert = img.dir(pe::SecurityDirectory);
    return cert.size && cert.rva >= img.endOfSectionData() && cert.rva <= size ? cert.rva : size;
}

// Reads the image's headers and summary; the reason when it is not a PE image we can check.
QString summarize(QFile &f, pe::PeImage *img, ImageSummary *s)
{
    QFileSource src(&f);
    const formats::Status st = pe::parseImage(src, img);
    if (!st)
        return QString::fromStdString(st.reason);
    const quint64 size = quint64(f.size());
    s->field = img->checkSum;
    if (!freshChecksum(f, img->checkSumOffset(), &s->fresh)
        || !hashRange(f, qMin<quint64>(img->endOfSectionData(), size), appendedEnd(*img, size),
                      &s->appended))
        return QStringLiteral("it could not be read");
    return QString();
}

// A certificate table that lies past the sections, inside the file, whose first entry's
// length matches the directory's size.
bool certificateSound(QFile &f, const pe::PeImage &img)
{
    const pe::DataDir cert = img.dir(pe::SecurityDirectory);
    if (!cert.rva && !cert.size)
        return true;
    const quint64 size = quint64(f.size());
    if (cert.size < 8 || cert.rva < img.endOfSectionData() || cert.rva % 8
        || quint64(cert.rva) + cert.size > size || !f.seek(cert.rva))
        return false;
    const QByteArray head = f.read(4);
    if (head.size() != 4)
        return false;
    const quint32 length = quint32(quint8(head[0])) | quint32(quint8(head[1])) << 8
                           | quint32(quint8(head[2])) << 16 | quint32(quint8(head[3])) << 24;
    return length >= 8 && length <= cert.size && cert.size - length < 8;
}

UpdateFailure refusedResult(const QString &why)
{
    return UpdateFailure {ResourceUpdateError::PlanRefused, 0,
                          QStringLiteral("the system's resource update wrote a file that ") + why};
}

} // namespace

struct UpdateSys
{
    QString path; // the executable, links resolved
    AtomicReplace replace; // the copy that is updated and then replaces it
    bool inPlace = false; // no copy: the executable itself is updated
    HANDLE handle = nullptr;
    ImageSummary before; // the input, with its certificate table removed
};

namespace {

// The certificate table taken off the copy at `path` (it must end the file), which the
// system then updates unsigned; *before summarizes the copy as it is then.
QString prepareCopy(const QString &path, ImageSummary *before)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return QStringLiteral("it could not be read");
    pe::PeImage img;
    QString why = summarize(f, &img, before);
    if (!why.isEmpty())
        return why;
    const pe::DataDir cert = img.dir(pe::SecurityDirectory);
    if (!cert.rva && !cert.size)
        return QString();
    const quint64 size = quint64(f.size());
    if (cert.rva < img.endOfSectionData() || quint64(cert.rva) + cert.size < size
        || quint64(cert.rva) + cert.size > size + 7)
        return QStringLiteral("its certificate table is not at the end of the file");
    const QByteArray none(8, '\0');
    if (!f.seek(qint64(img.dataDirOffset + 8 * pe::SecurityDirectory)) || f.write(none) != 8
        || !f.resize(cert.rva))
        return QStringLiteral("it cannot be written");
    // The field is kept: it now says what it said of the signed file, which the check after
    // the update compares with the unsigned copy's own sum.
    const quint32 field = before->field, signedFresh = before->fresh;
    why = summarize(f, &img, before);
    before->field = field ? field - signedFresh + before->fresh : 0;
    return why;
}

// The system's result at `path` checked against the input; the checksum mended.
UpdateFailure checkResult(const QString &path, const ImageSummary &before)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return refusedResult(QStringLiteral("could not be read again"));
    pe::PeImage img;
    ImageSummary after;
    QString why = summarize(f, &img, &after);
    if (why.isEmpty()) {
        const formats::Status rules = pe::checkLoaderRules(img);
        if (!rules)
            why = QString::fromStdString(rules.reason);
    }
    if (!why.isEmpty())
        return refusedResult(QStringLiteral("breaks the loader's rules: ") + why);
    if (!certificateSound(f, img))
        return refusedResult(QStringLiteral("holds a malformed certificate table"));
    if (after.appended != before.appended)
        return refusedResult(QStringLiteral("lost the data appended after its sections"));
    // Valid stays valid, zero stays zero, stale stays exactly as far off.
    const quint32 want = before.field ? after.fresh + (before.field - before.fresh) : 0;
    if (img.checkSum != want) {
        uchar field[4];
        qToLittleEndian<quint32>(want, field);
        if (!f.seek(qint64(img.checkSumOffset()))
            || f.write(reinterpret_cast<const char *>(field), 4) != 4 || !f.flush())
            return UpdateFailure {ResourceUpdateError::WriteFailed, int(GetLastError()), QString()};
    }
    return UpdateFailure {};
}

} // namespace

void UpdateSysDeleter::operator()(UpdateSys *u) const
{
    if (u->handle)
        EndUpdateResourceW(u->handle, TRUE);
    delete u;
}

UpdateSysPtr beginUpdate_sys(const QString &exePath, UpdateFailure *why)
{
    const QFileInfo fi(exePath);
    UpdateSysPtr u(new UpdateSys);
    u->path = fi.exists() ? fi.canonicalFilePath() : fi.absoluteFilePath();
    const std::wstring wide = nativePath(u->path);
    // A name that a writer killed half-way left missing gets its old file back first.
    putBackMissingNames(fi.absolutePath());
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *why = failure(ResourceUpdateError::CannotOpen, GetLastError());
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = UpdateFailure {ResourceUpdateError::CannotOpen, 0, QString(), Error::IsAFolder};
        return nullptr;
    }
    // A read-only file is refused as Windows refuses writing it, whoever runs the update.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        *why = failure(ResourceUpdateError::ReadOnly, ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The caller must be allowed to write it; that a program holds it is no refusal here.
    const DWORD access = writeAccessError(wide);
    if (access == ERROR_ACCESS_DENIED) {
        *why = failure(ResourceUpdateError::NotWritable, access);
        return nullptr;
    }
    if (access != 0 && !isHeldError(access)) {
        *why = failure(ResourceUpdateError::CannotOpen, access);
        return nullptr;
    }
    // Shared for reading only: nobody writes it while it is copied. Another program's hold
    // of a moment is waited out.
    HANDLE from = openHeldForAMoment(wide, FILE_SHARE_READ);
    if (from == INVALID_HANDLE_VALUE) {
        *why = failure(ResourceUpdateError::CannotOpen, GetLastError());
        return nullptr;
    }
    const QFileInfo real(u->path);
    const QString folder = shownPath(real.absolutePath());
    bool ok = u->replace.open(real.absolutePath(), real.fileName(), attributes);
    if (ok) {
        const DWORD copied = copyAll(from, u->replace.fd());
        ok = (copied == 0 || u->replace.fail(int(copied))) && u->replace.closeFile();
    }
    CloseHandle(from);
    // A folder that refuses new files, holding a file the caller may write that nobody
    // holds: that file is updated in place, as the system's update does by itself.
    u->inPlace = !ok && access == 0 && u->replace.failedStep() == AtomicReplace::Step::Create
                 && u->replace.error() == ERROR_ACCESS_DENIED;
    if (!ok && !u->inPlace) {
        *why = replaceFailure(u->replace.failedStep(), u->replace.error(), folder);
        return nullptr;
    }
    const QString target = u->inPlace ? u->path : QString::fromStdWString(u->replace.tempPath());
    if (u->inPlace) {
        // Nothing may change before the system's update: a signed file is refused here.
        QFile f(target);
        pe::PeImage img;
        QString bad = f.open(QIODevice::ReadOnly) ? summarize(f, &img, &u->before)
                                                  : QStringLiteral("it could not be read");
        if (bad.isEmpty()
            && (img.dir(pe::SecurityDirectory).rva || img.dir(pe::SecurityDirectory).size))
            bad = QStringLiteral("it is signed, and its folder takes no copy to remove the "
                                 "certificate table on");
        if (!bad.isEmpty()) {
            *why = UpdateFailure {ResourceUpdateError::UnusableImage, 0, bad};
            return nullptr;
        }
    } else {
        const QString bad = prepareCopy(target, &u->before);
        if (!bad.isEmpty()) {
            *why = UpdateFailure {ResourceUpdateError::UnusableImage, 0, bad};
            return nullptr;
        }
    }
    u->handle =
        BeginUpdateResourceW(u->inPlace ? wide.c_str() : u->replace.tempPath().c_str(), FALSE);
    if (!u->handle) {
        *why = failure(ResourceUpdateError::CannotOpen, GetLastError());
        return nullptr;
    }
    return u;
}

bool updateResource_sys(UpdateSys &u, const pe::ResourceKey &type, const pe::ResourceKey &name,
                        quint16 language, const QByteArray &data, UpdateFailure *why)
{
    const std::u16string typeText = type.name, nameText = name.name;
    if (!UpdateResourceW(u.handle, resourceName(type, typeText), resourceName(name, nameText),
                         language, data.isEmpty() ? nullptr : const_cast<char *>(data.constData()),
                         DWORD(data.size()))) {
        *why = failure(ResourceUpdateError::SystemRefused, GetLastError());
        return false;
    }
    return true;
}

bool setPlanStep_sys(UpdateSys &, PlanStep)
{
    return false; // the system writes the file itself
}

bool commitUpdate_sys(UpdateSys &u, UpdateFailure *why)
{
    HANDLE h = u.handle;
    u.handle = nullptr;
    if (!EndUpdateResourceW(h, FALSE)) {
        *why = failure(ResourceUpdateError::SystemRefused, GetLastError());
        return false;
    }
    const UpdateFailure checked =
        checkResult(u.inPlace ? u.path : QString::fromStdWString(u.replace.tempPath()), u.before);
    if (checked.code != ResourceUpdateError::None) {
        *why = checked;
        return false;
    }
    if (!u.inPlace && !u.replace.commit()) {
        *why = replaceFailure(u.replace.failedStep(), u.replace.error(),
                              shownPath(QFileInfo(u.path).absolutePath()));
        return false;
    }
    return true;
}

bool writtenResources_sys(const UpdateSys &u, pe::ResourceTree *out)
{
    return readResourceTree(u.path, out);
}

bool resourceUpdateIsSystem()
{
    return true;
}

} // namespace kvt::platform
