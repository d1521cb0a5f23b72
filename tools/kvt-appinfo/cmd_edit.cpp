// SPDX-License-Identifier: MIT
// Editing an executable's icon, version information, manifest and strings in one write,
// and reading its version information and shown icon back.
#include "cli_p.h"
#include "os_p.h"

#include "common/resource_edit_p.h"
#include "platform/code_signing_p.h"
#include "platform/pe_file_p.h"
#include "platform/replace_whole_p.h"
#include "platform/temp_files_p.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QScopeGuard>

#include <limits>

namespace kvt::cli {

namespace {

// The arguments of edit as given, each edit type's values by its option; false with
// p.status on bad usage.
bool parseEditArgs(ArgParser &p, apply::ResourceEditRequest *req, QStringList *exes)
{
    for (const apply::EditType &t : apply::editTypes()) {
        QStringList given;
        if (!p.values(QLatin1String("--") + QLatin1String(t.option), &given))
            return false;
        if (!given.isEmpty())
            req->values.insert(QLatin1String(t.option), given);
    }
    return p.positionals(1, std::numeric_limits<int>::max(), exes);
}

const char *actionWord(apply::ResourceChange::Action a)
{
    // With no default, a compiler can warn when an action is added; Remove leaves the switch for
    // the return at the end, which also serves a value outside the enum.
    switch (a) {
    case apply::ResourceChange::Add:
        return "add";
    case apply::ResourceChange::Replace:
        return "replace";
    case apply::ResourceChange::Remove:
        break;
    }
    return "remove";
}

QString resourceChangeText(const apply::ResourceChange &c)
{
    // Only the sizes that exist are shown: an addition has the new one, a removal the old one, and
    // a replacement both, such as "100 -> 250 bytes".
    QString size = c.action == apply::ResourceChange::Add ? QStringLiteral("%1 bytes").arg(c.size)
                   : c.action == apply::ResourceChange::Replace
                       ? QStringLiteral("%1 -> %2 bytes").arg(c.oldSize).arg(c.size)
                       : QStringLiteral("%1 bytes").arg(c.oldSize);
    return QStringLiteral("would %1 %2 %3 (language %4): %5")
        .arg(QLatin1String(actionWord(c.action)), printable(platform::typeText(c.type)),
             printable(platform::keyText(c.name)))
        .arg(c.language)
        .arg(size);
}

QJsonObject resourceChangeJson(const apply::ResourceChange &c)
{
    // Names go in unescaped, unlike in the text line, because writing JSON escapes control
    // characters itself.
    QJsonObject o {{QStringLiteral("action"), QLatin1String(actionWord(c.action))},
                   {QStringLiteral("type"), platform::typeText(c.type)},
                   {QStringLiteral("language"), c.language},
                   {QStringLiteral("size"), c.size}};
    // A type or name is either text or a number; the key chosen tells a reader which, so each
    // object has type_name or type_id, and name or id, never both.
    o.insert(c.type.isName ? QStringLiteral("type_name") : QStringLiteral("type_id"),
             c.type.isName ? QJsonValue(platform::fromUtf16(c.type.name)) : QJsonValue(c.type.id));
    o.insert(c.name.isName ? QStringLiteral("name") : QStringLiteral("id"),
             c.name.isName ? QJsonValue(platform::fromUtf16(c.name.name)) : QJsonValue(c.name.id));
    // A negative old size becomes JSON null, so a reader cannot take it for a length.
    o.insert(QStringLiteral("old_size"), c.oldSize < 0 ? QJsonValue() : QJsonValue(c.oldSize));
    return o;
}

// One file's result: a line per change on stdout, or the error on stderr; true when edited.
bool printEdit(Context &ctx, const QString &shown, const apply::EditResult &result, bool dryRun,
               QJsonArray *json)
{
    if (json) {
        QJsonObject o {{QStringLiteral("file"), platform::shownPath(shown)},
                       {QStringLiteral("ok"), result.ok()},
                       {QStringLiteral("changes"), QJsonArray::fromStringList(result.changes)},
                       {QStringLiteral("warnings"), QJsonArray::fromStringList(result.warnings)}};
        QJsonArray resources;
        for (const apply::ResourceChange &c : result.resources)
            resources.append(resourceChangeJson(c));
        o.insert(QStringLiteral("resources"), resources);
        o.insert(QStringLiteral("error"), result.ok() ? QJsonValue() : QJsonValue(result.message));
        // What the file written gets: "none" (it had none), "removed" or "signed".
        o.insert(QStringLiteral("signed"), result.signature.wasSigned);
        o.insert(QStringLiteral("signature"), result.signature.after.isEmpty()
                                                  ? QJsonValue()
                                                  : QJsonValue(result.signature.after));
        json->append(o);
    }
    if (!result.ok()) {
        fail(ctx, result.message);
        return false;
    }
    for (const QString &w : result.warnings)
        warn(ctx, w);
    if (json)
        return true;
    if (dryRun) {
        for (const apply::ResourceChange &c : result.resources)
            ctx.out << printable(platform::shownPath(shown)) << ": " << resourceChangeText(c)
                    << '\n';
        if (result.resources.isEmpty())
            ctx.out << printable(platform::shownPath(shown)) << ": nothing would change\n";
        if (result.signature.after == QLatin1String("removed"))
            ctx.out << printable(platform::shownPath(shown)) << ": would remove its signature\n";
        else if (result.signature.after == QLatin1String("signed"))
            ctx.out << printable(platform::shownPath(shown)) << ": would sign it\n";
        return true;
    }
    ctx.out << printable(platform::shownPath(shown)) << ": "
            << printable(result.changes.join(QStringLiteral(", "))) << '\n';
    return true;
}

// A new empty file in `folder` under a fresh temporary name of the writers, open, and held
// from their sweeps while it is open; false and *why when none can be made.
bool makeCopyFile(const QString &folder, QFile *copy, QString *why)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        copy->setFileName(QDir(folder).filePath(
            QString::fromStdString(platform::temp::randomName(platform::temp::Kind::New))));
        if (copy->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (holdNewFile(*copy))
                return true;
            copy->close(); // a sweep took it before it was held
        } else if (!copy->exists()) {
            break;
        }
    }
    *why = QStringLiteral("no new file can be made in %1: %2")
               .arg(platform::shownPath(folder), copy->errorString());
    return false;
}

