// SPDX-License-Identifier: MIT
#include "common/resource_edit_p.h"

#include "common/sample_executable_p.h"
#include "formats/pe/icon_group_p.h"
#include "formats/pe/resource_edits_p.h"
#include "formats/pe/resource_tree_p.h"
#include "formats/pe/resource_types_p.h"
#include "formats/pe/resource_writer_p.h"
#include "pictures/icon_convert_p.h"
#include "platform/hard_links_p.h"
#include "platform/paths_p.h"
#include "platform/pe_file_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>
#include <memory>

namespace kvt::apply {

// Filled by the take functions of the option table, one option value at a time, and kept alive by
// the PreparedEdit made from it. Nothing in it belongs to one executable: editExecutable() works
// on a copy of the edits, so the same prepared inputs can serve several files.
struct EditInputs
{
    pe::ResourceEdits edits;
    QString iconGroup; // null: the shown group
    QStringList changes; // those that do not depend on the executable
};

namespace {

// 64 << 20 is 67108864 bytes; a file of exactly this size is still accepted.
constexpr qint64 kMaxInputFile = 64 << 20; // an icon or manifest larger than this is refused

// "WHAT: WHY" as one line.
QString line(const QString &what, const QString &why)
{
    return what + QLatin1String(": ") + why;
}

QString fromStatus(const formats::Status &st)
{
    return QString::fromStdString(st.reason);
}

// The bytes are copied, so the result may outlive b.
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
    // The shift turns the byte limit back into 64, so the message follows the constant.
    const QString tooLarge = QStringLiteral("it is larger than %1 MB").arg(kMaxInputFile >> 20);
    // An ordinary file is refused by its size before anything is read into memory. A sequential
    // one, such as a pipe, has no size to ask for and is left to the check after the read.
    if (!f.isSequential() && f.size() > kMaxInputFile) {
        *why = tooLarge;
        return false;
    }
    *out = f.read(kMaxInputFile + 1);
    // The read asked for one byte more than the limit, so 67108865 bytes here mean that the input
    // is too large. This also catches a file that grew after its size was taken.
    if (out->size() > kMaxInputFile) {
        *why = tooLarge;
        return false;
    }
    return true;
}

QString versionText(std::uint32_t ms, std::uint32_t ls)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ms >> 16)
        .arg(ms & 0xffff)
        .arg(ls >> 16)
        .arg(ls & 0xffff);
}

// "KEY=VALUE", "ID=TEXT": where the '=' is, or -1 when nothing stands before one.
int splitAt(const QString &value)
{
    // The first '=' splits, so the text may hold more of them: "A=b=c" is the key "A" with the
    // text "b=c". "=x" gives -1 just as a value without any '=' does, because an empty key is not
    // accepted.
    const auto eq = value.indexOf(QLatin1Char('='));
    return eq > 0 ? int(eq) : -1;
}

// The string-table id of a checked "ID=TEXT"; false when there is none.
bool stringId(const QString &value, quint16 *id)
{
    // The range is checked on the full number, not on the narrowed one: "65537=x" leaves 1 in *id
    // but returns false. *id is therefore meaningful only when the result is true. A sign, a
    // letter or an empty id makes toUInt() fail.
    const int eq = splitAt(value);
    bool ok = false;
    const uint n = eq > 0 ? value.left(eq).toUInt(&ok, 10) : 0;
    *id = quint16(n);
    return ok && n <= 0xffff;
}

QString checkVersionString(const QString &value, const QStringList &earlier)
{
    const int eq = splitAt(value);
    if (eq < 0)
        return QStringLiteral("--version-string needs KEY=VALUE, not '%1'").arg(value);
    // The earlier values have passed this same check, so each of them has a key before its '='.
    // Keys are compared exactly, with upper and lower case kept apart.
    for (const QString &e : earlier)
        if (e.left(splitAt(e)) == value.left(eq))
            return QStringLiteral("--version-string %1 is given twice").arg(value.left(eq));
    return QString();
}

QString checkString(const QString &value, const QStringList &earlier)
{
    quint16 id = 0, before = 0;
    if (!stringId(value, &id))
        return QStringLiteral("--string needs ID=TEXT with ID 0..65535, not '%1'").arg(value);
    // Ids are compared as numbers, so "7=a" and "007=b" count as the same entry given twice.
    for (const QString &e : earlier)
        if (stringId(e, &before) && before == id)
            return QStringLiteral("--string %1 is given twice").arg(id);
    return QString();
}

