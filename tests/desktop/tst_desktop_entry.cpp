// SPDX-License-Identifier: MIT
// The desktop entry codec: what it refuses, how Exec splits and quotes (checked against
// GLib's own shell parser), and that changing a key keeps every other byte.
#include "desktop_test_support_p.h"
#include "formats/desktop_entry_p.h"

namespace desktop = kvt::formats::desktop;

class DesktopEntryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseRefusesMalformedFiles_data();
    void parseRefusesMalformedFiles();
    void splitsExec_data();
    void splitsExec();
    void quotedArgumentsReadBack_data();
    void quotedArgumentsReadBack();
    void withValueKeepsEveryOtherByte_data();
    void withValueKeepsEveryOtherByte();
    void findsTheProgramBehindExec_data();
    void findsTheProgramBehindExec();
};

void DesktopEntryTest::parseRefusesMalformedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    const QByteArray good("[Desktop Entry]\nType=Application\nName=A\nExec=a\n");
    QTest::newRow("plain") << good << true;
    QTest::newRow("comments and blanks first") << "# c\n\n" + good << true;
    QTest::newRow("CRLF") << QByteArray(good).replace("\n", "\r\n") << true;
    QTest::newRow("no final line break") << good.chopped(1) << true;
    QTest::newRow("spaces around =") << QByteArray("[Desktop Entry]\nName = A\n") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("key before the group") << "Name=A\n" + good << false;
    QTest::newRow("another group first") << "[Other]\n" + good << false;
    QTest::newRow("a key twice") << good + "Name=B\n" << false;
    QTest::newRow("a group twice") << good + "[X]\nA=1\n[X]\nB=2\n" << false;
    QTest::newRow("same key in two groups") << good + "[X]\nName=B\n" << true;
    QTest::newRow("a line without =") << good + "Name\n" << false;
    QTest::newRow("header not closed") << QByteArray("[Desktop Entry\nName=A\n") << false;
    QTest::newRow("a NUL") << good + QByteArray("X=\0\n", 4) << false;
    QTest::newRow("not UTF-8") << good + "Name[fr]=\xe9\n" << false;
    QTest::newRow("UTF-8") << good + "Name[fr]=\xc3\xa9\n" << true;
    QTest::newRow("locale not closed") << good + "Name[fr=A\n" << false;
    QTest::newRow("byte-order mark first") << "\xef\xbb\xbf" + good << true;
    QTest::newRow("byte-order mark, then comments") << "\xef\xbb\xbf# c\n" + good << true;
}

void DesktopEntryTest::parseRefusesMalformedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    desktop::File file;
    const kvt::formats::Status st = desktop::parse(bytes.toStdString(), &file);
    QVERIFY2(bool(st) == ok, st.reason.c_str());
    if (!ok)
        QVERIFY(!st.reason.empty());
}

void DesktopEntryTest::splitsExec_data()
{
    QTest::addColumn<QString>("exec"); // the value with its string escapes undone
    QTest::addColumn<QStringList>("args"); // empty: refused
    QTest::newRow("program") << QStringLiteral("prog") << QStringList {QStringLiteral("prog")};
    QTest::newRow("quoted path and a field code")
        << QStringLiteral("\"/a b/c\" %U")
        << QStringList {QStringLiteral("/a b/c"), QStringLiteral("%U")};
    QTest::newRow("escapes inside quotes")
        << QStringLiteral("\"a \\\"q\\\" \\$ \\` \\\\\" x")
        << QStringList {QStringLiteral("a \"q\" $ ` \\"), QStringLiteral("x")};
    QTest::newRow("a literal percent")
        << QStringLiteral("a%%b --n=%%")
        << QStringList {QStringLiteral("a%b"), QStringLiteral("--n=%")};
    QTest::newRow("runs of spaces")
        << QStringLiteral("  a   b  ") << QStringList {QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("single quotes") << QStringLiteral("'/x y/z' 1")
                                   << QStringList {QStringLiteral("/x y/z"), QStringLiteral("1")};
    QTest::newRow("quote not closed") << QStringLiteral("\"/a b") << QStringList();
    QTest::newRow("nothing") << QStringLiteral("   ") << QStringList();
    QTest::newRow("empty program") << QStringLiteral("\"\" x") << QStringList();
}

void DesktopEntryTest::splitsExec()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, args);
    std::vector<std::string> got;
    const kvt::formats::Status st = desktop::splitExec(exec.toStdString(), &got);
    QCOMPARE(bool(st), !args.isEmpty());
    QStringList gotList;
    for (const std::string &a : got)
        gotList << QString::fromStdString(a);
    QCOMPARE(gotList, args);
}

