// SPDX-License-Identifier: MIT
// The host's icon change on executables that carry their icon as Qt and windres programs
// do: Wine's shell shows the new picture at every size, every other icon group keeps its
// images byte for byte (wrestool), and pefile finds the file sound.
#include <KVT_ModifyAppInfoBase.h>

#include "../pe/pe_test_support_p.h"
#include "platform/error_report_p.h"
#include "platform/pe_file_p.h"
#include "platform/testing_p.h"

#include <QtCore/QJsonArray>
#include <QtCore/QMap>
#include <QtCore/QSet>

using namespace KVT_MODIFYAPPIINFOBASE_MODULE;
using namespace kvt::test;

namespace {

constexpr QRgb kColour = 0xff2a7fd4; // the new icon, one solid colour
constexpr int kSide = 64;

// An ICO of one solid 32-bit image.
QByteArray solidIco()
{
    const int maskRow = (kSide + 31) / 32 * 4;
    QByteArray image = iconDibHeader(kSide);
    for (int i = 0; i < kSide * kSide; ++i)
        image.append(char(qBlue(kColour)))
            .append(char(qGreen(kColour)))
            .append(char(qRed(kColour)))
            .append(char(qAlpha(kColour)));
    image.append(QByteArray(kSide * maskRow, '\0'));
    return icoFromImages({kSide}, {image});
}

QString colourText(QRgb c)
{
    return QStringLiteral("%1%2")
        .arg(c & 0xffffff, 6, 16, QLatin1Char('0'))
        .arg(qAlpha(c), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// pefile's rows of one resource type, keyed "name|lang".
QMap<QString, QString> rowsOfType(const QJsonObject &dump, int type)
{
    QMap<QString, QString> out;
    for (const QString &row : resourceRows(dump))
        if (row.section(QLatin1Char('|'), 0, 0) == QString::number(type))
            out.insert(row.section(QLatin1Char('|'), 1, 2), row);
    return out;
}

QStringList otherRows(const QJsonObject &dump)
{
    QStringList out;
    for (const QString &row : resourceRows(dump)) {
        const QString type = row.section(QLatin1Char('|'), 0, 0);
        if (type != QLatin1String("3") && type != QLatin1String("14"))
            out << row;
    }
    return out;
}

QStringList structuralWarnings(const QJsonObject &dump)
{
    QStringList out; // pefile's byte-frequency hint is about the solid icons, not the file
    for (const QJsonValue &w : dump.value(QStringLiteral("warnings")).toArray())
        if (!w.toString().startsWith(QLatin1String("Byte 0x")))
            out << w.toString();
    return out;
}

// The image ids a group directory names.
QSet<int> groupImageIds(const QByteArray &dir)
{
    QSet<int> ids;
    const int count = dir.size() >= 6 ? qFromLittleEndian<quint16>(dir.constData() + 4) : 0;
    for (int k = 0; k < count && 6 + 14 * (k + 1) <= dir.size(); ++k)
        ids.insert(qFromLittleEndian<quint16>(dir.constData() + 6 + 14 * k + 12));
    return ids;
}

// The RT_GROUP_ICON payloads of a file, by name and language.
QMap<QString, QByteArray> groupDirectories(const QString &exe)
{
    QMap<QString, QByteArray> out;
    QList<kvt::platform::ResourceItem> items;
    QString error;
    if (!kvt::platform::readExecutableResources(exe, &items, &error))
        return out;
    for (const auto &it : qAsConst(items))
        if (it.type == kvt::pe::ResourceKey::number(kvt::pe::RtGroupIcon))
            out.insert((it.name.isName ? kvt::platform::fromUtf16(it.name.name)
                                       : QString::number(it.name.id))
                           + QLatin1Char('|') + QString::number(it.language),
                       it.data);
    return out;
}

QByteArray firstImage(const QByteArray &ico)
{
    const quint32 size = qFromLittleEndian<quint32>(ico.constData() + 14);
    const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 18);
    return ico.mid(int(offset), int(size));
}

} // namespace

class ShownIconTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The process-wide settings keep their file in the build folder (see tst_app_icon).
    void initTestCase();
    void everySizeShowsTheNewIcon_data();
    void everySizeShowsTheNewIcon();
};