// The option name is a template argument, so that one body serves both version options, names the
// right one in its message and still has the two parameters that the table's checks are called
// with.
template <const char *Option> QString checkVersion(const QString &value, const QStringList &)
{
    pe::VersionNumber number;
    // The parsed number is dropped here; takeVersion() parses the same text again when the value
    // is really taken.
    if (pe::parseVersionNumber(value.toStdString(), &number))
        return QString();
    return QStringLiteral("--%1 needs A.B.C.D (each 0..65535), not '%2'")
        .arg(QLatin1String(Option), value);
}

QString checkLevel(const QString &value, const QStringList &)
{
    pe::ExecutionLevel level;
    if (pe::parseExecutionLevel(value.toStdString(), &level))
        return QString();
    return QStringLiteral("--execution-level needs asInvoker, highestAvailable or "
                          "requireAdministrator, not '%1'")
        .arg(value);
}

// A small input file (icon, manifest) read whole; false and *message when it cannot be.
bool readNamed(const QString &path, const char *what, QByteArray *bytes, QString *message)
{
    QString why;
    if (readInput(path, bytes, &why))
        return true;
    *message = line(
        QStringLiteral("cannot read the %1 %2").arg(QLatin1String(what), platform::shownPath(path)),
        why);
    return false;
}

// Adds no line to the changes, unlike the other edits: which group is replaced depends on the
// executable, so planUpdates() writes that line once the image is open.
bool takeIcon(const QString &path, EditInputs *into, QString *message)
{
    QByteArray bytes, ico;
    QString why;
    if (!readNamed(path, "icon", &bytes, message))
        return false;
    // The conversion happens while the edit is prepared, so an unusable picture is reported before
    // any executable is opened.
    if (!pictures::iconFileFromImage(bytes, &ico, &why)) {
        *message =
            line(QStringLiteral("cannot use %1 as an icon").arg(platform::shownPath(path)), why);
        return false;
    }
    into->edits.setIcon = true;
    into->edits.icon = fromQt(ico);
    return true;
}

// The XML is checked before anything is stored, so a rejected manifest leaves the inputs as they
// were.
bool takeManifest(const QString &path, EditInputs *into, QString *message)
{
    QByteArray bytes;
    if (!readNamed(path, "manifest", &bytes, message))
        return false;
    const formats::Status st = pe::checkManifestXml(fromQt(bytes));
    if (!st) {
        *message =
            line(QStringLiteral("cannot use %1 as a manifest").arg(platform::shownPath(path)),
                 fromStatus(st));
        return false;
    }
    into->edits.setManifest = true;
    into->edits.manifest = fromQt(bytes);
    into->changes << QStringLiteral("manifest");
    return true;
}

// A version edit; its change is told by the option's words: "file version 1.2.3.4".
template <const char *Option, bool pe::ResourceEdits::*Set,
          pe::VersionNumber pe::ResourceEdits::*Number>
