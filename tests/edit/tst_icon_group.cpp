// SPDX-License-Identifier: MIT
// Whole ICO files, icon groups and the choice of the group to replace; edited files are
// read back with wrestool and pefile.
#include "edit_test_support_p.h"

using namespace kvt;
using namespace kvt::test;

namespace {

// Empty parts are skipped, so empty text gives an empty list. The order of the text is kept, and a
// part that is no number becomes 0.
std::vector<std::uint16_t> idList(const QString &text)
{
    std::vector<std::uint16_t> ids;
    for (const QString &s : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.push_back(std::uint16_t(s.toUInt()));
    return ids;
}

// Reverses idList without sorting, so comparisons made on this text also check the order of the
// ids.
QString idText(const std::vector<std::uint16_t> &ids)
{
    QStringList s;
    for (std::uint16_t id : ids)
        s << QString::number(id);
    return s.join(QLatin1Char(','));
}

// Text that parses as a number becomes an id and the rest a name: "2" is id 2, "IDI_ICON1" is a
// name. A name made only of digits can't be expressed in the rows.
pe::ResourceKey keyOf(const QString &s)
{
    bool isNumber = false;
    const uint id = s.toUInt(&isNumber);
    return isNumber ? pe::ResourceKey::number(std::uint16_t(id)) : pe::ResourceKey::named(u16(s));
}

QString keyText(const pe::ResourceKey &k)
{
    return k.isName ? QString::fromStdU16String(k.name) : QString::number(k.id);
}

// "NAME@LANG:ID,ID;..." as groups.
std::vector<pe::IconGroupRef> groupList(const QString &text)
{
    // "1@0:1,2;IDI_ICON1@1033:3,4" gives group 1 in language 0 with images 1 and 2, then IDI_ICON1
    // in 1033 with 3 and 4. Groups stay in the order written, which lets rows list the expected
    // choice second.
    std::vector<pe::IconGroupRef> groups;
    for (const QString &g : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        pe::IconGroupRef ref;
        const QString head = g.section(QLatin1Char(':'), 0, 0);
        ref.name = keyOf(head.section(QLatin1Char('@'), 0, 0));
        ref.language = std::uint16_t(head.section(QLatin1Char('@'), 1).toUInt());
        for (std::uint16_t id : idList(g.section(QLatin1Char(':'), 1))) {
            // Only the id is filled in; sizes and formats keep their defaults, so the planning
            // rows can depend on nothing but ids.
            pe::GroupIconEntry e;
            e.id = id;
            ref.dir.entries.push_back(e);
        }
        groups.push_back(ref);
    }
    return groups;
}

// RT_ICON ids of an image, ascending.
QString iconIds(const Bytes &image)
{
    pe::MemorySource src(image);
    pe::ResourceEditor ed;
    // This text can't equal an id list, so a broken image fails the caller's comparison and says
    // why.
    if (!ed.open(src))
        return QStringLiteral("unreadable");
    std::vector<std::uint16_t> ids;
    for (const pe::ResourceEntry &e : pe::listResources(ed.tree()))
        if (!e.type.isName && e.type.id == pe::RtIcon)
            ids.push_back(e.name.id);
    // Sorted so that the result doesn't depend on the order of the resource tree. Repeated ids
    // would stay visible as duplicates.
    std::sort(ids.begin(), ids.end());
    return idText(ids);
}

} // namespace

// Covers icon replacement in three layers: parsing and building ICO files and group directories,
// planning which ids to remove and reuse, and complete edits of fixture programs. The planning
// tests work on short texts that the helpers above turn into groups and back, so they need no
// fixture files. The file tests run an edit in memory, save the result and compare what wrestool
// extracts, byte for byte, with the ICO that went in. They skip when fixtures or tools are
// missing.
class IconGroupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rejectsMalformedIco_data();
    void rejectsMalformedIco();
    void rejectsMalformedGroup();
    void icoRoundTripsThroughGroup();
    void plansReplacement_data();
    void plansReplacement();
    void plansShownIcon_data();
    void plansShownIcon();
    void editedFileReadsBack_data();
    void editedFileReadsBack();
    void keepsImagesOtherGroupsUse();
};

