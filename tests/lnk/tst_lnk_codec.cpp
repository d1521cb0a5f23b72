// SPDX-License-Identifier: MIT
// The shell-link codec: what it writes reads back (here and in liblnk's lnkinfo), the
// layouts other writers use read right, the icon edit keeps everything else, and
// malformed input is refused without reading outside the buffer.
#include "lnk_fixtures_p.h"
#include "lnkinfo_p.h"

using namespace kvt::lnk;
using namespace kvt::test;
namespace formats = kvt::formats;

namespace {
formats::Bytes newLink(const QString &target, const QString &icon = QString(), bool folder = false)
{
    NewLink n;
    n.target = u16(target);
    n.targetIsFolder = folder;
    n.iconLocation = u16(icon);
    formats::Bytes out;
    const formats::Status st = writeShellLink(n, &out);
    if (!st)
        qWarning("writeShellLink: %s", st.reason.c_str());
    return out;
}

// Offsets inside a link this codec wrote: the IDList, then the LinkInfo, then strings.
int idListSizeAt()
{
    return 76;
}
int linkInfoAt(const QByteArray &b)
{
    return 78 + le16(b, 76);
}
int stringsAt(const QByteArray &b)
{
    return linkInfoAt(b) + int(le32(b, linkInfoAt(b)));
}

// A file entry shell item as Windows versions write it: an 8.3 primary name and a
// 0xBEEF0004 block of the given version carrying the long name.
QByteArray fileEntryItem(const QString &longName, int version)
{
    Out item;
    item.u16(0).u8(0x32).u8(0).u32(0).u32(0).u16(0x20).ansiZ("LONGNA~1.EXE");
    if (item.b.size() % 2)
        item.u8(0);
    if (version > 0) {
        const auto blockAt = item.b.size();
        Out block;
        block.u16(0).u16(quint16(version)).u32(0xBEEF0004).u32(0).u32(0).u16(0x14);
        if (version >= 7)
            block.u16(0).raw(QByteArray(16, '\x07'));
        if (version >= 3)
            block.u16(0);
        if (version >= 8)
            block.u32(0);
        if (version >= 9)
            block.u32(0);
        block.utf16Z(longName).u16(quint16(blockAt));
        putLe16(block.b, 0, quint16(block.b.size()));
        item.raw(block.b);
    }
    putLe16(item.b, 0, quint16(item.b.size()));
    return item.b;
}

QByteArray idListOnly(const QList<QByteArray> &items)
{
    Out list;
    list.u16(20).u8(0x1F).u8(0x50).raw(QByteArray::fromHex("e04fd020ea3a6910a2d808002b30309d"));
    list.u16(25).u8(0x2F).ansiZ("C:\\").raw(QByteArray(25 - 7, '\0'));
    for (const QByteArray &i : items)
        list.raw(i);
    list.u16(0);
    Out o;
    o.raw(linkHeader(HasLinkTargetIdList)).u16(quint16(list.b.size())).raw(list.b).u32(0);
    return o.b;
}

// A link with every string, unknown ExtraData blocks and bytes after the terminal block.
QByteArray richLink(bool withIcon, bool expandableIcon = false)
{
    const QByteArray base = toQ(newLink(QStringLiteral("Z:\\Apps\\Прил\\app.exe")));
    quint32 flags = HasLinkTargetIdList | HasLinkInfo | HasName | HasRelativePath | HasWorkingDir
                    | HasArguments | IsUnicode;
    if (withIcon)
        flags |= HasIconLocation;
    if (expandableIcon)
        flags |= HasExpIcon;
    Out o;
    o.raw(linkHeader(flags, 5)).raw(base.mid(76, stringsAt(base) - 76));
    o.raw(countedString(QStringLiteral("Описание"), true));
    o.raw(countedString(QStringLiteral("..\\Прил\\app.exe"), true));
    o.raw(countedString(QStringLiteral("Z:\\Apps\\Прил"), true));
    o.raw(countedString(QStringLiteral("--flag"), true));
    if (withIcon)
        o.raw(countedString(QStringLiteral("C:\\old.ico"), true, 1));
    o.raw(extraBlock(0xA0000003, 0x58, '\x33'));
    if (expandableIcon)
        o.raw(extraBlock(IconEnvironmentBlockSignature, 0x314 - 8, '\x77'));
    o.raw(extraBlock(0xDEADBEEF, 4, '\x44'));
    o.u32(0).raw("tail");
    return o.b;
}

ShellLink parse(const QByteArray &bytes, formats::Status *st = nullptr)
{
    ShellLink l;
    const formats::Status s = readShellLink(toBytes(bytes), &l);
    if (st)
        *st = s;
    return l;
}
} // namespace

class LnkCodecTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesReadableLinks_data();
    void writesReadableLinks();
    void lnkinfoReadsOurLinks_data();
    void lnkinfoReadsOurLinks();
    void refusesTargetsWindowsCannotName_data();
    void refusesTargetsWindowsCannotName();
    void readsOtherWritersLayouts_data();
    void readsOtherWritersLayouts();
    void setIconKeepsEverythingElse_data();
    void setIconKeepsEverythingElse();
    void setIconDropsTheExpandableIcon();
    void setIconOnAnAnsiLink_data();
    void setIconOnAnAnsiLink();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void everyTruncationFails();
    void survivesEveryByteFlip();
};

void LnkCodecTest::writesReadableLinks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<int>("items");

    const QString app = QStringLiteral("Z:\\tmp\\app\\app.exe");
    QTest::newRow("ascii") << app << false << QStringLiteral("Z:\\tmp\\app\\app.ico") << app
                           << QStringLiteral("Z:\\tmp\\app") << 5;
    const QString latin = QStringLiteral("Z:\\Programme\\Prüfung é\\app.exe");
    QTest::newRow("latin-1") << latin << false << QStringLiteral("Z:\\Icons\\é.ico") << latin
                             << QStringLiteral("Z:\\Programme\\Prüfung é") << 5;
    const QString cyr = QStringLiteral("Z:\\Программы\\приложение.exe");
    QTest::newRow("cyrillic") << cyr << false << QStringLiteral("Z:\\Значки\\значок.ico") << cyr
                              << QStringLiteral("Z:\\Программы") << 4;
    const QString astral = QStringLiteral("Z:\\应用\\\U0001F600.exe");
    QTest::newRow("cjk, astral") << astral << false << QString() << astral
                                 << QStringLiteral("Z:\\应用") << 4;
    QTest::newRow("folder") << QStringLiteral("Z:\\home\\user\\Documents") << true << QString()
                            << QStringLiteral("Z:\\home\\user\\Documents")
                            << QStringLiteral("Z:\\home\\user") << 5;
    QTest::newRow("file at the root")
        << QStringLiteral("Z:\\app.exe") << false << QString() << QStringLiteral("Z:\\app.exe")
        << QStringLiteral("Z:\\") << 3;
    QTest::newRow("the drive") << QStringLiteral("C:\\") << false << QString()
                               << QStringLiteral("C:\\") << QStringLiteral("C:\\") << 2;
    QTest::newRow("doubled and trailing separators")
        << QStringLiteral("Z:\\a\\\\b\\app.exe\\") << false << QString()
        << QStringLiteral("Z:\\a\\b\\app.exe") << QStringLiteral("Z:\\a\\b") << 5;
}