void DesktopEntryTest::quotedArgumentsReadBack_data()
{
    QTest::addColumn<QString>("name"); // a program below a temporary folder
    // GLib looks for the program before it expands "%%", so it refuses a name with '%'.
    QTest::addColumn<bool>("glibReads");
    QTest::newRow("plain") << QStringLiteral("app") << true;
    QTest::newRow("space") << QStringLiteral("my app/run") << true;
    QTest::newRow("shell characters") << QStringLiteral("$HOME `id` \"q\" \\ ;|&<>*?#()~'") << true;
    QTest::newRow("percent") << QStringLiteral("100%") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("приложение") << true;
}

void DesktopEntryTest::quotedArgumentsReadBack()
{
    QFETCH(QString, name);
    QFETCH(bool, glibReads);
    // GLib only reads launchers whose program exists.
    kvt::test::PrivateDesktop d;
    QVERIFY(d.isValid());
    const QString arg = d.program(name);
    QVERIFY(!arg.isEmpty());
    const std::string quoted = desktop::quoteExecArgument(arg.toStdString());
    std::vector<std::string> back;
    QVERIFY(desktop::splitExec(quoted + " %U", &back));
    QCOMPARE(back.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(back.front()), arg);
    // GLib reads the launcher's Exec the same way.
    const QString file = QDir::temp().filePath(QStringLiteral("kvt-quoted-XXXXXX.desktop"));
    QTemporaryFile f(file);
    QVERIFY(f.open());
    f.write(desktop::launcher("Q", quoted + " %U", "icon").c_str());
    f.close();
    QCOMPARE(kvt::test::validationErrors(f.fileName()), QString());
    if (!glibReads)
        return;
    const QJsonObject glib = kvt::test::glibEntry(f.fileName());
    QCOMPARE(glib.value(QStringLiteral("program")).toString(), arg);
}

void DesktopEntryTest::withValueKeepsEveryOtherByte_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // with Icon set to "new"
    QTest::newRow("replaced in place")
        << QByteArray("# c\n[Desktop Entry]\nName=A\nIcon=old\nExec=a\n\n[X]\nIcon=x\n")
        << QByteArray("# c\n[Desktop Entry]\nName=A\nIcon=new\nExec=a\n\n[X]\nIcon=x\n");
    QTest::newRow("spaces around = kept") << QByteArray("[Desktop Entry]\nIcon  =  old\n")
                                          << QByteArray("[Desktop Entry]\nIcon  =  new\n");
    QTest::newRow("CRLF kept") << QByteArray("[Desktop Entry]\r\nIcon=old\r\nName=A\r\n")
                               << QByteArray("[Desktop Entry]\r\nIcon=new\r\nName=A\r\n");
    QTest::newRow("localized icons left")
        << QByteArray("[Desktop Entry]\nIcon[de]=alt\nIcon=old\n")
        << QByteArray("[Desktop Entry]\nIcon[de]=alt\nIcon=new\n");
    QTest::newRow("added after the group's last key")
        << QByteArray("[Desktop Entry]\nName=A\n# end\n\n[Desktop Action x]\nIcon=x\n")
        << QByteArray("[Desktop Entry]\nName=A\nIcon=new\n# end\n\n[Desktop Action x]\nIcon=x\n");
    QTest::newRow("added with the file's CRLF")
        << QByteArray("[Desktop Entry]\r\nName=A\r\n")
        << QByteArray("[Desktop Entry]\r\nName=A\r\nIcon=new\r\n");
    QTest::newRow("added after a last line without a break")
        << QByteArray("[Desktop Entry]\nName=A")
        << QByteArray("[Desktop Entry]\nName=A\nIcon=new\n");
    QTest::newRow("added to an empty group")
        << QByteArray("[Desktop Entry]\n") << QByteArray("[Desktop Entry]\nIcon=new\n");
    QTest::newRow("byte-order mark kept, replaced")
        << QByteArray("\xef\xbb\xbf[Desktop Entry]\nIcon=old\n")
        << QByteArray("\xef\xbb\xbf[Desktop Entry]\nIcon=new\n");
    QTest::newRow("byte-order mark kept, added")
        << QByteArray("\xef\xbb\xbf[Desktop Entry]\nName=A\n")
        << QByteArray("\xef\xbb\xbf[Desktop Entry]\nName=A\nIcon=new\n");
}