void ShownIconTest::initTestCase()
{
    ModifyAppIconBase::_instance();
    if (!QFileInfo::exists(winBin(QStringLiteral("fx_qtus64.exe"))))
        QSKIP("fixture executables were not built (no mingw)");
    if (env("KVT_PYTHON3").isEmpty() || env("KVT_WRESTOOL").isEmpty())
        QSKIP("pefile or wrestool missing");
}

void ShownIconTest::everySizeShowsTheNewIcon_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("group"); // the shown group before and after
    QTest::addColumn<QString>("languages"); // the languages it has, each written
    QTest::addColumn<bool>("groupOne"); // written as group 1 and image 1, language 0
    QTest::newRow("Qt IDI_ICON1, 1033, 16 to 256 pixels")
        << QStringLiteral("fx_qtus64.exe") << QStringLiteral("IDI_ICON1") << QStringLiteral("1033")
        << false;
    QTest::newRow("Qt IDI_ICON1, neutral")
        << QStringLiteral("fx_qtneutral64.exe") << QStringLiteral("IDI_ICON1")
        << QStringLiteral("0") << false;
    // Which of the two the shell takes follows the user's language: both get the icon.
    QTest::newRow("Qt IDI_ICON1, German and English")
        << QStringLiteral("fx_qttwolang64.exe") << QStringLiteral("IDI_ICON1")
        << QStringLiteral("1031,1033") << false;
    QTest::newRow("Qt program with version and strings")
        << QStringLiteral("fx_gui64.exe") << QStringLiteral("IDI_ICON1") << QStringLiteral("1033")
        << false;
    QTest::newRow("windres MAINICON")
        << QStringLiteral("fx_mainicon64.exe") << QStringLiteral("MAINICON")
        << QStringLiteral("1033") << false;
    QTest::newRow("two named groups sharing images")
        << QStringLiteral("fx_shared64.exe") << QStringLiteral("MAINICON") << QStringLiteral("1033")
        << false;
    QTest::newRow("group 1, neutral") << QStringLiteral("fx_groupone64.exe") << QStringLiteral("1")
                                      << QStringLiteral("0") << true;
    QTest::newRow("no icon group")
        << QStringLiteral("fx_console64.exe") << QStringLiteral("1") << QStringLiteral("0") << true;
}