void LnkCodecTest::writesReadableLinks()
{
    QFETCH(QString, target);
    QFETCH(bool, folder);
    QFETCH(QString, icon);
    QFETCH(QString, expected);
    QFETCH(QString, workDir);
    QFETCH(int, items);

    const formats::Bytes bytes = newLink(target, icon, folder);
    QVERIFY(!bytes.empty());
    ShellLink l;
    const formats::Status st = readShellLink(bytes, &l);
    QVERIFY2(st, st.reason.c_str());
    QCOMPARE(q16(l.target()), expected);
    QCOMPARE(q16(l.idListPath), expected);
    QCOMPARE(int(l.idItems.size()), items);
    QVERIFY(l.hasLinkInfo);
    QVERIFY(l.linkInfo.hasLocalBasePathUnicode);
    QCOMPARE(q16(l.linkInfo.localBasePathUnicode), expected);
    QCOMPARE(l.linkInfo.localBasePath, encodeAnsi(u16(expected)));
    QCOMPARE(q16(l.string(StringId::WorkingDir).text), workDir);
    QVERIFY(!l.string(StringId::RelativePath).present);
    QVERIFY(!l.string(StringId::Name).present);
    QVERIFY(!l.string(StringId::Arguments).present);
    QCOMPARE(l.string(StringId::IconLocation).present, !icon.isEmpty());
    QCOMPARE(q16(l.string(StringId::IconLocation).text), icon);
    QCOMPARE(l.iconIndex, 0);
    QCOMPARE(bool(l.fileAttributes & 0x10), folder || items == 2);
    QVERIFY(l.hasTerminalBlock);
    QVERIFY(l.extraBlocks.empty());
}

void LnkCodecTest::lnkinfoReadsOurLinks_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("icon");
    QTest::newRow("ascii") << QStringLiteral("C:\\Program Files\\App\\app.exe")
                           << QStringLiteral("C:\\Program Files\\App\\app.ico");
    QTest::newRow("non-ascii") << QStringLiteral("Z:\\Программы\\Prüfung\\приложение.exe")
                               << QStringLiteral("Z:\\Значки\\значок.ico");
    QTest::newRow("no icon") << QStringLiteral("D:\\tools\\tool.exe") << QString();
}

void LnkCodecTest::lnkinfoReadsOurLinks()
{
    QFETCH(QString, target);
    QFETCH(QString, icon);
    if (!haveLnkinfo())
        QSKIP("lnkinfo (liblnk-utils) is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.lnk"));
    QVERIFY(writeAll(path, toQ(newLink(target, icon))));
    const auto fields = lnkinfo(path);
    QVERIFY2(!fields.isEmpty(), "lnkinfo refused the link");
    QCOMPARE(fields.value(QStringLiteral("Local path")), target);
    QCOMPARE(fields.value(QStringLiteral("Working directory")),
             target.left(target.lastIndexOf(QLatin1Char('\\'))));
    QCOMPARE(fields.value(QStringLiteral("Icon location")), icon);
    QCOMPARE(fields.contains(QStringLiteral("Relative path")), false);
    QCOMPARE(fields.value(QStringLiteral("Icon index")), QStringLiteral("0"));
}

void LnkCodecTest::refusesTargetsWindowsCannotName_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("empty") << QString();
    QTest::newRow("relative") << QStringLiteral("app\\app.exe");
    QTest::newRow("drive-relative") << QStringLiteral("Z:app.exe");
    QTest::newRow("forward slashes") << QStringLiteral("Z:/tmp/app.exe");
    QTest::newRow("unc") << QStringLiteral("\\\\server\\share\\app.exe");
    QTest::newRow("colon in a name") << QStringLiteral("Z:\\tmp\\a:b.exe");
    QTest::newRow("control character") << QStringLiteral("Z:\\tmp\\a\tb.exe");
}

void LnkCodecTest::refusesTargetsWindowsCannotName()
{
    QFETCH(QString, target);
    NewLink n;
    n.target = u16(target);
    formats::Bytes out {1, 2, 3};
    QVERIFY(!writeShellLink(n, &out));
    QCOMPARE(out.size(), std::size_t(3));
}

