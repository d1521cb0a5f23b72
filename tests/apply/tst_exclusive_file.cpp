// SPDX-License-Identifier: MIT
// The icon file's exclusive open: each refusal says what is wrong with the path, on one line.
#include "platform/exclusive_file_p.h"
#include "test_support_p.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using kvt::platform::ExclusiveFile;
using kvt::platform::FileError;

class ExclusiveFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void refusalSaysWhy_data();
    void refusalSaysWhy();
    void readsARegularFile();
};

void ExclusiveFileTest::refusalSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("was not found.");
    QTest::newRow("a file where a folder should be")
        << QStringLiteral("notdir") << QStringLiteral("a part of its path is not a folder");
    QTest::newRow("a name of 300 bytes") << QStringLiteral("longname")
                                         << QStringLiteral("its name is too long");
    QTest::newRow("a path of 5000 bytes") << QStringLiteral("longpath")
                                          << QStringLiteral("its name is too long");
    QTest::newRow("symbolic links in a loop")
        << QStringLiteral("loop") << QStringLiteral("too many levels of symbolic links");
    QTest::newRow("a socket") << QStringLiteral("socket") << QStringLiteral("is not a regular file");
    QTest::newRow("a line break in the name") << QStringLiteral("newline")
                                              << QStringLiteral("a\\nb.ico was not found.");
}

void ExclusiveFileTest::refusalSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("icon.ico"));
    int sock = -1;
    if (kind == QLatin1String("notdir")) {
        QVERIFY(kvt::test::writeAll(path, "x"));
        path += QStringLiteral("/inner.ico");
    } else if (kind == QLatin1String("longname")) {
        path = dir.filePath(QString(300, QLatin1Char('n')) + QStringLiteral(".ico"));
    } else if (kind == QLatin1String("longpath")) {
        path = dir.path();
        while (path.size() < 5000)
            path += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        path += QStringLiteral("/icon.ico");
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("b.ico")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("b.ico"))));
    } else if (kind == QLatin1String("socket")) {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        QVERIFY(size_t(name.size()) < sizeof addr.sun_path);
        qstrcpy(addr.sun_path, name.constData());
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0);
    } else if (kind == QLatin1String("newline")) {
        path = dir.filePath(QStringLiteral("a\nb.ico"));
    }

    ExclusiveFile file;
    FileError error;
    const bool opened = file.open(path, &error);
    if (sock >= 0)
        ::close(sock);
    QVERIFY(!opened);
    QVERIFY(!file.isOpen());
    QVERIFY2(error.description.contains(reason), qPrintable(error.description));
    QVERIFY2(!error.description.contains(QLatin1Char('\n')), qPrintable(error.description));
    QVERIFY2(!error.description.contains(QLatin1String("read error")), qPrintable(error.description));
}

void ExclusiveFileTest::readsARegularFile()
{
    // The open is made without blocking; reads after it must still wait for their data.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("icon.ico"));
    QVERIFY(kvt::test::writeAll(path, QByteArray(70000, 'i')));
    ExclusiveFile file;
    FileError error;
    QVERIFY2(file.open(path, &error), qPrintable(error.description));
    QCOMPARE(file.size(), qint64(70000));
    QByteArray buffer(70001, '\0');
    QVERIFY(file.seek(100, &error));
    QCOMPARE(file.read(buffer.data(), buffer.size(), &error), qint64(69900));
    QCOMPARE(buffer.left(69900), QByteArray(69900, 'i'));
    QVERIFY(file.close(&error));
}

QTEST_GUILESS_MAIN(ExclusiveFileTest)
#include "tst_exclusive_file.moc"
