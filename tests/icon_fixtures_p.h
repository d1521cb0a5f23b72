// SPDX-License-Identifier: MIT
// ICO files built in code for the tests.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtEndian>

namespace kvt::test {

// An ICO with `count` images of distinct content; image i is (i + 1) * 100 bytes of
// BMP-like payload, laid out one after another after the directory.
inline QByteArray icoFile(int count, quint8 side = 32)
{
    QByteArray dir(6 + 16 * count, '\0');
    qToLittleEndian<quint16>(0, dir.data());
    qToLittleEndian<quint16>(1, dir.data() + 2);
    qToLittleEndian<quint16>(quint16(count), dir.data() + 4);
    QByteArray images;
    for (int i = 0; i < count; ++i) {
        const int size = (i + 1) * 100;
        char *e = dir.data() + 6 + 16 * i;
        e[0] = char(side >> i);
        e[1] = char(side >> i);
        e[2] = 0;
        e[3] = 0;
        qToLittleEndian<quint16>(1, e + 4);
        qToLittleEndian<quint16>(32, e + 6);
        qToLittleEndian<quint32>(quint32(size), e + 8);
        qToLittleEndian<quint32>(quint32(dir.size() + images.size()), e + 12);
        QByteArray img(size, char('A' + i));
        qToLittleEndian<quint32>(40, img.data()); // looks like a BITMAPINFOHEADER
        images += img;
    }
    return dir + images;
}

inline void patch32(QByteArray *b, int at, quint32 v)
{
    qToLittleEndian<quint32>(v, b->data() + at);
}

} // namespace kvt::test