void LnkCodecTest::readsOtherWritersLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QString>("icon");

    Out o;
    o.raw(linkHeader(HasLinkInfo))
        .raw(ansiLinkInfo("C:\\Program Files\\", "Caf\xe9\\app.exe"))
        .u32(0);
    QTest::newRow("ANSI LinkInfo with suffix")
        << o.b << QStringLiteral("C:\\Program Files\\Café\\app.exe") << QString() << QString();

    o = Out();
    o.raw(linkHeader(HasLinkInfo)).raw(ansiLinkInfo("C:\\Data", "x.txt")).u32(0);
    QTest::newRow("ANSI base without separator")
        << o.b << QStringLiteral("C:\\Data\\x.txt") << QString() << QString();

    o = Out();
    o.raw(linkHeader(HasLinkInfo | IsUnicode))
        .raw(networkLinkInfo(QStringLiteral("\\\\server\\share"), QStringLiteral("docs\\a.txt")))
        .u32(0);
    QTest::newRow("network share")
        << o.b << QStringLiteral("\\\\server\\share\\docs\\a.txt") << QString() << QString();

    // Our own link without its LinkInfo: the IDList's long names carry the path.
    const QString cyr = QStringLiteral("Z:\\Программы\\Prüfung\\приложение.exe");
    QByteArray ours = toQ(newLink(cyr));
    const int infoAt = linkInfoAt(ours);
    ours.remove(infoAt, stringsAt(ours) - infoAt);
    putLe32(ours, 20, le32(ours, 20) & ~quint32(HasLinkInfo));
    QTest::newRow("IDList long names")
        << ours << cyr << QStringLiteral("Z:\\Программы\\Prüfung") << QString();

    for (int version : {3, 7, 8, 9}) {
        QTest::addRow("IDList extension version %d", version)
            << idListOnly({fileEntryItem(QStringLiteral("Long Name.exe"), version)})
            << QStringLiteral("C:\\Long Name.exe") << QString() << QString();
    }
    QTest::newRow("IDList primary name only")
        << idListOnly({fileEntryItem(QString(), 0)}) << QStringLiteral("C:\\LONGNA~1.EXE")
        << QString() << QString();

    o = Out();
    o.raw(linkHeader(HasWorkingDir | HasIconLocation))
        .raw(countedString(QStringLiteral("C:\\Caf\u00e9"), false, 2))
        .raw(countedString(QStringLiteral("C:\\i.ico"), false, 1))
        .u32(0);
    QTest::newRow("ANSI strings, NULs counted")
        << o.b << QString() << QStringLiteral("C:\\Café") << QStringLiteral("C:\\i.ico");

    o = Out();
    o.raw(linkHeader(HasWorkingDir | HasIconLocation | IsUnicode))
        .raw(countedString(QStringLiteral("C:\\Папка"), true, 1))
        .raw(countedString(QStringLiteral("C:\\значок.ico"), true, 3));
    QTest::newRow("Unicode strings, NULs counted, no terminal block")
        << o.b << QString() << QStringLiteral("C:\\Папка") << QStringLiteral("C:\\значок.ico");

    o = Out();
    o.raw(linkHeader(HasIconLocation | IsUnicode))
        .raw(countedString(QStringLiteral("C:\\i.ico"), true))
        .u32(0)
        .raw("whatever follows");
    QTest::newRow("bytes after the terminal block")
        << o.b << QString() << QString() << QStringLiteral("C:\\i.ico");
}

void LnkCodecTest::readsOtherWritersLayouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, target);
    QFETCH(QString, workDir);
    QFETCH(QString, icon);
    formats::Status st;
    const ShellLink l = parse(bytes, &st);
    QVERIFY2(st, st.reason.c_str());
    QCOMPARE(q16(l.target()), target);
    QCOMPARE(q16(l.string(StringId::WorkingDir).text), workDir);
    QCOMPARE(q16(l.string(StringId::IconLocation).text), icon);
}

