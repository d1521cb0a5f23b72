// SPDX-License-Identifier: MIT
#include "exe_icon.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

namespace {
constexpr quint32 kGroupIcon = 14; // RT_GROUP_ICON
constexpr quint32 kIcon = 3; // RT_ICON

// Little-endian reads that answer 0 past the end, with a flag to tell.
struct Bytes
{
    QByteArray data;
    bool ok = true;

    quint32 get(qint64 at, int size)
    {
        if (at < 0 || at + size > data.size()) {
            ok = false;
            return 0;
        }
        quint32 v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = v << 8 | uchar(data[int(at + i)]);
        return v;
    }
    quint32 u16(qint64 at) { return get(at, 2); }
    quint32 u32(qint64 at) { return get(at, 4); }
};

struct Sections
{
    Bytes *file = nullptr;
    qint64 table = 0;
    int count = 0;

    // The file offset of a relative virtual address, or -1.
    qint64 offsetOf(quint32 rva) const
    {
        for (int i = 0; i < count; ++i) {
            const qint64 s = table + 40 * i;
            const quint32 size = qMax(file->u32(s + 8), file->u32(s + 16));
            const quint32 va = file->u32(s + 12);
            if (rva >= va && rva - va < size)
                return qint64(file->u32(s + 20)) + (rva - va);
        }
        return -1;
    }
};

// The resource directory at `dir` (an offset into the resource section at `base`): the
// entry with id `id`, or the first entry (names sort first, as the loader finds them)
// when id is 0. Returns the entry's target offset from `base`, or -1.
qint64 entry(Bytes &f, qint64 base, qint64 dir, quint32 id, bool wantDirectory)
{
    const quint32 named = f.u16(base + dir + 12);
    const quint32 ids = f.u16(base + dir + 14);
    for (quint32 i = 0; i < named + ids && f.ok && i < 4096; ++i) {
        const qint64 e = base + dir + 16 + 8 * qint64(i);
        const quint32 name = f.u32(e);
        const quint32 target = f.u32(e + 4);
        if (id != 0 && (i < named || name != id))
            continue;
        if (bool(target & 0x80000000u) != wantDirectory)
            return -1;
        return target & 0x7fffffffu;
    }
    return -1;
}

// The bytes of one resource: type, then id (0: the first), then its first language.
QByteArray resource(Bytes &f, const Sections &sections, qint64 base, quint32 type, quint32 id)
{
    const qint64 names = entry(f, base, 0, type, true);
    const qint64 languages = names < 0 ? -1 : entry(f, base, names, id, true);
    const qint64 data = languages < 0 ? -1 : entry(f, base, languages, 0, false);
    if (data < 0)
        return {};
    const qint64 at = sections.offsetOf(f.u32(base + data));
    const quint32 size = f.u32(base + data + 4);
    if (!f.ok || at < 0 || size == 0 || at + size > f.data.size())
        return {};
    return f.data.mid(int(at), int(size));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("executableIcon", text);
}
} // namespace

QImage executableIcon(const QString &path, QString *why)
{
    QString reason;
    QImage image;
    QFile file(path);
    Bytes f;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.exists() ? tr("cannot be read") : tr("is not there");
    } else {
        f.data = file.readAll();
        const quint32 pe = f.u32(0x3c);
        if (f.u16(0) != 0x5a4d || f.u32(pe) != 0x00004550 || !f.ok) {
            reason = tr("is not a Windows executable");
        } else {
            // COFF header, then the optional header with its data directories.
            const qint64 optional = pe + 24;
            const bool plus = f.u16(optional) == 0x20b;
            const qint64 directories = optional + (plus ? 112 : 96);
            const quint32 count = f.u32(optional + (plus ? 108 : 92));
            Sections sections {&f, optional + f.u16(pe + 20), int(f.u16(pe + 6))};
            const quint32 rva = count > 2 ? f.u32(directories + 16) : 0;
            const qint64 base = rva ? sections.offsetOf(rva) : -1;
            const QByteArray group =
                base < 0 ? QByteArray() : resource(f, sections, base, kGroupIcon, 0);
            Bytes g {group};
            const quint32 images = g.u16(4);
            // The largest image of the group (width 0 means 256).
            quint32 best = 0, bestId = 0;
            qint64 bestEntry = 0;
            for (quint32 i = 0; i < images && g.ok; ++i) {
                const qint64 e = 6 + 14 * qint64(i);
                const quint32 width = g.get(e, 1) ? g.get(e, 1) : 256;
                if (width > best && g.u16(e + 12)) {
                    best = width;
                    bestId = g.u16(e + 12);
                    bestEntry = e;
                }
            }
            const QByteArray bits =
                bestId ? resource(f, sections, base, kIcon, bestId) : QByteArray();
            if (bits.startsWith("\x89PNG")) {
                image.loadFromData(bits, "PNG");
            } else if (!bits.isEmpty()) {
                // A bitmap image: an ICO file of that one image (the group entry's format
                // fields, then its size and where it starts).
                QByteArray ico("\0\0\1\0\1\0", 6);
                ico.append(group.mid(int(bestEntry), 8));
                for (const quint32 v : {quint32(bits.size()), quint32(22)})
                    for (int k = 0; k < 4; ++k)
                        ico.append(char(v >> (8 * k) & 0xff));
                ico.append(bits);
                image.loadFromData(ico, "ICO");
            }
            if (image.isNull())
                reason = tr("has no icon");
        }
    }
    if (why)
        *why = reason;
    return image;
}
