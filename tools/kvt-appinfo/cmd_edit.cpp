// SPDX-License-Identifier: MIT
// Editing an executable's icon, version information, manifest and strings in one write,
// and reading its version information and shown icon back.
#include "cli_p.h"

#include "apply/icon_apply_p.h"
#include "apply/icon_convert_p.h"
#include "formats/pe/icon_group_p.h"
#include "formats/pe/resource_edits_p.h"
#include "formats/pe/resource_writer_p.h"
#include "platform/pe_file_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

namespace kvt::cli {

namespace {

constexpr qint64 kMaxInputFile = 64 << 20; // an icon or manifest larger than this is refused

const Command &self(const char *name)
{
    return *findCommand(QString::fromLatin1(name));
}

int error(Context &ctx, const QString &what, const QString &why)
{
    QString reason = why;
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    ctx.err << ctx.program << ": error: " << printable(what) << ": " << printable(reason) << '\n';
    return Failed;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString fromStatus(const formats::Status &st)
{
    return QString::fromStdString(st.reason);
}

QByteArray toQt(const formats::Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

formats::Bytes fromQt(const QByteArray &b)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(b.constData());
    return formats::Bytes(p, p + b.size());
}

// A small input file (icon, manifest); false and *why when it cannot be read.
bool readInput(const QString &path, QByteArray *out, QString *why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return false;
    }
    if (!f.isSequential() && f.size() > kMaxInputFile) {
        *why = QStringLiteral("it is larger than %1 MB").arg(kMaxInputFile >> 20);
        return false;
    }
    *out = f.read(kMaxInputFile + 1);
    if (out->size() > kMaxInputFile) {
        *why = QStringLiteral("it is larger than %1 MB").arg(kMaxInputFile >> 20);
        return false;
    }
    return true;
}

// An executable opened for reading its resources.
struct OpenImage
{
    QFile file;
    std::unique_ptr<platform::QFileSource> src;
    pe::ResourceEditor editor;

    bool open(const QString &path, QString *why)
    {
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *why = file.errorString();
            return false;
        }
        src.reset(new platform::QFileSource(&file));
        const formats::Status st = editor.open(*src);
        if (!st) {
            *why = fromStatus(st);
            return false;
        }
        return true;
    }
};

// "NAME", "#12" or "12": the group key, matched case-insensitively against the file's
// groups as the loader does; the name as given when no group matches.
pe::ResourceKey groupKey(const QString &text, const std::vector<pe::IconGroupRef> &groups)
{
    bool number = false;
    const QString digits = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    const uint id = digits.toUInt(&number, 10);
    if (number && id <= 0xffff)
        return pe::ResourceKey::number(quint16(id));
    const std::u16string wanted = text.toUpper().toStdU16String();
    for (const pe::IconGroupRef &g : groups)
        if (g.name.isName && QString::fromStdU16String(g.name.name).toUpper().toStdU16String() == wanted)
            return g.name;
    return pe::ResourceKey::named(text.toStdU16String());
}

QString versionText(std::uint32_t ms, std::uint32_t ls)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xffff).arg(ls >> 16).arg(ls & 0xffff);
}

} // namespace

