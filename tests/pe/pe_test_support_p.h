// SPDX-License-Identifier: MIT
// Helpers for the PE resource writer's tests: icons, fixtures, and the independent tools.
#pragma once

#include "common/sample_executable_p.h"
#include "formats/pe/shell_icon_p.h"
#include "platform/resource_update_p.h"
#include "test_support_p.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>
#include <QtCore/QtEndian>

namespace kvt::test {

inline QByteArray toQt(const formats::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

inline formats::Bytes fromQt(const QByteArray &b)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(b.constData());
    return formats::Bytes(p, p + b.size());
}

// The BITMAPINFOHEADER of a 32-bit icon image of size x size pixels with its AND mask.
inline QByteArray iconDibHeader(int size)
{
    const int maskRow = 4 * ((size + 31) / 32);
    QByteArray h(40, '\0');
    qToLittleEndian<quint32>(40, h.data());
    qToLittleEndian<qint32>(size, h.data() + 4);
    qToLittleEndian<qint32>(2 * size, h.data() + 8);
    qToLittleEndian<quint16>(1, h.data() + 12);
    qToLittleEndian<quint16>(32, h.data() + 14);
    qToLittleEndian<quint32>(quint32(size * size * 4 + size * maskRow), h.data() + 20);
    return h;
}

// An ICO file of the given images, sizes[k] the width and height of images[k].
inline QByteArray icoFromImages(const QList<int> &sizes, const QList<QByteArray> &images)
{
    QByteArray ico(6, '\0');
    qToLittleEndian<quint16>(1, ico.data() + 2);
    qToLittleEndian<quint16>(quint16(images.size()), ico.data() + 4);
    quint32 offset = quint32(6 + 16 * images.size());
    for (int k = 0; k < images.size(); ++k) {
        QByteArray e(16, '\0');
        e[0] = char(sizes[k] & 0xff);
        e[1] = char(sizes[k] & 0xff);
        qToLittleEndian<quint16>(1, e.data() + 4);
        qToLittleEndian<quint16>(32, e.data() + 6);
        qToLittleEndian<quint32>(quint32(images[k].size()), e.data() + 8);
        qToLittleEndian<quint32>(offset, e.data() + 12);
        offset += quint32(images[k].size());
        ico.append(e);
    }
    for (const QByteArray &img : images)
        ico.append(img);
    return ico;
}

// An ICO file with one 32-bit image per size, the first size first; seed varies the pixels.
inline QByteArray makeIco(const QList<int> &sizes, int seed = 0)
{
    QList<QByteArray> images;
    for (int k = 0; k < sizes.size(); ++k) {
        const int s = sizes[k];
        const int maskRow = 4 * ((s + 31) / 32);
        QByteArray img = iconDibHeader(s);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                img.append(char((x * 9 + seed + k) & 0xff));
                img.append(char((y * 3 + seed) & 0xff));
                img.append(char((x * y + seed * 7) & 0xff));
                img.append(char(0xff));
            }
        img.append(QByteArray(s * maskRow, '\0'));
        images.append(img);
    }
    return icoFromImages(sizes, images);
}

// wrestool's extraction of an RT_GROUP_ICON as an ICO file; icoutils 0.32 writes bytes past
// the last image, so the file is cut where its own directory ends.
inline QByteArray wrestoolGroup(const QString &file, const QString &name)
{
    const ProcessResult r =
        run(env("KVT_WRESTOOL"), {QStringLiteral("-x"), QStringLiteral("-t"), QStringLiteral("14"),
                                  QStringLiteral("-n"), name, file});
    if (r.exitCode != 0 || r.out.size() < 6)
        return QByteArray();
    const int count = qFromLittleEndian<quint16>(r.out.constData() + 4);
    qint64 end = 6 + 16 * count;
    for (int k = 0; k < count && 6 + 16 * (k + 1) <= r.out.size(); ++k) {
        const char *e = r.out.constData() + 6 + 16 * k;
        end = qMax(end,
                   qint64(qFromLittleEndian<quint32>(e + 12)) + qFromLittleEndian<quint32>(e + 8));
    }
    return end <= r.out.size() ? r.out.left(int(end)) : QByteArray();
}

// The first image of an ICO file and the 20-byte group directory naming it as RT_ICON 1.
struct IconPayload
{
    QByteArray group;
    QByteArray image;
};

inline IconPayload iconPayload(const QByteArray &ico)
{
    IconPayload p;
    const quint32 size = qFromLittleEndian<quint32>(ico.constData() + 14);
    const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 18);
    p.image = ico.mid(int(offset), int(size));
    p.group = ico.left(6) + ico.mid(6, 12) + QByteArray(2, '\0');
    qToLittleEndian<quint16>(1, p.group.data() + 4);
    qToLittleEndian<quint16>(1, p.group.data() + 18);
    return p;
}

// Sets one of the writer's process-wide switches (set returns the old value) until the
// returned guard goes out of scope.
template <class T, class V> auto scopedSetting(T (*set)(T), V value)
{
    const T was = set(T(value));
    return qScopeGuard([set, was] { set(was); });
}