bool takeVersion(const QString &value, EditInputs *into, QString *)
{
    pe::VersionNumber &number = into->edits.*Number;
    // requestProblem() has already run checkVersion() on this text, so the parse is expected to
    // succeed. It writes straight into the edits through the reference.
    into->edits.*Set = pe::parseVersionNumber(value.toStdString(), &number);
    // The line is built from the parsed number, not from the text as typed.
    into->changes << QStringLiteral("%1 %2").arg(
        QString::fromLatin1(Option).replace(QLatin1Char('-'), QLatin1Char(' ')),
        QString::fromStdString(number.text()));
    return true;
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kFileVersion[] = "file-version";
constexpr char kProductVersion[] = "product-version";

// Read through editTypes(), so that the tables of other files built before main find it made.
const EditType kEditTypes[] = {
    {"icon", false, "FILE",
     "an ICO (all its images), or any image Qt reads,\nmade into 16 to 256 pixel images; "
     "replaces the\ngroup Windows shows (or --icon-group's)",
     nullptr, nullptr, takeIcon},
    {"icon-group", false, "NAME|ID", "the group --icon replaces", "icon", nullptr,
     [](const QString &value, EditInputs *into, QString *) {
         // Only the text is kept. Whether such a group exists can be told only with an image open,
         // so planUpdates() looks it up for each executable.
         into->iconGroup = value;
         return true;
     }},
    {"version-string", true, "KEY=VALUE", "in every string table; repeatable", nullptr,
     checkVersionString,
     [](const QString &value, EditInputs *into, QString *) {
         // checkVersionString() made sure that eq is above 0. The text after it may be empty,
         // which sets an empty string.
         const int eq = splitAt(value);
         into->edits.versionStrings.emplace_back(value.left(eq).toStdU16String(),
                                                 value.mid(eq + 1).toStdU16String());
         into->changes << QStringLiteral("version string %1").arg(value.left(eq));
         return true;
     }},
    {kFileVersion, false, "A.B.C.D", "the fixed file version and its string", nullptr,
     checkVersion<kFileVersion>,
     takeVersion<kFileVersion, &pe::ResourceEdits::setFileVersion,
                 &pe::ResourceEdits::fileVersion>},
    {kProductVersion, false, "A.B.C.D", "the fixed product version and its string", nullptr,
     checkVersion<kProductVersion>,
     takeVersion<kProductVersion, &pe::ResourceEdits::setProductVersion,
                 &pe::ResourceEdits::productVersion>},
    {"manifest", false, "FILE", "RT_MANIFEST 1 (2 for a DLL)", nullptr, nullptr, takeManifest},
    {"execution-level", false, "LEVEL", "asInvoker, highestAvailable or\nrequireAdministrator",
     nullptr, checkLevel,
     [](const QString &value, EditInputs *into, QString *) {
         into->edits.setExecutionLevel =
             pe::parseExecutionLevel(value.toStdString(), &into->edits.executionLevel);
         into->changes << QStringLiteral("execution level %1")
                              .arg(QLatin1String(
                                  pe::executionLevelName(into->edits.executionLevel)));
         return true;
     }},
    {"string", true, "ID=TEXT", "a string-table entry; repeatable", nullptr, checkString,
     [](const QString &value, EditInputs *into, QString *) {
         quint16 id = 0;
         // The result can be ignored, as checkString() has refused every value for which it would
         // be false.
         stringId(value, &id);
         into->edits.strings.emplace_back(id, value.mid(splitAt(value) + 1).toStdU16String());
         into->changes << QStringLiteral("string %1").arg(id);
         return true;
     }},
};

// The updates the edits make to the open image; false and *why when they cannot be made.
bool planUpdates(OpenImage &image, const QString &group, pe::ResourceEdits &edits,
                 std::vector<pe::ResourceUpdate> *updates, QStringList *changes, QString *why)
{
    // A null group means that --icon-group was not given, and pickGroup is left as it was.
    // Otherwise the name is resolved against this image into the edits, which is why they are
    // taken by a reference that can be changed.
    if (!group.isNull()) {
        if (!findGroup(image, group, &edits.iconGroup, why))
            return false;
        edits.pickGroup = true;
    }
    const formats::Status st = pe::planResourceEdits(*image.src, image.editor.image(),
                                                     image.editor.tree(), edits, updates);
    if (!st) {
        *why = fromStatus(st);
        return false;
    }
    if (edits.setIcon) {
        // Updates without data are removals and get no line, so only groups that are really
        // written are told.
        for (const pe::ResourceUpdate &u : *updates)
            if (u.type == pe::ResourceKey::number(pe::RtGroupIcon) && !u.data.empty()) {
                // One line for the group, whatever the number of its languages.
                const QString line = QStringLiteral("icon group %1 (%2 images)")
                                         .arg(platform::keyText(u.name))
                                         .arg(imageCount(u.data));
                // Put at the front, ahead of the lines that the options added when they were
                // taken.
                if (!changes->contains(line))
                    changes->prepend(line);
            }
    }
    return true;
}

// What the updates do to the tree's resources, in their order: a resource removed and
// written again counts once, as replaced.
QList<ResourceChange> resourceChanges(const pe::ResourceTree &tree,
                                      const std::vector<pe::ResourceUpdate> &updates)
{
    // These point into updates, which must not change while the list is in use.
    std::vector<const pe::ResourceUpdate *> last; // the final update of each resource
    for (const pe::ResourceUpdate &u : updates) {
        auto same = std::find_if(last.begin(), last.end(), [&](const pe::ResourceUpdate *o) {
            return o->type == u.type && o->name == u.name && o->language == u.language;
        });
        // A later update takes the place of the earlier one in the list. Remove X, write Y, write
        // X leaves two entries, and the one for X points to the write.
        if (same == last.end())
            last.push_back(&u);
        else
            *same = &u;
    }
    std::stable_sort(last.begin(), last.end(), [](const auto *a, const auto *b) {
        return a->data.empty() > b->data.empty(); // what stays first, then what goes
    });
    const std::vector<pe::ResourceEntry> existing = pe::listResources(tree);
    QList<ResourceChange> out;
    for (const pe::ResourceUpdate *u : last) {
        ResourceChange c;
        c.type = u->type;
        c.name = u->name;
        c.language = u->language;
        // An update names its language by number, so an existing entry whose language is a name
        // never matches.
        for (const pe::ResourceEntry &e : existing) {
            if (e.type == u->type && e.name == u->name && !e.language.isName
                && e.language.id == u->language)
                c.oldSize = qint64(e.leaf->size);
        }
        c.size = qint64(u->data.size());
        // An oldSize below 0 means that the tree has no such resource. An existing resource of 0
        // bytes has oldSize 0 and so still counts as present.
        if (u->data.empty() && c.oldSize < 0)
            continue; // deleting what is not there
        // With 40 new bytes, an oldSize of -1 gives Add and an oldSize of 0 or more gives Replace.
        // Empty data gives Remove.
        c.action = u->data.empty() ? ResourceChange::Remove
                   : c.oldSize < 0 ? ResourceChange::Add
                                   : ResourceChange::Replace;
        out << c;
    }
    return out;
}

// Why an edit keeps this file as it is, after "cannot edit FILE: "; empty when it goes on.
QString signedEditProblem(const pe::CertificateTable &table, SignedInput signedInput)
{
    // Signing again comes first because it answers every case below: the old signature goes, but a
    // new one takes its place.
    if (signedInput == SignedInput::Sign)
        return QString();
    // Stands before the test for RemoveSignature, so that asking for an unsigned result does not
    // get past it: such a file would no longer load.
    if (table.forceIntegrity)
        return QStringLiteral("it loads only while it is signed (FORCE_INTEGRITY): an edit "
                              "removes the signature; give --sign FILE to sign it again");
    if (!table.isSigned() || signedInput == SignedInput::RemoveSignature)
        return QString();
    // For a malformed table the message carries the parser's reason, so the user sees why the
    // signature could not be read properly.
    const QString what = table.state == pe::CertificateState::Malformed
                             ? QStringLiteral("it carries a signature whose certificate table is "
                                              "malformed (%1)")
                                   .arg(QString::fromStdString(table.problem))
                             : QStringLiteral("it is signed");
    return what
           + QStringLiteral(": an edit removes the signature; give --remove-signature to write it "
                            "unsigned, or --sign FILE to sign it again");
}

} // namespace

