// SPDX-License-Identifier: MIT
// The icon file's exclusive open: each refusal names what is wrong with the path, and its
// text is one line.
#include "platform/exclusive_file_p.h"
#include "test_support_p.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using kvt::platform::Error;
using kvt::platform::ExclusiveFile;
using kvt::platform::Status;

Q_DECLARE_METATYPE(kvt::platform::Error)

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
    QTest::addColumn<Error>("code");
    QTest::newRow("missing") << QStringLiteral("missing") << Error::NotFound;
    QTest::newRow("a file where a folder should be")
        << QStringLiteral("notdir") << Error::PathNotAFolder;
    QTest::newRow("a name of 300 bytes") << QStringLiteral("longname") << Error::NameTooLong;
    QTest::newRow("a path of 5000 bytes") << QStringLiteral("longpath") << Error::NameTooLong;
    QTest::newRow("symbolic links in a loop") << QStringLiteral("loop") << Error::LinkLoop;
    QTest::newRow("a socket") << QStringLiteral("socket") << Error::NotARegularFile;
    QTest::newRow("a folder") << QStringLiteral("folder") << Error::IsAFolder;
    QTest::newRow("a line break in the name") << QStringLiteral("newline") << Error::NotFound;
}

void ExclusiveFileTest::refusalSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(Error, code);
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
        if (size_t(name.size()) >= sizeof addr.sun_path)
            QSKIP("the temporary folder's path is too long for a socket name");
        qstrcpy(addr.sun_path, name.constData());
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("newline")) {
        path = dir.filePath(QStringLiteral("a\nb.ico"));
    }

    ExclusiveFile file;
    const Status opened = file.open(path);
    if (sock >= 0)
        ::close(sock);
    const QString text = opened.text();
    QVERIFY(!opened);
    QVERIFY(!file.isOpen());
    QCOMPARE(opened.code, code);
    QCOMPARE(opened.path, path);
    // A clause naming the path as it is; whoever prints it escapes it.
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    QVERIFY2(!text.endsWith(QLatin1Char('.')), qPrintable(text));
}

void ExclusiveFileTest::readsARegularFile()
{
    // The open is made without blocking; reads after it must still wait for their data.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("icon.ico"));
    QVERIFY(kvt::test::writeAll(path, QByteArray(70000, 'i')));
    ExclusiveFile file;
    const Status opened = file.open(path);
    QVERIFY2(opened, qPrintable(opened.text()));
    QCOMPARE(file.size(), qint64(70000));
    QByteArray buffer(70001, '\0');
    QVERIFY(file.seek(100));
    qint64 got = -1;
    QVERIFY(file.read(buffer.data(), buffer.size(), &got));
    QCOMPARE(got, qint64(69900));
    QCOMPARE(buffer.left(69900), QByteArray(69900, 'i'));
    QVERIFY(file.close());
    QVERIFY(!file.isOpen());
}

QTEST_GUILESS_MAIN(ExclusiveFileTest)
#include "tst_exclusive_file.moc"