int cmdEdit(Context &ctx, const QStringList &args)
{
    const Command &cmd = self("edit");
    ArgParser p{ctx, cmd, args};
    pe::ResourceEdits edits;
    QStringList done; // what changes, for the report
    QString icon, group, fileVersion, productVersion, manifest, level;
    if (!p.option(QStringLiteral("--icon"), &icon) || !p.option(QStringLiteral("--icon-group"), &group)
        || !p.option(QStringLiteral("--file-version"), &fileVersion)
        || !p.option(QStringLiteral("--product-version"), &productVersion)
        || !p.option(QStringLiteral("--manifest"), &manifest)
        || !p.option(QStringLiteral("--execution-level"), &level))
        return p.status;
    QStringList versionStrings, strings;
    for (QString v; p.args.contains(QStringLiteral("--version-string"));) {
        if (!p.option(QStringLiteral("--version-string"), &v))
            return p.status;
        versionStrings << v;
    }
    for (QString v; p.args.contains(QStringLiteral("--string"));) {
        if (!p.option(QStringLiteral("--string"), &v))
            return p.status;
        strings << v;
    }
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    const QString exe = rest.first();
    const QString editing = QStringLiteral("cannot edit %1").arg(native(exe));

    for (const QString &v : qAsConst(versionStrings)) {
        const int eq = v.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return usageError(ctx, cmd, QStringLiteral("--version-string needs KEY=VALUE, not '%1'").arg(printable(v)));
        edits.versionStrings.emplace_back(v.left(eq).toStdU16String(), v.mid(eq + 1).toStdU16String());
        done << QStringLiteral("version string %1").arg(printable(v.left(eq)));
    }
    for (const QString &v : qAsConst(strings)) {
        const int eq = v.indexOf(QLatin1Char('='));
        bool ok = false;
        const uint id = eq > 0 ? v.left(eq).toUInt(&ok, 10) : 0;
        if (!ok || id > 0xffff)
            return usageError(ctx, cmd, QStringLiteral("--string needs ID=TEXT with ID 0..65535, not '%1'").arg(printable(v)));
        edits.strings.emplace_back(quint16(id), v.mid(eq + 1).toStdU16String());
        done << QStringLiteral("string %1").arg(id);
    }
    if (!fileVersion.isNull()) {
        edits.setFileVersion = pe::parseVersionNumber(fileVersion.toStdString(), &edits.fileVersion);
        if (!edits.setFileVersion)
            return usageError(ctx, cmd, QStringLiteral("--file-version needs A.B.C.D (each 0..65535), not '%1'").arg(printable(fileVersion)));
        done << QStringLiteral("file version %1").arg(QString::fromStdString(edits.fileVersion.text()));
    }
    if (!productVersion.isNull()) {
        edits.setProductVersion = pe::parseVersionNumber(productVersion.toStdString(), &edits.productVersion);
        if (!edits.setProductVersion)
            return usageError(ctx, cmd, QStringLiteral("--product-version needs A.B.C.D (each 0..65535), not '%1'").arg(printable(productVersion)));
        done << QStringLiteral("product version %1").arg(QString::fromStdString(edits.productVersion.text()));
    }
    if (!level.isNull()) {
        edits.setExecutionLevel = pe::parseExecutionLevel(level.toStdString(), &edits.executionLevel);
        if (!edits.setExecutionLevel)
            return usageError(ctx, cmd, QStringLiteral("--execution-level needs asInvoker, highestAvailable or requireAdministrator, not '%1'").arg(printable(level)));
    }
    if (!group.isNull() && icon.isNull())
        return usageError(ctx, cmd, QStringLiteral("--icon-group needs --icon"));
    if (icon.isNull() && manifest.isNull() && level.isNull() && versionStrings.isEmpty()
        && strings.isEmpty() && fileVersion.isNull() && productVersion.isNull())
        return usageError(ctx, cmd, QStringLiteral("nothing to edit"));

    // The inputs, before the executable is touched.
    QString why;
    if (!icon.isNull()) {
        QByteArray bytes, ico;
        if (!readInput(icon, &bytes, &why))
            return error(ctx, QStringLiteral("cannot read the icon %1").arg(native(icon)), why);
        if (!apply::iconFileFromImage(bytes, &ico, &why))
            return error(ctx, QStringLiteral("cannot use %1 as an icon").arg(native(icon)), why);
        edits.setIcon = true;
        edits.icon = fromQt(ico);
    }
    if (!manifest.isNull()) {
        QByteArray bytes;
        if (!readInput(manifest, &bytes, &why))
            return error(ctx, QStringLiteral("cannot read the manifest %1").arg(native(manifest)), why);
        const formats::Status st = pe::checkManifestXml(fromQt(bytes));
        if (!st)
            return error(ctx, QStringLiteral("cannot use %1 as a manifest").arg(native(manifest)), fromStatus(st));
        edits.setManifest = true;
        edits.manifest = fromQt(bytes);
        done << QStringLiteral("manifest");
    }
    if (edits.setExecutionLevel)
        done << QStringLiteral("execution level %1").arg(QLatin1String(pe::executionLevelName(edits.executionLevel)));

    // The writer holds the file from here; what changes after this is caught at commit.
    platform::ResourceUpdater updater;
    if (!updater.begin(exe))
        return error(ctx, editing, updater.errorString());
    OpenImage image;
    if (!image.open(exe, &why))
        return error(ctx, editing, why);
    if (!group.isNull()) {
        std::vector<pe::IconGroupRef> groups;
        const formats::Status st = pe::iconGroups(*image.src, image.editor.tree(), &groups);
        if (!st)
            return error(ctx, editing, fromStatus(st));
        edits.pickGroup = true;
        edits.iconGroup = groupKey(group, groups);
    }
    std::vector<pe::ResourceUpdate> updates;
    const formats::Status st = pe::planResourceEdits(*image.src, image.editor.image(),
                                                     image.editor.tree(), edits, &updates);
    if (!st)
        return error(ctx, editing, fromStatus(st));
    if (edits.setIcon) {
        for (const pe::ResourceUpdate &u : updates)
            if (u.type == pe::ResourceKey::number(pe::RtGroupIcon) && !u.data.empty()) {
                pe::GroupIconDir dir;
                const bool parsed = bool(pe::parseGroupIconDir(u.data, &dir));
                done.prepend(QStringLiteral("icon group %1 (%2 images)")
                                 .arg(platform::keyText(u.name))
                                 .arg(parsed ? dir.entries.size() : 0));
            }
    }
    std::vector<pe::ResourceKey> groupsWritten;
    for (const pe::ResourceUpdate &u : updates) {
        if (!updater.update(u.type, u.name, u.language, toQt(u.data)))
            return error(ctx, editing, updater.errorString());
        if (u.type == pe::ResourceKey::number(pe::RtGroupIcon) && !u.data.empty())
            groupsWritten.push_back(u.name);
    }
    if (stopSignal())
        return error(ctx, editing, QStringLiteral("stopped before anything was written"));
    if (!updater.commit())
        return error(ctx, editing, updater.errorString());
    pe::ResourceTree written;
    const QStringList warnings = updater.writtenResources(&written)
        ? apply::resourceWriteWarnings(exe, written, groupsWritten)
        : QStringList();
    for (const QString &w : warnings)
        ctx.err << ctx.program << ": warning: " << printable(w) << '\n';
    ctx.out << printable(native(exe)) << ": " << done.join(QStringLiteral(", ")) << '\n';
    return Ok;
}