void IconGroupTest::rejectsMalformedIco_data()
{
    // The offsets refer to an ICO with two images: a 6-byte header and two 16-byte entries
    // starting at 6 and 22, so the directory ends at 38. A negative offset counts as one byte
    // short of the whole file.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("patch"); // empty: cut the file at offset
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("field");
    const QString offset = QStringLiteral("ICONDIRENTRY.dwImageOffset");
    using formats::Error;
    QTest::newRow("reserved") << 0 << QByteArray("\x01\x00", 2) << int(Error::BadMagic)
                              << "ICONDIR";
    QTest::newRow("cursor") << 2 << QByteArray("\x02\x00", 2) << int(Error::BadMagic) << "ICONDIR";
    QTest::newRow("no images") << 4 << QByteArray("\x00\x00", 2) << int(Error::BadValue)
                               << "ICONDIR.idCount";
    // Expects Limit rather than Truncated: the count must be refused before the parser asks
    // whether 65535 entries fit in the file.
    QTest::newRow("huge count") << 4 << QByteArray("\xff\xff", 2) << int(Error::Limit)
                                << "ICONDIR.idCount";
    // 6 + 16 + 8 = 30 is the size field of the second entry.
    QTest::newRow("empty image") << 6 + 16 + 8 << QByteArray(4, '\0') << int(Error::BadValue)
                                 << "ICONDIRENTRY.dwBytesInRes";
    QTest::newRow("image past the end")
        << 6 + 16 + 12 << QByteArray("\xff\xff\xff\x7f", 4) << int(Error::OutOfRange) << offset;
    // A size of 0xffffffff added to any nonzero offset overflows 32 bits, so a sum that wrapped
    // would wrongly pass the range check. The error is reported on the offset field, not the size.
    QTest::newRow("size past the end")
        << 6 + 8 << QByteArray("\xff\xff\xff\xff", 4) << int(Error::OutOfRange) << offset;
    // Offset 6 lies within the file but points at the first directory entry, so a range check
    // alone would let it through.
    QTest::newRow("image inside the directory")
        << 6 + 12 << QByteArray("\x06\x00\x00\x00", 4) << int(Error::Overlap) << offset;
    // 30 bytes hold the header and the first entry but only 8 of the second entry's 16 bytes.
    QTest::newRow("directory cut") << 30 << QByteArray() << int(Error::Truncated) << "ICONDIRENTRY";
    QTest::newRow("header cut") << 5 << QByteArray() << int(Error::Truncated) << "ICONDIR";
    QTest::newRow("last image cut") << -1 << QByteArray() << int(Error::OutOfRange) << offset;
}

void IconGroupTest::rejectsMalformedIco()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, patch);
    QFETCH(int, code);
    QFETCH(QString, field);
    QByteArray ico = makeIco({16, 32});
    // A patch overwrites exactly as many bytes as it has, so the file keeps its length and only
    // the patched field can cause the error.
    if (patch.isEmpty())
        ico.truncate(offset < 0 ? ico.size() - 1 : offset);
    else
        ico.replace(offset, patch.size(), patch);
    pe::IconFile out;
    const formats::Status st = pe::parseIconFile(fromQt(ico), &out);
    QVERIFY(!st);
    QVERIFY2(int(st.code) == code, formats::describe(st).c_str());
    QCOMPARE(QString::fromLatin1(st.field), field);
}