// The copy is made on the first call, whichever file makes it. Its order is also the order in
// which options are checked and taken, and so the order of their lines in the changes.
const std::vector<EditType> &editTypes()
{
    static const std::vector<EditType> types(std::begin(kEditTypes), std::end(kEditTypes));
    return types;
}

// Looks at the text of the request alone and opens no file, so a mistyped option is reported
// before any input is read. The first problem found is the one returned.
QString requestProblem(const ResourceEditRequest &request)
{
    bool any = false;
    for (const EditType &t : editTypes()) {
        const QStringList given = request.values.value(QLatin1String(t.option));
        // Each value is checked along with those before it, which is how a repeated key or id is
        // found: the third value sees the first two. Options without a check skip the loop.
        for (int i = 0; t.check && i < given.size(); ++i)
            if (const QString why = t.check(given.at(i), given.mid(0, i)); !why.isEmpty())
                return why;
        // This is what makes --icon-group fail when no --icon is given with it.
        if (!given.isEmpty() && t.needs && request.values.value(QLatin1String(t.needs)).isEmpty())
            return QStringLiteral("--%1 needs --%2")
                .arg(QLatin1String(t.option), QLatin1String(t.needs));
        any = any || !given.isEmpty();
    }
    return any ? QString() : QStringLiteral("nothing to edit");
}