int cmdVersion(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self("version"), args};
    const bool json = p.flag(QStringLiteral("--json"));
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    const QString exe = rest.first();
    const QString reading = QStringLiteral("cannot read the version information of %1").arg(native(exe));
    OpenImage image;
    QString why;
    if (!image.open(exe, &why))
        return error(ctx, reading, why);
    pe::VersionInfo info;
    bool found = false;
    const formats::Status st = pe::readVersionInfo(*image.src, image.editor.tree(), &info, &found);
    if (!st)
        return error(ctx, reading, fromStatus(st));
    const auto tables = found ? pe::versionStringTables(info) : std::vector<pe::VersionStringTable>();
    const auto translations = found ? pe::versionTranslations(info)
                                    : std::vector<std::pair<std::uint16_t, std::uint16_t>>();
    const pe::FixedFileInfo &f = info.fixed;
    if (json) {
        QJsonObject o;
        o.insert(QStringLiteral("found"), found);
        if (found && info.hasFixed) {
            QJsonObject fixed;
            fixed.insert(QStringLiteral("fileVersion"), versionText(f.fileVersionMS, f.fileVersionLS));
            fixed.insert(QStringLiteral("productVersion"), versionText(f.productVersionMS, f.productVersionLS));
            fixed.insert(QStringLiteral("fileFlagsMask"), qint64(f.fileFlagsMask));
            fixed.insert(QStringLiteral("fileFlags"), qint64(f.fileFlags));
            fixed.insert(QStringLiteral("fileOS"), qint64(f.fileOS));
            fixed.insert(QStringLiteral("fileType"), qint64(f.fileType));
            fixed.insert(QStringLiteral("fileSubtype"), qint64(f.fileSubtype));
            o.insert(QStringLiteral("fixed"), fixed);
        }
        QJsonArray tr;
        for (const auto &t : translations)
            tr.append(QJsonObject{{QStringLiteral("language"), t.first}, {QStringLiteral("codepage"), t.second}});
        o.insert(QStringLiteral("translations"), tr);
        QJsonArray ts;
        for (const pe::VersionStringTable &t : tables) {
            QJsonArray strings;
            for (const auto &s : t.strings)
                strings.append(QJsonArray{QString::fromStdU16String(s.first), QString::fromStdU16String(s.second)});
            ts.append(QJsonObject{{QStringLiteral("key"), QString::fromStdU16String(t.key)},
                                  {QStringLiteral("language"), t.language},
                                  {QStringLiteral("codepage"), t.codepage},
                                  {QStringLiteral("strings"), strings}});
        }
        o.insert(QStringLiteral("stringTables"), ts);
        ctx.out << QJsonDocument(o).toJson(QJsonDocument::Indented);
        return Ok;
    }
    if (!found) {
        ctx.out << "(no version information)\n";
        return Ok;
    }
    if (info.hasFixed) {
        ctx.out << "file version    " << versionText(f.fileVersionMS, f.fileVersionLS) << '\n'
                << "product version " << versionText(f.productVersionMS, f.productVersionLS) << '\n';
    }
    for (const auto &t : translations)
        ctx.out << "translation     "
                << QStringLiteral("%1 %2").arg(t.first, 4, 16, QLatin1Char('0')).arg(t.second, 4, 16, QLatin1Char('0')).toUpper()
                << '\n';
    for (const pe::VersionStringTable &t : tables) {
        ctx.out << '[' << printable(QString::fromStdU16String(t.key)) << "]\n";
        for (const auto &s : t.strings)
            ctx.out << printable(QString::fromStdU16String(s.first)) << '='
                    << printable(QString::fromStdU16String(s.second)) << '\n';
    }
    return Ok;
}

