// SPDX-License-Identifier: MIT
// The icon store where Qt has no image-format plugins (a static Qt, a hand-made
// deployment): the 128-pixel ICO is still written, and an independent reader takes it:
// icotool on Linux, the system's icon loader on Windows.
#include <KVT_ModifyAppInfoBase.h>

#include "test_support_p.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtTest/QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using kvt::test::ScopedWorkDir;
using KVT_MODIFYAPPIINFOBASE_MODULE::ModifyAppConfig;

class IconStorePluginFreeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void storedAndReadBack_data();
    void storedAndReadBack();
};

void IconStorePluginFreeTest::initTestCase()
{
    // main() pointed Qt's plugin search at an empty folder before anything loaded one.
    QVERIFY2(!QImageWriter::supportedImageFormats().contains("ico"),
             "Qt still finds its ico plugin; the test would prove nothing");
#ifndef Q_OS_WIN
    if (kvt::test::env("KVT_ICOTOOL").isEmpty())
        QSKIP("icotool (icoutils) is not installed");
#endif
}

void IconStorePluginFreeTest::storedAndReadBack_data()
{
    QTest::addColumn<bool>("transparentCorner");
    QTest::newRow("opaque picture") << false;
    QTest::newRow("transparent corner") << true;
}

void IconStorePluginFreeTest::storedAndReadBack()
{
    QFETCH(bool, transparentCorner);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    QImage source(64, 32, QImage::Format_ARGB32);
    source.fill(QColor(0, 128, 128));
    QPainter painter(&source);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, 32, 16,
                     transparentCorner ? QColor(Qt::transparent) : QColor(Qt::yellow));
    painter.end();
    const QByteArray sourceBytes("the picture's own file");
    {
        ModifyAppConfig config;
        QVERIFY(!config.comparisonIcoMd5(ModifyAppConfig::GetMd5(sourceBytes)));
        config.saveIco(QPixmap::fromImage(source));
        config.saveMd5();
        config.sync();
        QVERIFY2(QFileInfo(config.lnkIcon()).isFile(), "no icon file was written");
    }
    const QSettings settings(QStringLiteral("AppInfo.ini"), QSettings::IniFormat);
    const QString ico =
        QStringLiteral("icon/") + settings.value(QStringLiteral("ico_name")).toString();
    QVERIFY(QFileInfo(ico).isFile());
    QCOMPARE(settings.value(QStringLiteral("ico_md5")).toString(),
             ModifyAppConfig::GetMd5(sourceBytes));

#ifdef Q_OS_WIN
    // The loader takes the file's own size; its colour bitmap is the 128-pixel image.
    const QString native = QDir::toNativeSeparators(QFileInfo(ico).absoluteFilePath());
    HICON icon = HICON(LoadImageW(nullptr, reinterpret_cast<const wchar_t *>(native.utf16()),
                                  IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    QVERIFY2(icon, "LoadImageW refused the icon file");
    ICONINFO info = {};
    QVERIFY(GetIconInfo(icon, &info));
    BITMAP bitmap = {};
    QVERIFY(info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap));
    QCOMPARE(int(bitmap.bmWidth), 128);
    QCOMPARE(int(bitmap.bmHeight), 128);
    QCOMPARE(int(bitmap.bmBitsPixel), 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    Q_UNUSED(transparentCorner);
#else
    const QString icotool = kvt::test::env("KVT_ICOTOOL");
    const auto list = kvt::test::run(icotool, {QStringLiteral("-l"), ico});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(list.out.trimmed(),
             QByteArray("--icon --index=1 --width=128 --height=128 --bit-depth=32 "
                        "--palette-size=0"));
    QVERIFY(kvt::test::run(icotool, {QStringLiteral("-x"), QStringLiteral("-o"),
                                     QStringLiteral("out.png"), ico})
                .exitCode
            == 0);
    // PNG is built into Qt, no plugin needed to read icotool's extraction.
    const QImage back(QStringLiteral("out.png"), "PNG");
    QCOMPARE(back.size(), QSize(128, 128));
    const QColor corner = QColor::fromRgba(back.pixel(10, 10));
    if (transparentCorner)
        QCOMPARE(corner.alpha(), 0);
    else
        QCOMPARE(corner, QColor(Qt::yellow));
    QCOMPARE(QColor::fromRgba(back.pixel(120, 120)), QColor(0, 128, 128));
#endif
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // The platform plugin is loaded by now; image-format plugins load on first use, from
    // the library paths, which hold nothing from here on.
    QTemporaryDir empty;
    QCoreApplication::setLibraryPaths({empty.path()});
    IconStorePluginFreeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_icon_store_plugin_free.moc"