void LnkCodecTest::setIconKeepsEverythingElse_data()
{
    QTest::addColumn<bool>("hadIcon");
    QTest::newRow("no icon before") << false;
    QTest::newRow("icon before") << true;
}

void LnkCodecTest::setIconKeepsEverythingElse()
{
    QFETCH(bool, hadIcon);
    const QByteArray in = richLink(hadIcon);
    const ShellLink before = parse(in);
    const QString icon = QStringLiteral("Z:\\Значки\\new.ico");

    formats::Bytes outBytes;
    const formats::Status st = setIconLocation(toBytes(in), u16(icon), 0, &outBytes);
    QVERIFY2(st, st.reason.c_str());
    const QByteArray out = toQ(outBytes);

    // The expected bytes: flags and icon index patched, the icon string put where it
    // belongs (after the arguments), everything else as it was.
    const StringField &args = before.string(StringId::Arguments);
    const int iconAt = int(args.span.end());
    const int iconEnd = hadIcon ? int(before.string(StringId::IconLocation).span.end()) : iconAt;
    QByteArray expected = in.left(iconAt) + countedString(icon, true) + in.mid(iconEnd);
    putLe32(expected, 20, le32(in, 20) | HasIconLocation);
    putLe32(expected, 56, 0);
    QCOMPARE(out.toHex(), expected.toHex());

    formats::Status back;
    const ShellLink after = parse(out, &back);
    QVERIFY2(back, back.reason.c_str());
    QCOMPARE(q16(after.string(StringId::IconLocation).text), icon);
    QCOMPARE(after.iconIndex, 0);
    QCOMPARE(q16(after.target()), q16(before.target()));
    QCOMPARE(int(after.extraBlocks.size()), 2);
}

void LnkCodecTest::setIconDropsTheExpandableIcon()
{
    const QByteArray in = richLink(true, true);
    const ShellLink before = parse(in);
    QCOMPARE(int(before.extraBlocks.size()), 3);
    formats::Bytes out;
    QVERIFY(setIconLocation(toBytes(in), u"C:\\new.ico", 0, &out));
    formats::Status st;
    const ShellLink after = parse(toQ(out), &st);
    QVERIFY2(st, st.reason.c_str());
    QCOMPARE(after.linkFlags, (before.linkFlags & ~quint32(HasExpIcon)));
    QCOMPARE(int(after.extraBlocks.size()), 2);
    QCOMPARE(after.extraBlocks[0].signature, 0xA0000003u);
    QCOMPARE(after.extraBlocks[1].signature, 0xDEADBEEFu);
    QVERIFY(toQ(out).endsWith(QByteArray("\0\0\0\0tail", 8)));
}

void LnkCodecTest::setIconOnAnAnsiLink_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("becomesUnicode");
    QTest::newRow("fits the code page") << QStringLiteral("C:\\Icons\\café.ico") << false;
    QTest::newRow("does not fit") << QStringLiteral("C:\\Значки\\a.ico") << true;
}

void LnkCodecTest::setIconOnAnAnsiLink()
{
    QFETCH(QString, icon);
    QFETCH(bool, becomesUnicode);
    Out o;
    o.raw(linkHeader(HasLinkInfo | HasName | HasWorkingDir))
        .raw(ansiLinkInfo("C:\\Caf\xe9\\app.exe", ""))
        .raw(countedString(QStringLiteral("Caf\u00e9"), false))
        .raw(countedString(QStringLiteral("C:\\Caf\u00e9"), false))
        .u32(0);
    const ShellLink before = parse(o.b);
    formats::Bytes outBytes;
    const formats::Status st = setIconLocation(toBytes(o.b), u16(icon), 0, &outBytes);
    QVERIFY2(st, st.reason.c_str());
    const QByteArray out = toQ(outBytes);
    const ShellLink after = parse(out);
    QCOMPARE(bool(after.linkFlags & IsUnicode), becomesUnicode);
    QCOMPARE(q16(after.string(StringId::IconLocation).text), icon);
    QCOMPARE(q16(after.string(StringId::Name).text), QStringLiteral("Café"));
    QCOMPARE(q16(after.string(StringId::WorkingDir).text), QStringLiteral("C:\\Café"));
    QCOMPARE(q16(after.target()), QStringLiteral("C:\\Café\\app.exe"));
    if (!becomesUnicode) {
        const int stringsEnd = int(before.string(StringId::WorkingDir).span.end());
        QCOMPARE(out.mid(76, stringsEnd - 76), o.b.mid(76, stringsEnd - 76));
    }
}