int cmdExtractIcon(Context &ctx, const QStringList &args)
{
    ArgParser p{ctx, self("extract-icon"), args};
    QString group;
    if (!p.option(QStringLiteral("--icon-group"), &group))
        return p.status;
    QStringList rest;
    if (!p.positionals(2, 2, &rest))
        return p.status;
    const QString exe = rest.at(0), out = rest.at(1);
    const QString reading = QStringLiteral("cannot extract the icon of %1").arg(native(exe));
    OpenImage image;
    QString why;
    if (!image.open(exe, &why))
        return error(ctx, reading, why);
    pe::ResourceKey pick;
    if (!group.isNull()) {
        std::vector<pe::IconGroupRef> groups;
        const formats::Status st = pe::iconGroups(*image.src, image.editor.tree(), &groups);
        if (!st)
            return error(ctx, reading, fromStatus(st));
        pick = groupKey(group, groups);
    }
    formats::Bytes ico;
    const formats::Status st = pe::extractIconFile(*image.src, image.editor.tree(),
                                                   group.isNull() ? nullptr : &pick, &ico);
    if (!st)
        return error(ctx, reading, fromStatus(st));
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(toQt(ico)) != qint64(ico.size()) || !file.commit())
        return error(ctx, QStringLiteral("cannot write %1").arg(native(out)), file.errorString());
    ctx.out << native(out) << ": " << (ico.size() >= 6 ? ico[4] | ico[5] << 8 : 0) << " images\n";
    return Ok;
}

} // namespace kvt::cli