void DesktopEntryTest::findsTheProgramBehindExec_data()
{
    QTest::addColumn<QString>("exec"); // the value with its string escapes undone
    QTest::addColumn<int>("kind"); // ExecProgram::Kind, or -1: refused
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("command"); // Flatpak's --command
    const int direct = desktop::ExecProgram::Direct, flatpak = desktop::ExecProgram::Flatpak,
              snap = desktop::ExecProgram::Snap;
    QTest::newRow("plain") << "/opt/app/app %F" << direct << "/opt/app/app"
                           << "";
    QTest::newRow("env with assignments")
        << "env QT_SCALE_FACTOR=2 GDK_BACKEND=x11 /opt/app/app %U" << direct << "/opt/app/app"
        << "";
    QTest::newRow("env -i, -u and --")
        << "/usr/bin/env -i -u LANG --unset=LC_ALL -- A=1 app --x" << direct << "app"
        << "";
    QTest::newRow("env -C folder") << "env -C /tmp /opt/app/app" << direct << "/opt/app/app"
                                   << "";
    QTest::newRow("env without a program") << "env A=1" << -1 << ""
                                           << "";
    QTest::newRow("env -S is not understood") << "env -S \"/opt/app/app -x\"" << -1 << ""
                                              << "";
    // Exec's quotes first (\\ inside them is one backslash), then the shell's.
    QTest::newRow("sh -c, a shell escape inside Exec quotes")
        << "sh -c \"/opt/my\\\\ app/app --x \\\"\\$@\\\"\" app %F" << direct << "/opt/my app/app"
        << "";
    QTest::newRow("sh -c, shell quotes inside Exec quotes")
        << "sh -c \"'/opt/my app/app' %%x\"" << direct << "/opt/my app/app"
        << "";
    QTest::newRow("bash -lc with exec and assignments")
        << "/bin/bash -lc 'A=1 exec -a name \"/opt/app/app\" \"$@\"' x" << direct << "/opt/app/app"
        << "";
    QTest::newRow("sh -c through env")
        << "sh -c 'env A=1 /opt/app/app; echo done'" << direct << "/opt/app/app"
        << "";
    QTest::newRow("env then sh -c") << "env A=1 dash -c '/opt/app/app'" << direct << "/opt/app/app"
                                    << "";
    QTest::newRow("shell command from a variable") << "sh -c '$APP --x'" << -1 << ""
                                                   << "";
    QTest::newRow("shell command from the home folder") << "sh -c '~/app'" << -1 << ""
                                                        << "";
    QTest::newRow("shell quote not closed") << "sh -c '\"/opt/app/app'" << -1 << ""
                                            << "";
    QTest::newRow("a shell running a script") << "bash /opt/app/run.sh" << direct << "bash"
                                              << "";
    QTest::newRow("flatpak run")
        << "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=app org.example.App %U"
        << flatpak << "org.example.App"
        << "app";
    QTest::newRow("flatpak run, --command apart")
        << "flatpak run --command bin/app org.example.App" << flatpak << "org.example.App"
        << "bin/app";
    QTest::newRow("flatpak without run") << "flatpak list" << direct << "flatpak"
                                         << "";
    QTest::newRow("snap's own folder") << "/snap/bin/app %U" << snap << "app"
                                       << "";
    QTest::newRow("snap run") << "env BAMF=1 snap run app.tool" << snap << "app.tool"
                              << "";
}

void DesktopEntryTest::findsTheProgramBehindExec()
{
    QFETCH(QString, exec);
    QFETCH(int, kind);
    QFETCH(QString, program);
    QFETCH(QString, command);
    desktop::ExecProgram p;
    const kvt::formats::Status st = desktop::execProgram(exec.toStdString(), &p);
    if (kind < 0) {
        QVERIFY2(!st, p.program.c_str());
        QVERIFY(!st.reason.empty());
        return;
    }
    QVERIFY2(st, st.reason.c_str());
    QCOMPARE(int(p.kind), kind);
    QCOMPARE(QString::fromStdString(p.program), program);
    QCOMPARE(QString::fromStdString(p.command), command);
}

void DesktopEntryTest::withValueKeepsEveryOtherByte()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    desktop::File file;
    QVERIFY(desktop::parse(before.toStdString(), &file));
    QCOMPARE(QByteArray::fromStdString(desktop::withValue(file, "Icon", "new")), after);
}

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "tst_desktop_entry.moc"