// Does all the work that does not depend on an executable: checks the request, then reads and
// converts the input files once. A failure is kept in code and message, and editExecutable() hands
// it on without touching the file.
PreparedEdit prepareEdit(const ResourceEditRequest &request)
{
    PreparedEdit prepared;
    prepared.message = requestProblem(request);
    if (!prepared.message.isEmpty()) {
        prepared.code = EditCode::BadRequest;
        return prepared;
    }
    auto inputs = std::make_shared<EditInputs>();
    // Runs only after the whole request has passed its checks; the take functions rely on that and
    // do not test their values again.
    for (const EditType &t : editTypes())
        for (const QString &value : request.values.value(QLatin1String(t.option)))
            if (!t.take(value, inputs.get(), &prepared.message)) {
                prepared.code = EditCode::InputUnusable;
                return prepared;
            }
    prepared.changes = inputs->changes;
    prepared.iconGroup = inputs->iconGroup;
    // The pointer leads to the edits but shares ownership of the whole EditInputs.
    // editExecutable() casts it back to pe::ResourceEdits, so it has to point to that member and
    // not to the struct around it.
    prepared.edits = std::shared_ptr<const void>(inputs, &inputs->edits);
    return prepared;
}

// Plans everything first and writes last: the updates, the signature rules and the report are
// settled before the first update reaches the writer, and only commit() puts the result in place.
// A dry run therefore returns the same report and the same refusals as a real one, up to the point
// of writing.
EditResult editExecutable(const QString &exePath, const PreparedEdit &edit, bool dryRun,
                          const std::function<bool()> &stopRequested)
{
    EditResult result;
    if (!edit.ok()) {
        result.code = edit.code;
        result.message = edit.message;
        return result;
    }
    // A copy, because planUpdates() stores the group it finds in this executable, and that must
    // not leak into the edit of the next one.
    pe::ResourceEdits edits = *static_cast<const pe::ResourceEdits *>(edit.edits.get());
    result.changes = edit.changes;
    const QString editing = QStringLiteral("cannot edit %1").arg(platform::shownPath(exePath));
    // Keeps whatever the result has gathered so far, so a refused edit still reports its planned
    // changes and the signature found.
    auto refuse = [&](EditCode code, const QString &why) {
        result.code = code;
        result.message = line(editing, why);
        return result;
    };
    // The writer holds the file from here; what changes after this is caught at commit.
    platform::ResourceUpdater updater;
    if (!updater.begin(exePath))
        return refuse(EditCode::ExecutableUnchanged, updater.errorString());
    OpenImage image;
    std::vector<pe::ResourceUpdate> updates;
    QString why;
    // The plan needs the open image, so the order of the two calls matters; both leave their
    // reason in why.
    if (!image.open(exePath, &why)
        || !planUpdates(image, edit.iconGroup, edits, &updates, &result.changes, &why))
        return refuse(EditCode::ExecutableUnchanged, why);
    // Has to come before image.close(), as the old sizes are read from the image's tree.
    result.resources = resourceChanges(image.editor.tree(), updates);
    const pe::CertificateTable table = pe::readCertificateTable(*image.src, image.editor.image());
    result.signature.wasSigned = table.isSigned();
    result.signature.forceIntegrity = table.forceIntegrity;
    if (const QString kept = signedEditProblem(table, edit.signedInput); !kept.isEmpty())
        return refuse(EditCode::ExecutableUnchanged, kept);
    // Settled before the dry run returns, so that it too can tell what would become of the
    // signature. The end of this function reads the same words to add its last line.
    result.signature.after = edit.signedInput == SignedInput::Sign ? QStringLiteral("signed")
                             : table.isSigned()                    ? QStringLiteral("removed")
                                                                   : QStringLiteral("none");
    // Also asked in a dry run, so that a build whose writer takes no signing step says so before a
    // real edit is tried.
    if (edit.signedInput == SignedInput::Sign && !updater.setPlanStep(edit.sign))
        return refuse(EditCode::ExecutableUnchanged,
                      QStringLiteral("this build cannot sign: its resource writer is the "
                                     "system's"));
    if (dryRun)
        return result;
    // Our read handle would keep Windows from renaming the new file over the old one.
    image.close();
    std::vector<pe::ResourceKey> groupsWritten;
    for (const pe::ResourceUpdate &u : updates) {
        if (!updater.update(u.type, u.name, u.language, toQt(u.data)))
            return refuse(EditCode::ExecutableUnchanged, updater.errorString());
        // Remembers the groups that get data, not the removed ones, for the warnings made from the
        // written file.
        if (u.type == pe::ResourceKey::number(pe::RtGroupIcon) && !u.data.empty())
            groupsWritten.push_back(u.name);
    }
    // The last point at which a stop is honoured; from here the edit runs to its end.
    if (stopRequested && stopRequested())
        return refuse(EditCode::Stopped, QStringLiteral("stopped before anything was written"));
    // Counted before the commit, because a new file renamed into place leaves the other names on
    // the old contents. With three names in all, others is 2 here and 0 afterwards, and the
    // warning is given with the 2.
    const int others = platform::otherHardLinks(exePath);
    if (!updater.commit())
        return refuse(EditCode::ExecutableUnchanged, updater.errorString());
    pe::ResourceTree written;
    // When the writer cannot give back what it wrote, these warnings are left out and the edit
    // still counts as done.
    if (updater.writtenResources(&written))
        result.warnings = resourceWriteWarnings(exePath, written, groupsWritten);
    if (others > 0 && platform::otherHardLinks(exePath) < others)
        result.warnings << otherNamesWarning(exePath, others);
    // Added only after a successful commit, so a dry run or a refused edit does not list it as a
    // change; there result.signature alone tells it.
    if (result.signature.after == QLatin1String("removed"))
        result.changes << QStringLiteral("signature removed");
    else if (result.signature.after == QLatin1String("signed"))
        result.changes << QStringLiteral("signed");
    return result;
}