void IconGroupTest::rejectsMalformedGroup()
{
    pe::IconFile ico;
    QVERIFY(pe::parseIconFile(fromQt(makeIco({16, 32, 48})), &ico));
    // Ids are paired with images by position: 4 goes to the 16-pixel image, 5 to 32 and 6 to 48.
    const Bytes dir = pe::buildGroupIconDir(pe::groupForIcon(ico, {4, 5, 6}));
    // A group entry takes 14 bytes against 16 in an ICO file, because a 2-byte resource id
    // replaces the 4-byte file offset.
    QCOMPARE(int(dir.size()), 6 + 3 * 14);
    // Each proper prefix, from no bytes to 47, must be refused, whether the cut falls in the
    // header, between entries or inside one.
    for (std::size_t n = 0; n < dir.size(); ++n) {
        pe::GroupIconDir g;
        QVERIFY(!pe::parseGroupIconDir(dir.data(), n, &g));
    }
    pe::GroupIconDir g;
    QVERIFY(pe::parseGroupIconDir(dir, &g));
    QCOMPARE(idText({g.entries[0].id, g.entries[1].id, g.entries[2].id}), QStringLiteral("4,5,6"));
    QCOMPARE(g.entries[2].format.width, std::uint8_t(48));
    QCOMPARE(g.entries[1].bytesInRes, std::uint32_t(ico.images[1].data.size()));
}

void IconGroupTest::icoRoundTripsThroughGroup()
{
    const QByteArray original = makeIco({16, 24, 32, 48, 64}, 5);
    pe::IconFile ico;
    QVERIFY(pe::parseIconFile(fromQt(original), &ico));
    QCOMPARE(int(ico.images.size()), 5);
    // The ids are deliberately out of order: images must follow the order of the group's entries,
    // not that of their ids.
    const Bytes group = pe::buildGroupIconDir(pe::groupForIcon(ico, {9, 3, 7, 1, 2}));
    pe::GroupIconDir dir;
    QVERIFY(pe::parseGroupIconDir(group, &dir));
    std::vector<Bytes> images;
    for (const pe::IconImage &img : ico.images)
        images.push_back(img.data);
    pe::IconFile back;
    QVERIFY(pe::iconFileFromGroup(dir, images, &back));
    // The whole file must come back, including directory order and image offsets, not just the
    // pixels.
    QCOMPARE(toQt(pe::buildIconFile(back)).toHex(), original.toHex());
    // An entry without image data must fail the conversion instead of giving an ICO with an empty
    // image.
    images[2].clear();
    QVERIFY(!pe::iconFileFromGroup(dir, images, &back));
}

void IconGroupTest::plansReplacement_data()
{
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("icons");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("expected"); // NAME@LANG remove=... new=... in=LANGS, or "error"
    // The named group wins although group 1 is listed first. Its images 3 and 4 are released, 1
    // and 2 remain taken by group 1, so three new images get the lowest free ids: 3, 4 and 5.
    QTest::newRow("named group before ids")
        << QStringLiteral("1@0:1,2;IDI_ICON1@1033:3,4") << QStringLiteral("1,2,3,4") << 3
        << QStringLiteral("") << QStringLiteral("IDI_ICON1@1033 remove=3,4 new=3,4,5 in=1033");
    QTest::newRow("names sorted case-insensitively")
        << QStringLiteral("b@0:1;A@0:2") << QStringLiteral("1,2") << 1 << QStringLiteral("")
        << QStringLiteral("A@0 remove=2 new=2 in=0");
    // One name in two languages is replaced as a whole: both images go, the plan reports the
    // lowest language, and the new group is written in both.
    QTest::newRow("every language, the lowest first")
        << QStringLiteral("7@1033:1;7@0:2") << QStringLiteral("1,2") << 1 << QStringLiteral("")
        << QStringLiteral("7@0 remove=1,2 new=1 in=0,1033");
    // Image 2 also belongs to group 2 and must stay. Only 1 is released; with 2 and 3 taken, the
    // second new image gets 4.
    QTest::newRow("shared images stay")
        << QStringLiteral("1@0:1,2;2@0:2,3") << QStringLiteral("1,2,3") << 2 << QStringLiteral("")
        << QStringLiteral("1@0 remove=1 new=1,4 in=0");
    // Image 2 is used by both languages of the same name. Since both are replaced, that doesn't
    // count as sharing and it is removed.
    QTest::newRow("every language of the name")
        << QStringLiteral("5@1033:1,2;5@1031:2") << QStringLiteral("1,2") << 2 << QStringLiteral("")
        << QStringLiteral("5@1031 remove=1,2 new=1,2 in=1031,1033");
    // Image 1 exists although no group refers to it. It is neither removed nor reused, so
    // numbering starts at 2.
    QTest::newRow("no group") << QStringLiteral("") << QStringLiteral("1") << 2
                              << QStringLiteral("") << QStringLiteral("1@0 remove= new=2,3 in=0");
    QTest::newRow("pick by id") << QStringLiteral("1@0:1;2@0:2") << QStringLiteral("1,2") << 1
                                << QStringLiteral("2") << QStringLiteral("2@0 remove=2 new=2 in=0");
    // A picked name must match in case: "mainicon" doesn't find MAINICON.
    QTest::newRow("pick by name") << QStringLiteral("MAINICON@0:1;2@0:2") << QStringLiteral("1,2")
                                  << 1 << QStringLiteral("mainicon") << QStringLiteral("error");
    QTest::newRow("pick missing") << QStringLiteral("1@0:1") << QStringLiteral("1") << 1
                                  << QStringLiteral("3") << QStringLiteral("error");
}