// The edit written to `output` instead of over `exe`: a copy beside the output (under the
// writers' temporary name, so that a later write's sweep removes what a kill leaves) is
// edited, then renamed over it, so the output is either what it was or the whole edited
// file.
apply::EditResult editInto(const QString &exe, const QString &output,
                           const apply::PreparedEdit &edit)
{
    apply::EditResult result;
    auto refuse = [&](const QString &why) {
        result.code = apply::EditCode::ExecutableUnchanged;
        result.message = QStringLiteral("cannot edit %1 into %2: %3")
                             .arg(platform::shownPath(exe), platform::shownPath(output), why);
        return result;
    };
    QFile in(exe);
    if (!in.open(QIODevice::ReadOnly))
        return refuse(in.errorString());
    QFile copy;
    QString why;
    if (!makeCopyFile(QFileInfo(output).absolutePath(), &copy, &why))
        return refuse(why);
    bool renamed = false; // else the copy goes
    const auto removeCopy = qScopeGuard([&] {
        if (!renamed)
            copy.remove();
    });
    for (;;) {
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            return refuse(in.errorString());
        if (block.isEmpty())
            break;
        if (copy.write(block) != block.size())
            return refuse(copy.errorString());
    }
    if (!copy.flush())
        return refuse(copy.errorString());
    copy.setPermissions(in.permissions() | QFileDevice::WriteOwner);
    copy.close();
    result = apply::editExecutable(copy.fileName(), edit, false, [] { return stopSignal() != 0; });
    result.message.replace(platform::shownPath(copy.fileName()), platform::shownPath(output));
    for (QString &w : result.warnings)
        w.replace(platform::shownPath(copy.fileName()), platform::shownPath(output));
    if (!result.ok())
        return result;
    if (!replaceFile(copy.fileName(), output, &why)) {
        result.code = apply::EditCode::ExecutableUnchanged;
        result.message =
            QStringLiteral("cannot write %1: %2").arg(platform::shownPath(output), why);
        return result;
    }
    renamed = true;
    return result;
}