void ShownIconTest::everySizeShowsTheNewIcon()
{
    QFETCH(QString, fixture);
    QFETCH(QString, group);
    QFETCH(QString, languages);
    QFETCH(bool, groupOne);
    ScopedWorkDir wd;
    QVERIFY(wd.isValid());
    const QString exe = stageFixture(fixture, wd.file(QStringLiteral("app.exe")));
    QVERIFY2(!exe.isEmpty(), qPrintable(fixture));
    const QJsonObject before = dumpPe(exe);
    QVERIFY(!before.isEmpty());
    const QMap<QString, QByteArray> groupsBefore = groupDirectories(exe);
    QStringList shownKeys; // "name|language" of each language of the shown group
    for (const QString &l : languages.split(QLatin1Char(',')))
        shownKeys << group + QLatin1Char('|') + l;
    QMap<QString, QByteArray> othersBefore; // wrestool's ICO of every other group
    for (auto it = groupsBefore.cbegin(); it != groupsBefore.cend(); ++it)
        if (it.key().section(QLatin1Char('|'), 0, 0) != group)
            othersBefore.insert(it.key(),
                                wrestoolGroup(exe, it.key().section(QLatin1Char('|'), 0, 0)));

    ModifyAppConfig &config = ModifyAppConfig::_instance();
    config.setAppPathName(exe);
    QVERIFY(writeAll(QStringLiteral("source.ico"), solidIco()));
    config.saveIco(QStringLiteral("source.ico"));
    config.setModifyAppIco(true);
    QStringList reports;
    const auto old = kvt::platform::setErrorSink([&](const QString &t) { reports << t; });
    ModifyAppIconBase::_instance().modifyAppFileIcon();
    kvt::platform::setErrorSink(old);
    QVERIFY2(reports.isEmpty(), qPrintable(reports.join(QLatin1Char('\n'))));
    const QByteArray image = firstImage(readAll(config.lnkIcon()));
    QVERIFY(!image.isEmpty());

    // pefile: sound, checksum right, every resource but the icons as it was.
    const QJsonObject after = dumpPe(exe);
    QVERIFY(!after.isEmpty());
    const QStringList warnings = structuralWarnings(after);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    if (after.value(QStringLiteral("checksum")).toInt())
        QVERIFY(after.value(QStringLiteral("checksum_ok")).toBool());
    QCOMPARE(otherRows(after), otherRows(before));

    // The shown group, in each of its languages, holds the new image alone, in the 20
    // bytes of one entry.
    const QMap<QString, QByteArray> groupsAfter = groupDirectories(exe);
    const QMap<QString, QString> icons = rowsOfType(after, 3);
    int id = 0;
    for (const QString &key : qAsConst(shownKeys)) {
        QVERIFY2(groupsAfter.contains(key), qPrintable(groupsAfter.keys().join(QLatin1Char(' '))));
        const QByteArray dir = groupsAfter.value(key);
        QCOMPARE(dir.size(), 20);
        id = *groupImageIds(dir).cbegin();
        const QString imageRow =
            icons.value(QString::number(id) + QLatin1Char('|') + key.section(QLatin1Char('|'), 1));
        QCOMPARE(imageRow.section(QLatin1Char('|'), 5), sha256Hex(image));
    }
    if (shownKeys.size() == 1)
        QCOMPARE(firstImage(wrestoolGroup(exe, group)).toHex(), image.toHex());
    if (groupOne) {
        QCOMPARE(id, 1);
        QCOMPARE(groupsAfter.keys(), (QStringList {QStringLiteral("1|0")}));
    } else {
        // No group was added, and no image is left that no group names.
        QCOMPARE(groupsAfter.keys(), groupsBefore.keys());
        QSet<int> named;
        for (const QByteArray &g : groupsAfter)
            named.unite(groupImageIds(g));
        for (const QString &key : icons.keys())
            QVERIFY2(named.contains(key.section(QLatin1Char('|'), 0, 0).toInt()), qPrintable(key));
    }
    // Every other group: its directory and images byte for byte.
    for (auto it = othersBefore.cbegin(); it != othersBefore.cend(); ++it) {
        QCOMPARE(groupsAfter.value(it.key()).toHex(), groupsBefore.value(it.key()).toHex());
        QCOMPARE(wrestoolGroup(exe, it.key().section(QLatin1Char('|'), 0, 0)).toHex(),
                 it.value().toHex());
    }

    // What the shell shows: Explorer's large and small icon and every size asked for.
    if (env("KVT_WINE").isEmpty() || !QFileInfo::exists(winBin(QStringLiteral("iconquery.exe"))))
        QSKIP("Wine or the suite's Windows programs are missing");
    const ProcessResult w =
        runWine({winBin(QStringLiteral("iconquery.exe")), exe, QStringLiteral("16"),
                 QStringLiteral("32"), QStringLiteral("48"), QStringLiteral("256")},
                wd.path());
    QVERIFY2(w.exitCode == 0, w.out.constData());
    const QStringList lines =
        QString::fromUtf8(w.out).remove(QLatin1Char('\r')).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QLatin1Char(' ') + colourText(kColour)), qPrintable(line));
}

QTEST_GUILESS_MAIN(ShownIconTest)
#include "tst_shown_icon.moc"