void IconGroupTest::plansReplacement()
{
    QFETCH(QString, groups);
    QFETCH(QString, icons);
    QFETCH(int, count);
    QFETCH(QString, pick);
    QFETCH(QString, expected);
    const pe::ResourceKey pickKey = keyOf(pick);
    pe::IconReplacement plan;
    // A null key leaves the choice of group to the planner; otherwise exactly the picked group is
    // wanted.
    const formats::Status st =
        pe::planIconReplacement(groupList(groups), idList(icons), std::size_t(count),
                                pick.isEmpty() ? nullptr : &pickKey, &plan);
    if (expected == QLatin1String("error")) {
        // Error rows check only that planning fails, not which code it gives.
        QVERIFY(!st);
        return;
    }
    QVERIFY2(st, st.reason.c_str());
    // The plan is rendered as one line so that a failure shows every field at once.
    QCOMPARE(QStringLiteral("%1@%2 remove=%3 new=%4 in=%5")
                 .arg(keyText(plan.name))
                 .arg(plan.language)
                 .arg(idText(plan.removeIds), idText(plan.newIds), idText(plan.languages)),
             expected);
}

void IconGroupTest::plansShownIcon_data()
{
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("icons");
    QTest::addColumn<QString>("expected"); // NAME@LANG remove=... new=... in=LANGS
    // Group 1 and image 1 in the neutral language, as always, where that is what is shown.
    QTest::newRow("no group") << QString() << QString() << QStringLiteral("1@0 remove= new=1 in=0");
    // Unlike planIconReplacement, which steps around a stray image 1, this plan takes id 1
    // regardless.
    QTest::newRow("no group, an image 1 left over")
        << QString() << QStringLiteral("1") << QStringLiteral("1@0 remove= new=1 in=0");
    // Nothing is removed here: image 1 gets the new icon, while 2 and 3 stay although the group
    // used them. The same group in language 1033 is handled differently below, with its images
    // released.
    QTest::newRow("group 1 neutral shown")
        << QStringLiteral("1@0:1,2,3;2@0:4") << QStringLiteral("1,2,3,4")
        << QStringLiteral("1@0 remove= new=1 in=0");
    // Elsewhere the shown group, in place, under an id no other group uses.
    QTest::newRow("Qt's IDI_ICON1, 1033")
        << QStringLiteral("IDI_ICON1@1033:1,2,3,4") << QStringLiteral("1,2,3,4")
        << QStringLiteral("IDI_ICON1@1033 remove=1,2,3,4 new=1 in=1033");
    // The named group is the one shown. Group 1 keeps image 1, so the lowest id free after
    // releasing 2 and 3 is 2.
    QTest::newRow("IDI_ICON1 before group 1")
        << QStringLiteral("1@0:1;IDI_ICON1@0:2,3") << QStringLiteral("1,2,3")
        << QStringLiteral("IDI_ICON1@0 remove=2,3 new=2 in=0");
    QTest::newRow("group 1 in 1033") << QStringLiteral("1@1033:1,2") << QStringLiteral("1,2")
                                     << QStringLiteral("1@1033 remove=1,2 new=1 in=1033");
    QTest::newRow("IDI_ICON1 in two languages")
        << QStringLiteral("IDI_ICON1@1033:5,6;IDI_ICON1@1031:1,2") << QStringLiteral("1,2,5,6")
        << QStringLiteral("IDI_ICON1@1031 remove=1,2,5,6 new=1 in=1031,1033");
    // SECOND still needs 2 and 3, so only image 1 is released, and its id is used again at once.
    QTest::newRow("two named groups sharing images")
        << QStringLiteral("MAINICON@1033:1,2,3;SECOND@1033:2,3") << QStringLiteral("1,2,3")
        << QStringLiteral("MAINICON@1033 remove=1 new=1 in=1033");
    // No image can be released, so the new one needs an id beyond those in use: 3.
    QTest::newRow("every image shared")
        << QStringLiteral("A@0:1,2;B@0:1,2") << QStringLiteral("1,2")
        << QStringLiteral("A@0 remove= new=3 in=0");
}

