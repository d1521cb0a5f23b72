// SPDX-License-Identifier: MIT
// Paths as the file system sees them: when two name the same file.
#include "platform/paths_p.h"
#include "test_support_p.h"

class PathsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void samePath_data();
    void samePath();
};

#ifdef Q_OS_WIN
constexpr bool CaseBlind = true;
#else
constexpr bool CaseBlind = false;
#endif

void PathsTest::samePath_data()
{
    // Below a working folder holding "dir/f.txt" and, where the system makes them,
    // "link.txt", a symbolic link to it.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("a symbolic link and its file")
        << QStringLiteral("link.txt") << QStringLiteral("dir/f.txt") << true;
    QTest::newRow("a file in other case")
        << QStringLiteral("dir/f.txt") << QStringLiteral("DIR/F.TXT") << CaseBlind;
    QTest::newRow("a missing file in other case")
        << QStringLiteral("gone/a.txt") << QStringLiteral("Gone/A.txt") << CaseBlind;
    QTest::newRow("no path") << QString() << QString() << false;
}

void PathsTest::samePath()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    kvt::test::ScopedWorkDir wd;
    QVERIFY(QDir().mkpath(QStringLiteral("dir")));
    QVERIFY(kvt::test::writeAll(QStringLiteral("dir/f.txt"), "f"));
    if (a == QLatin1String("link.txt")) {
#ifdef Q_OS_WIN
        QSKIP("a symbolic link needs a privilege Windows does not give by default");
#else
        QVERIFY(QFile::link(QStringLiteral("dir/f.txt"), a));
#endif
    }
    QCOMPARE(kvt::platform::samePath(a, b), same);
    QCOMPARE(kvt::platform::samePath(b, a), same);
    // Spelt another way, or named absolutely, it is the same path still.
    if (!a.isEmpty()) {
        QVERIFY(kvt::platform::samePath(a, QStringLiteral("dir/../") + a));
        QVERIFY(kvt::platform::samePath(a, wd.file(a)));
    }
}

QTEST_GUILESS_MAIN(PathsTest)
#include "tst_paths.moc"