// Writes the icon into exe as RT_GROUP_ICON 1 and RT_ICON 1, language neutral.
// *notes: what pe::writeWarnings makes of the file as written; *code: why it failed.
inline bool writeIcon(const QString &exe, const IconPayload &icon, QString *error = nullptr,
                      std::vector<pe::WriteNote> *notes = nullptr,
                      platform::ResourceUpdateError *code = nullptr)
{
    platform::ResourceUpdater u;
    const bool ok = u.begin(exe) && u.update(pe::RtGroupIcon, 1, 0, icon.group)
                    && u.update(pe::RtIcon, 1, 0, icon.image) && u.commit();
    if (error)
        *error = u.errorString();
    if (code)
        *code = u.errorCode();
    pe::ResourceTree written;
    if (notes)
        *notes = ok && u.writtenResources(&written)
                     ? pe::writeWarnings(written, {pe::ResourceKey::number(1)})
                     : std::vector<pe::WriteNote>();
    return ok;
}

// A fresh copy of a built fixture, or of the built-in sample for "sample.exe", at
// dir/as (dir/name without `as`); empty when it could not be made.
inline QString stage(const QString &dir, const QString &name, const QString &as = QString())
{
    const QString to = dir + QLatin1Char('/') + (as.isEmpty() ? name : as);
    if (name == QLatin1String("sample.exe"))
        return writeAll(to, toQt(kvt::pe::buildSampleExecutable())) ? to : QString();
    return stageFixture(name, to);
}

inline QString peTool()
{
    return env("KVT_SOURCE_DIR") + QStringLiteral("/tests/pe/pe_tool.py");
}

// pefile's view of a file (pe_tool.py dump); an empty object when it could not be read.
inline QJsonObject dumpPe(const QString &path, QString *error = nullptr)
{
    const ProcessResult r = run(env("KVT_PYTHON3"), {peTool(), QStringLiteral("dump"), path});
    if (error)
        *error = QString::fromLocal8Bit(r.err);
    if (r.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(r.out).object();
}

// Where a PE file's CheckSum field lies (e_lfanew + signature + file header + 64).
inline int checksumFieldOffset(const QByteArray &file)
{
    return qFromLittleEndian<qint32>(file.constData() + 0x3c) + 24 + 64;
}

// The PE checksum as Windows' image help computes it, word by word, with the CheckSum
// field counted as zero.
inline quint32 freshChecksum(const QByteArray &file)
{
    const int field = checksumFieldOffset(file);
    quint32 sum = 0;
    for (int i = 0; i < file.size(); i += 2) {
        quint32 w =
            quint8(file[i]) | (i + 1 < file.size() ? quint32(quint8(file[i + 1])) << 8 : 0u);
        if (i >= field && i < field + 4)
            w = 0;
        sum += w;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum + quint32(file.size());
}

// The file with a valid CheckSum.
inline QByteArray withValidChecksum(QByteArray file)
{
    qToLittleEndian<quint32>(freshChecksum(file), file.data() + checksumFieldOffset(file));
    return file;
}

// Why pefile's dumps of a writer's input and output break the checksum rule (a valid
// checksum stays valid, a stale one as far off as it was modulo 0xffff, zero stays zero);
// empty when they keep it.
inline QString checksumRuleBroken(const QJsonObject &before, const QJsonObject &after)
{
    const auto field = [](const QJsonObject &d) {
        return d.value(QStringLiteral("checksum")).toVariant().toLongLong();
    };
    const auto off = [&field](const QJsonObject &d) {
        return field(d) - d.value(QStringLiteral("checksum_computed")).toVariant().toLongLong();
    };
    if (!field(before))
        return field(after) ? QStringLiteral("a zero checksum became %1").arg(field(after))
                            : QString();
    if ((off(after) - off(before)) % 0xffff != 0)
        return QStringLiteral("the checksum was off by %1, now by %2")
            .arg(off(before))
            .arg(off(after));
    return QString();
}

// Resource rows as "type|name|lang|codepage|size|sha256", sorted.
inline QStringList resourceRows(const QJsonObject &dump)
{
    QStringList rows;
    for (const QJsonValue &v : dump.value(QStringLiteral("resources")).toArray()) {
        QStringList cells;
        for (const QJsonValue &c : v.toArray())
            cells << (c.isString() ? c.toString() : QString::number(c.toVariant().toLongLong()));
        rows << cells.join(QLatin1Char('|'));
    }
    rows.sort();
    return rows;
}

inline QString rowKey(const QString &row)
{
    return row.section(QLatin1Char('|'), 0, 2);
}

inline QString sha256Hex(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// resourceRows()' row of the icon's image as writeIcon() stores it.
inline QString iconImageRow(const IconPayload &icon)
{
    return QStringLiteral("3|1|0|0|%1|%2").arg(icon.image.size()).arg(sha256Hex(icon.image));
}

} // namespace kvt::test