void LnkCodecTest::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("where"); // the structure the failure names

    const QByteArray good =
        toQ(newLink(QStringLiteral("Z:\\tmp\\app.exe"), QStringLiteral("Z:\\i.ico")));
    QVERIFY(parse(good).hasLinkInfo);
    const int listSize = le16(good, idListSizeAt());
    const int info = linkInfoAt(good);
    const int strings = stringsAt(good);
    const QString header = QStringLiteral("ShellLinkHeader");
    const QString idList = QStringLiteral("IDList");
    const QString linkInfo = QStringLiteral("LinkInfo");
    const QString extra = QStringLiteral("ExtraData");
    auto patch32 = [&](int at, quint32 v) {
        QByteArray b = good;
        putLe32(b, at, v);
        return b;
    };
    auto patch16 = [&](int at, quint16 v) {
        QByteArray b = good;
        putLe16(b, at, v);
        return b;
    };
    const QByteArray beforeExtra = good.left(good.size() - 4);

    QTest::newRow("empty") << QByteArray() << header;
    QTest::newRow("header cut short") << good.left(40) << header;
    QTest::newRow("header size 0x4D") << patch32(0, 0x4D) << header;
    QByteArray clsid = good;
    clsid[19] = '\x47';
    QTest::newRow("another CLSID") << clsid << header;

    QTest::newRow("IDList flag, file ends") << good.left(76) << idList;
    QTest::newRow("IDList size cut short") << good.left(77) << idList;
    QTest::newRow("IDList overruns the file") << patch16(76, 0xFFFF) << idList;
    QTest::newRow("IDList item of one byte") << patch16(78, 1) << idList;
    QTest::newRow("IDList item overruns the list") << patch16(78, quint16(listSize + 2)) << idList;
    QTest::newRow("IDList without terminal item") << patch16(76, quint16(listSize - 2)) << idList;

    QTest::newRow("LinkInfo flag, file ends") << good.left(info) << linkInfo;
    QTest::newRow("LinkInfo size overruns the file") << patch32(info, 0x7FFFFFFF) << linkInfo;
    QTest::newRow("LinkInfo size wraps a 32-bit sum") << patch32(info, 0xFFFFFFFF) << linkInfo;
    QTest::newRow("LinkInfo smaller than its header") << patch32(info, 8) << linkInfo;
    QTest::newRow("LinkInfo header size 0x20") << patch32(info + 4, 0x20) << linkInfo;
    QTest::newRow("LinkInfo header beyond LinkInfo") << patch32(info + 4, 0x1000) << linkInfo;
    QTest::newRow("LinkInfo volume flag without VolumeID") << patch32(info + 12, 0) << linkInfo;
    QTest::newRow("LinkInfo VolumeID offset outside") << patch32(info + 12, 0xFFFFFFF0) << linkInfo;
    QTest::newRow("LinkInfo VolumeID size wraps") << patch32(info + 0x24, 0xFFFFFFF8) << linkInfo;
    QTest::newRow("LinkInfo base path offset outside")
        << patch32(info + 16, le32(good, info)) << linkInfo;
    QTest::newRow("LinkInfo suffix offset outside") << patch32(info + 24, 0x80000000) << linkInfo;
    QTest::newRow("LinkInfo Unicode path offset outside")
        << patch32(info + 0x1C, 0xFFFFFFFF) << linkInfo;
    QTest::newRow("LinkInfo Unicode suffix offset outside")
        << patch32(info + 0x20, le32(good, info) - 1) << linkInfo;
    QTest::newRow("LinkInfo network flag without its data")
        << patch32(info + 8, le32(good, info + 8) | 2) << linkInfo;

    QTest::newRow("WORKING_DIR flag, file ends")
        << good.left(strings) << QStringLiteral("WORKING_DIR");
    QTest::newRow("WORKING_DIR count overruns")
        << patch16(strings, 0xFFFF) << QStringLiteral("WORKING_DIR");
    QByteArray args = good.left(strings);
    putLe32(args, 20, le32(args, 20) | HasArguments);
    args += good.mid(strings, good.size() - strings - 4);
    QTest::newRow("one string flag more than strings") << args << QStringLiteral("ICON_LOCATION");

    QTest::newRow("ExtraData size cut short") << beforeExtra + QByteArray(2, '\x10') << extra;
    for (int size : {4, 5, 7}) {
        Out block;
        block.u32(quint32(size)).raw(QByteArray(size - 4, '\x01')).u32(0);
        QTest::addRow("ExtraData block of %d bytes", size) << beforeExtra + block.b << extra;
    }
    Out huge;
    huge.u32(0xFFFFFFF0).u32(0xA0000003).raw(QByteArray(16, '\0'));
    QTest::newRow("ExtraData block of huge size") << beforeExtra + huge.b << extra;
    Out over;
    over.u32(0x10).u32(0xA0000003).raw(QByteArray(4, '\0'));
    QTest::newRow("ExtraData block one past the end") << beforeExtra + over.b << extra;
}

