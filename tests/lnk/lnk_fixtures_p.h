// SPDX-License-Identifier: MIT
// Shell links made by hand for the tests, in layouts this library never writes itself:
// ANSI-only LinkInfo, network shares, ANSI StringData, unknown ExtraData blocks.
#pragma once

#include "formats/lnk/lnk_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtEndian>

namespace kvt::test {

inline QByteArray toQ(const formats::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}
inline formats::Bytes toBytes(const QByteArray &q)
{
    return formats::Bytes(q.begin(), q.end());
}
inline std::u16string u16(const QString &s)
{
    return s.toStdU16String();
}
inline QString q16(const std::u16string &s)
{
    return QString::fromStdU16String(s);
}

// Byte by byte: GCC 12 misjudges the size of a QByteArray's buffer behind a memcpy.
inline void putLe32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
inline void putLe16(QByteArray &b, int at, quint16 v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
inline quint32 le32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(b.constData() + at));
}
inline quint16 le16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(b.constData() + at));
}

// Appends little-endian pieces.
struct Out
{
    QByteArray b;
    Out &u8(quint8 v)
    {
        b.append(char(v));
        return *this;
    }
    Out &u16(quint16 v)
    {
        b.append(char(v & 0xFF)).append(char(v >> 8));
        return *this;
    }
    Out &u32(quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Out &raw(const QByteArray &r)
    {
        b.append(r);
        return *this;
    }
    Out &ansiZ(const QByteArray &s)
    {
        b.append(s).append('\0');
        return *this;
    }
    Out &utf16(const QString &s)
    {
        for (const QChar c : s)
            u16(c.unicode());
        return *this;
    }
    Out &utf16Z(const QString &s) { return utf16(s).u16(0); }
};

inline QByteArray linkHeader(quint32 flags, qint32 iconIndex = 0)
{
    Out o;
    o.u32(0x4C).raw(QByteArray::fromHex("0114020000000000c000000000000046"));
    o.u32(flags).u32(0x20);
    for (int i = 0; i < 3; ++i)
        o.u32(0x11111111u * quint32(i + 1)).u32(0x01D00000);
    o.u32(1234).u32(quint32(iconIndex)).u32(7).u16(0x0641).u16(0).u32(0).u32(0);
    return o.b;
}

// A LinkInfo with the 0x1C header (ANSI only): a local base path and a suffix.
inline QByteArray ansiLinkInfo(const QByteArray &basePath, const QByteArray &suffix)
{
    Out volume;
    volume.u32(0).u32(3).u32(0xCAFE).u32(0x10).ansiZ("DATA");
    putLe32(volume.b, 0, quint32(volume.b.size()));
    const quint32 volumeAt = 0x1C;
    const quint32 baseAt = volumeAt + quint32(volume.b.size());
    const quint32 suffixAt = baseAt + quint32(basePath.size()) + 1;
    const quint32 size = suffixAt + quint32(suffix.size()) + 1;
    Out o;
    o.u32(size).u32(0x1C).u32(1).u32(volumeAt).u32(baseAt).u32(0).u32(suffixAt);
    o.raw(volume.b).ansiZ(basePath).ansiZ(suffix);
    return o.b;
}

// A LinkInfo naming a network share ("\\server\share") and a suffix, with Unicode names.
inline QByteArray networkLinkInfo(const QString &share, const QString &suffix)
{
    Out net;
    const quint32 netNameAt = 0x1C;
    net.u32(0).u32(0).u32(netNameAt).u32(0).u32(0x20000);
    const quint32 netNameUnicodeAt = netNameAt + quint32(share.size()) + 1;
    net.u32(netNameUnicodeAt).u32(0);
    net.ansiZ(share.toLatin1()).utf16Z(share);
    putLe32(net.b, 0, quint32(net.b.size()));

    const quint32 headerSize = 0x24;
    const quint32 netAt = headerSize;
    const quint32 suffixAt = netAt + quint32(net.b.size());
    const quint32 suffixUnicodeAt = suffixAt + quint32(suffix.size()) + 1;
    const quint32 size = suffixUnicodeAt + 2 * quint32(suffix.size() + 1);
    Out o;
    o.u32(size)
        .u32(headerSize)
        .u32(2)
        .u32(0)
        .u32(0)
        .u32(netAt)
        .u32(suffixAt)
        .u32(0)
        .u32(suffixUnicodeAt);
    o.raw(net.b).ansiZ(suffix.toLatin1()).utf16Z(suffix);
    return o.b;
}

// A counted StringData string; `extraNuls` NULs are counted in, as some writers do.
inline QByteArray countedString(const QString &s, bool unicode, int extraNuls = 0)
{
    Out o;
    o.u16(quint16(s.size() + extraNuls));
    if (unicode)
        o.utf16(s);
    else
        o.raw(s.toLatin1());
    for (int i = 0; i < extraNuls; ++i) {
        if (unicode)
            o.u16(0);
        else
            o.u8(0);
    }
    return o.b;
}

inline QByteArray extraBlock(quint32 signature, int payload, char fill)
{
    Out o;
    o.u32(quint32(8 + payload)).u32(signature).raw(QByteArray(payload, fill));
    return o.b;
}

} // namespace kvt::test