void IconGroupTest::plansShownIcon()
{
    QFETCH(QString, groups);
    QFETCH(QString, icons);
    QFETCH(QString, expected);
    pe::IconReplacement plan;
    const formats::Status st = pe::planShownIcon(groupList(groups), idList(icons), &plan);
    QVERIFY2(st, st.reason.c_str());
    QCOMPARE(QStringLiteral("%1@%2 remove=%3 new=%4 in=%5")
                 .arg(keyText(plan.name))
                 .arg(plan.language)
                 .arg(idText(plan.removeIds), idText(plan.newIds), idText(plan.languages)),
             expected);
}

void IconGroupTest::editedFileReadsBack_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("group"); // the shown group, as wrestool names it
    QTest::addColumn<QString>("icons"); // RT_ICON ids after the edit
    // The new icon has four images, so a clean replacement leaves exactly ids 1 to 4; leftovers of
    // the old icon would add to the list.
    QTest::newRow("Qt-style IDI_ICON1") << QStringLiteral("fx_gui64.exe")
                                        << QStringLiteral("IDI_ICON1") << QStringLiteral("1,2,3,4");
    QTest::newRow("windres MAINICON DLL")
        << QStringLiteral("fx_dll64.dll") << QStringLiteral("MAINICON")
        << QStringLiteral("1,2,3,4");
    QTest::newRow("no resources") << QStringLiteral("fx_console64.exe") << QStringLiteral("1")
                                  << QStringLiteral("1,2,3,4");
    QTest::newRow("signed") << QStringLiteral("fx_signed64.exe") << QStringLiteral("IDI_ICON1")
                            << QStringLiteral("1,2,3,4");
}