void LnkCodecTest::rejectsMalformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, where);
    formats::Status st;
    parse(bytes, &st);
    QVERIFY(!st);
    QVERIFY(st.code != formats::Error::None);
    QVERIFY2(st.field && QString::fromLatin1(st.field).startsWith(where),
             formats::describe(st).c_str());
    formats::Bytes out {9};
    QVERIFY(!setIconLocation(toBytes(bytes), u"C:\\i.ico", 0, &out));
    QCOMPARE(out.size(), std::size_t(1));
}

void LnkCodecTest::everyTruncationFails()
{
    const QByteArray good =
        toQ(newLink(QStringLiteral("Z:\\Программы\\app.exe"), QStringLiteral("Z:\\i.ico")));
    const ShellLink full = parse(good);
    // Ending right before the ExtraData is a link without a terminal block, which
    // other writers produce; every other cut is an error.
    const int stringEnd = int(full.extraData.offset);
    for (int n = 0; n < good.size(); ++n) {
        formats::Status st;
        const ShellLink l = parse(good.left(n), &st);
        if (n == stringEnd) {
            QVERIFY(st);
            QCOMPARE(q16(l.target()), q16(full.target()));
        } else {
            QVERIFY2(!st, qPrintable(QStringLiteral("prefix of %1 bytes accepted").arg(n)));
        }
    }
}

void LnkCodecTest::survivesEveryByteFlip()
{
    const QByteArray good = richLink(true, true);
    for (int i = 0; i < good.size(); ++i) {
        for (const char v : {'\x00', '\x01', '\xFF', '\x80'}) {
            QByteArray b = good;
            b[i] = v;
            formats::Status st;
            const ShellLink l = parse(b, &st);
            if (!st)
                continue;
            l.target();
            formats::Bytes out;
            if (setIconLocation(toBytes(b), u"C:\\x.ico", 0, &out))
                QVERIFY(parse(toQ(out)).string(StringId::IconLocation).present);
        }
    }
}

QTEST_GUILESS_MAIN(LnkCodecTest)
#include "tst_lnk_codec.moc"