// Prepares the request anew on every call. For several executables, prepareEdit() once and the
// overload above avoid reading the input files each time.
EditResult editExecutable(const QString &exePath, const ResourceEditRequest &request,
                          const std::function<bool()> &stopRequested)
{
    return editExecutable(exePath, prepareEdit(request), false, stopRequested);
}

// Three outcomes: ok is false with a message when the file cannot be read, ok without found when
// it carries no version information, and both are true when the fields are filled.
VersionReadResult readVersion(const QString &exePath)
{
    VersionReadResult r;
    const QString reading = QStringLiteral("cannot read the version information of %1")
                                .arg(platform::shownPath(exePath));
    OpenImage image;
    QString why;
    if (!image.open(exePath, &why)) {
        r.message = line(reading, why);
        return r;
    }
    pe::VersionInfo info;
    const formats::Status st =
        pe::readVersionInfo(*image.src, image.editor.tree(), &info, &r.found);
    if (!st) {
        r.message = line(reading, fromStatus(st));
        return r;
    }
    r.ok = true;
    // Read before the test of found, so that a file without version information still reports its
    // certificates.
    r.certificates = pe::readCertificateTable(*image.src, image.editor.image());
    if (!r.found)
        return r;
    const pe::FixedFileInfo &f = info.fixed;
    // The numbers below are copied whatever this says, so a caller has to look at hasFixed before
    // relying on them.
    r.hasFixed = info.hasFixed;
    r.fileVersion = versionText(f.fileVersionMS, f.fileVersionLS);
    r.productVersion = versionText(f.productVersionMS, f.productVersionLS);
    r.fileFlagsMask = f.fileFlagsMask;
    r.fileFlags = f.fileFlags;
    r.fileOS = f.fileOS;
    r.fileType = f.fileType;
    r.fileSubtype = f.fileSubtype;
    for (const auto &t : pe::versionTranslations(info))
        r.translations.append({t.first, t.second});
    // Tables and their strings keep the order in which they are read, and are not merged when two
    // languages hold the same key.
    for (const pe::VersionStringTable &t : pe::versionStringTables(info)) {
        VersionStrings table {QString::fromStdU16String(t.key), t.language, t.codepage, {}};
        for (const auto &s : t.strings)
            table.strings.append(
                {QString::fromStdU16String(s.first), QString::fromStdU16String(s.second)});
        r.tables.append(table);
    }
    return r;
}

QByteArray sampleExecutable()
{
    return toQt(pe::buildSampleExecutable());
}

} // namespace kvt::apply