// --sign's key, its password read from passwordFile or KVT_SIGN_PASSWORD; false and *why
// (naming no key material) when it cannot be used.
bool loadSigningKey(const QString &file, const QString &passwordFile, platform::PlanStep *step,
                    QString *why, QStringList *warnings)
{
    if (!platform::canSign()) {
        *why = QStringLiteral("this build cannot sign: it has no crypto library");
        return false;
    }
    QByteArray password = qgetenv("KVT_SIGN_PASSWORD");
    if (!passwordFile.isNull()) {
        QFile in(passwordFile);
        if (!in.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("the password file %1 could not be read: %2")
                       .arg(platform::shownPath(passwordFile), in.errorString());
            return false;
        }
        password = in.readLine();
        while (password.endsWith('\n') || password.endsWith('\r'))
            password.chop(1);
    }
    *step = platform::loadSigner(file, password, why, warnings);
    password.fill('\0');
    return bool(*step);
}

void printVersionJson(Context &ctx, const apply::VersionReadResult &v)
{
    QJsonObject o;
    o.insert(QStringLiteral("found"), v.found);
    if (v.found && v.hasFixed) {
        o.insert(QStringLiteral("fixed"),
                 QJsonObject {{QStringLiteral("file_version"), v.fileVersion},
                              {QStringLiteral("product_version"), v.productVersion},
                              {QStringLiteral("file_flags_mask"), qint64(v.fileFlagsMask)},
                              {QStringLiteral("file_flags"), qint64(v.fileFlags)},
                              {QStringLiteral("file_os"), qint64(v.fileOS)},
                              {QStringLiteral("file_type"), qint64(v.fileType)},
                              {QStringLiteral("file_subtype"), qint64(v.fileSubtype)}});
    }
    QJsonArray tr;
    for (const auto &t : v.translations)
        tr.append(QJsonObject {{QStringLiteral("language"), t.first},
                               {QStringLiteral("codepage"), t.second}});
    o.insert(QStringLiteral("translations"), tr);
    QJsonArray ts;
    for (const apply::VersionStrings &t : v.tables) {
        QJsonArray strings;
        for (const auto &s : t.strings)
            strings.append(QJsonArray {s.first, s.second});
        ts.append(QJsonObject {{QStringLiteral("key"), t.key},
                               {QStringLiteral("language"), t.language},
                               {QStringLiteral("codepage"), t.codepage},
                               {QStringLiteral("strings"), strings}});
    }
    o.insert(QStringLiteral("string_tables"), ts);
    o.insert(QStringLiteral("signature"), signatureJson(v.certificates));
    printJson(ctx, o);
}

void printVersionText(Context &ctx, const apply::VersionReadResult &v)
{
    if (!v.found) {
        ctx.out << "(no version information)\n";
        return;
    }
    if (v.hasFixed) {
        ctx.out << "file version    " << v.fileVersion << '\n'
                << "product version " << v.productVersion << '\n';
    }
    // Each number is padded to four hexadecimal digits: language 1033 and codepage 1200 print as
    // "0409 04B0". The JSON output keeps them as plain numbers.
    for (const auto &t : v.translations)
        ctx.out << "translation     "
                << QStringLiteral("%1 %2")
                       .arg(t.first, 4, 16, QLatin1Char('0'))
                       .arg(t.second, 4, 16, QLatin1Char('0'))
                       .toUpper()
                << '\n';
    for (const apply::VersionStrings &t : v.tables) {
        ctx.out << '[' << printable(t.key) << "]\n";
        for (const auto &s : t.strings)
            ctx.out << printable(s.first) << '=' << printable(s.second) << '\n';
    }
}

} // namespace