void IconGroupTest::editedFileReadsBack()
{
    QFETCH(QString, file);
    QFETCH(QString, group);
    QFETCH(QString, icons);
    if (!QFileInfo::exists(winBin(file)) || env("KVT_WRESTOOL").isEmpty() || !havePython())
        QSKIP("fixtures, wrestool or pefile missing");
    ScopedWorkDir dir;
    const QByteArray ico = makeIco({16, 32, 48, 64}, 11);
    pe::ResourceEdits edits;
    edits.setIcon = true;
    edits.icon = fromQt(ico);
    Bytes out;
    const QString err = applyEdits(fixtureBytes(file), edits, &out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(iconIds(out), icons);
    const QString edited = dir.file(file);
    QVERIFY(writeAll(edited, toQt(out)));
    // wrestool rebuilds the ICO from the group and its images, so equality proves that the
    // entries, ids and image data agree with each other.
    QCOMPARE(wrestoolGroup(edited, group).toHex(), ico.toHex());
    pe::MemorySource src(out);
    pe::ResourceEditor ed;
    QVERIFY(ed.open(src));
    Bytes extracted;
    // The project's own reader must give the same bytes as wrestool did.
    QVERIFY(pe::extractIconFile(src, ed.tree(), nullptr, &extracted));
    QCOMPARE(toQt(extracted).toHex(), ico.toHex());
    const QJsonObject dump = dumpPe(edited);
    // pefile's byte-frequency hint is about the test icons' opaque pixels, not the structure.
    QStringList warnings;
    for (const QJsonValue &w : dump.value(QStringLiteral("warnings")).toArray())
        if (!w.toString().startsWith(QLatin1String("Byte 0x")))
            warnings << w.toString();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    // A checksum of 0 means that none is set, so there is nothing to verify then.
    if (dump.value(QStringLiteral("checksum")).toInt())
        QVERIFY(dump.value(QStringLiteral("checksum_ok")).toBool());
}

void IconGroupTest::keepsImagesOtherGroupsUse()
{
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_gui64.exe"))) || env("KVT_WRESTOOL").isEmpty())
        QSKIP("fixtures or wrestool missing");
    ScopedWorkDir dir;
    // A second group, 5, that shares image 2 of IDI_ICON1.
    const Bytes fixture = fixtureBytes(QStringLiteral("fx_gui64.exe"));
    pe::GroupIconDir shown;
    QVERIFY(pe::parseGroupIconDir(resourceOf(fixture, pe::RtGroupIcon), &shown));
    QCOMPARE(int(shown.entries.size()), 3);
    pe::GroupIconDir second;
    // The copied entry keeps its image id, so group 5 points at an existing RT_ICON and no second
    // copy of the image is written.
    second.entries.push_back(shown.entries[1]);
    Bytes twoGroups;
    // Goes to the resource writer directly, bypassing the edit planner, since this only prepares
    // the input.
    QString err = applyUpdates(fixture,
                               {{pe::ResourceKey::number(pe::RtGroupIcon),
                                 pe::ResourceKey::number(5), 1033, pe::buildGroupIconDir(second)}},
                               &twoGroups);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString before = dir.file(QStringLiteral("before.exe"));
    QVERIFY(writeAll(before, toQt(twoGroups)));
    // Taken before the edit as the reference for the last comparison. It must not be empty, or two
    // failed extractions would compare equal.
    const QByteArray secondIco = wrestoolGroup(before, QStringLiteral("5"));
    QVERIFY(!secondIco.isEmpty());

    const QByteArray ico = makeIco({16, 32}, 2);
    pe::ResourceEdits edits;
    edits.setIcon = true;
    edits.icon = fromQt(ico);
    Bytes out;
    err = applyEdits(twoGroups, edits, &out);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QString edited = dir.file(QStringLiteral("after.exe"));
    QVERIFY(writeAll(edited, toQt(out)));
    const QString kept = QString::number(shown.entries[1].id);
    // With image 2 kept for group 5, the old icon releases 1 and 3, and the two new images take
    // exactly those ids.
    QCOMPARE(iconIds(out), QStringLiteral("1,%1,3").arg(kept).replace(QStringLiteral("1,1,"),
                                                                      QStringLiteral("1,")));
    QCOMPARE(wrestoolGroup(edited, QStringLiteral("IDI_ICON1")).toHex(), ico.toHex());
    QCOMPARE(wrestoolGroup(edited, QStringLiteral("5")).toHex(), secondIco.toHex());
}

QTEST_GUILESS_MAIN(IconGroupTest)
#include "tst_icon_group.moc"