int cmdEdit(Context &ctx, const QStringList &args)
{
    const Command &cmd = self("edit");
    ArgParser p {ctx, cmd, args};
    apply::ResourceEditRequest request;
    QStringList exes;
    QString output;
    if (!parseEditArgs(p, &request, &exes) || !p.option(QStringLiteral("--output"), &output))
        return p.status;
    const bool dryRun = p.flag(QStringLiteral("--dry-run"));
    const bool json = p.flag(QStringLiteral("--json"));
    const bool removeSignature = p.flag(QStringLiteral("--remove-signature"));
    QString signFile, passwordFile;
    if (!p.option(QStringLiteral("--sign"), &signFile)
        || !p.option(QStringLiteral("--sign-password-file"), &passwordFile))
        return p.status;
    QString usage = apply::requestProblem(request);
    if (usage.isNull() && removeSignature && !signFile.isNull())
        usage = QStringLiteral("--remove-signature and --sign do not go together");
    if (usage.isNull() && !passwordFile.isNull() && signFile.isNull())
        usage = QStringLiteral("--sign-password-file needs --sign");
    if (usage.isNull() && !output.isNull() && exes.size() != 1)
        usage = QStringLiteral("--output takes one EXE, not %1").arg(exes.size());
    if (usage.isNull() && !output.isNull() && dryRun)
        usage = QStringLiteral("--output and --dry-run do not go together");
    if (!usage.isNull())
        return usageError(ctx, cmd, usage);
    holdBackStopSignals(); // a file being written is finished; the rest are left alone
    // Read and checked once for all the files.
    StderrCapture decoderNoise; // image libraries that print their own complaints
    apply::PreparedEdit edit = apply::prepareEdit(request);
    decoderNoise.finish();
    if (!edit.ok())
        return fail(ctx, edit.message);
    if (removeSignature)
        edit.signedInput = apply::SignedInput::RemoveSignature;
    if (!signFile.isNull()) {
        QStringList signWarnings;
        QString why;
        edit.signedInput = apply::SignedInput::Sign;
        if (!loadSigningKey(signFile, passwordFile, &edit.sign, &why, &signWarnings))
            return fail(
                ctx, QStringLiteral("cannot sign with %1").arg(platform::shownPath(signFile)), why);
        for (const QString &w : qAsConst(signWarnings))
            warn(ctx, w);
    }
    QList<apply::EditResult> results;
    {
        apply::EditBatch batch; // each folder flushed once, before anything is reported
        for (const QString &exe : qAsConst(exes)) {
            if (stopSignal())
                break;
            results << (!output.isNull() ? editInto(exe, output, edit)
                                         : apply::editExecutable(exe, edit, dryRun,
                                                                 [] { return stopSignal() != 0; }));
        }
        if (!batch.close()) {
            for (int i = 0; i < results.size(); ++i) {
                if (results.at(i).ok() && !dryRun) {
                    results[i].code = apply::EditCode::ExecutableUnchanged;
                    results[i].message = QStringLiteral("cannot be sure %1 was written: its "
                                                        "folder could not be flushed")
                                             .arg(platform::shownPath(exes.at(i)));
                }
            }
        }
    }
    QJsonArray jsonResults;
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        if (!printEdit(ctx, output.isNull() ? exes.at(i) : output, results.at(i), dryRun,
                       json ? &jsonResults : nullptr))
            ++failed;
    }
    const int done = int(results.size());
    if (json)
        printJson(ctx, QJsonObject {{QStringLiteral("dry_run"), dryRun},
                                    {QStringLiteral("files"), jsonResults}});
    if (done < exes.size()) {
        fail(ctx, QStringLiteral("stopped by %1").arg(signalName(stopSignal())),
             QStringLiteral("%1 of %2 files were not edited")
                 .arg(exes.size() - done)
                 .arg(exes.size()));
        setStopReported();
        return Failed;
    }
    return failed ? Failed : Ok;
}

int cmdVersion(Context &ctx, const QStringList &args)
{
    return showOperand(ctx, "version", args, [](Context &c, const QString &exe, bool json) {
        const apply::VersionReadResult version = apply::readVersion(exe);
        if (!version.ok)
            return fail(c, version.message);
        if (json)
            printVersionJson(c, version);
        else
            printVersionText(c, version);
        return int(Ok);
    });
}

int cmdExtractIcon(Context &ctx, const QStringList &args)
{
    ArgParser p {ctx, self("extract-icon"), args};
    QString group;
    QStringList rest;
    if (!p.option(QStringLiteral("--icon-group"), &group) || !p.positionals(2, 2, &rest))
        return p.status;
    const QString exe = rest.at(0), out = rest.at(1);
    const apply::IconExtractResult icon = apply::extractIcon(exe, group);
    if (!icon.ok)
        return fail(ctx, icon.message);
    // A read-only file is its owner's choice, root's run or not.
    const QFileInfo existing(out);
    if (existing.isFile() && !(existing.permissions() & QFileDevice::WriteOwner)) {
        fail(ctx, QStringLiteral("%1 is read-only").arg(platform::shownPath(out)),
             QStringLiteral("it was left as it is"));
        return Usage;
    }
    const platform::WholeFileWrite w =
        platform::replaceWhole(out, icon.ico, platform::WriteRule::Always);
    if (w.result != platform::WholeFileWrite::Written)
        return fail(ctx, QStringLiteral("cannot write %1").arg(platform::shownPath(out)), w.why);
    ctx.out << platform::shownPath(out) << ": " << icon.images << " images\n";
    return Ok;
}

} // namespace kvt::cli
