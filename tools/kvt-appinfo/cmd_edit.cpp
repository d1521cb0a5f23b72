// SPDX-License-Identifier: MIT
// Editing an executable's icon, version information, manifest and strings in one write,
// and reading its version information and shown icon back.
#include "cli_p.h"

#include "apply/resource_edit_p.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

namespace kvt::cli {

namespace {

const Command &self(const char *name)
{
    return *findCommand(QString::fromLatin1(name));
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Takes every "NAME VALUE" of a repeatable option, in order.
bool repeated(ArgParser &p, const QString &name, QStringList *values)
{
    for (QString v; p.args.contains(name);) {
        if (!p.option(name, &v))
            return false;
        *values << v;
    }
    return true;
}

// The arguments of edit as given; false with p.status on bad usage.
bool parseEditArgs(ArgParser &p, apply::ResourceEditRequest *req, QStringList *versionStrings,
                   QStringList *strings, QString *exe)
{
    const struct
    {
        const char *name;
        QString *value;
    } options[] = {
        {"--icon", &req->iconPath},
        {"--icon-group", &req->iconGroup},
        {"--file-version", &req->fileVersion},
        {"--product-version", &req->productVersion},
        {"--manifest", &req->manifestPath},
        {"--execution-level", &req->executionLevel},
    };
    for (const auto &o : options)
        if (!p.option(QLatin1String(o.name), o.value))
            return false;
    QStringList rest;
    if (!repeated(p, QStringLiteral("--version-string"), versionStrings)
        || !repeated(p, QStringLiteral("--string"), strings) || !p.positionals(1, 1, &rest))
        return false;
    *exe = rest.first();
    return true;
}

// The repeated KEY=VALUE and ID=TEXT options into the request, and the checks made before
// anything is read; empty when the request is good, else the usage error.
QString buildRequest(const QStringList &versionStrings, const QStringList &strings,
                     apply::ResourceEditRequest *req)
{
    for (const QString &v : versionStrings) {
        const auto eq = v.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return QStringLiteral("--version-string needs KEY=VALUE, not '%1'").arg(v);
        req->versionStrings.append({v.left(eq), v.mid(eq + 1)});
    }
    for (const QString &v : strings) {
        const auto eq = v.indexOf(QLatin1Char('='));
        bool ok = false;
        const uint id = eq > 0 ? v.left(eq).toUInt(&ok, 10) : 0;
        if (!ok || id > 0xffff)
            return QStringLiteral("--string needs ID=TEXT with ID 0..65535, not '%1'").arg(v);
        req->strings.append({quint16(id), v.mid(eq + 1)});
    }
    if (!req->fileVersion.isNull() && !apply::isVersionNumber(req->fileVersion))
        return QStringLiteral("--file-version needs A.B.C.D (each 0..65535), not '%1'")
            .arg(req->fileVersion);
    if (!req->productVersion.isNull() && !apply::isVersionNumber(req->productVersion))
        return QStringLiteral("--product-version needs A.B.C.D (each 0..65535), not '%1'")
            .arg(req->productVersion);
    if (!req->executionLevel.isNull() && !apply::isExecutionLevel(req->executionLevel))
        return QStringLiteral("--execution-level needs asInvoker, highestAvailable or "
                              "requireAdministrator, not '%1'")
            .arg(req->executionLevel);
    if (!req->iconGroup.isNull() && req->iconPath.isNull())
        return QStringLiteral("--icon-group needs --icon");
    if (req->iconPath.isNull() && req->manifestPath.isNull() && req->executionLevel.isNull()
        && req->versionStrings.isEmpty() && req->strings.isEmpty() && req->fileVersion.isNull()
        && req->productVersion.isNull())
        return QStringLiteral("nothing to edit");
    return QString();
}

int printEdit(Context &ctx, const QString &exe, const apply::EditResult &result)
{
    if (!result.ok())
        return fail(ctx, result.message);
    for (const QString &w : result.warnings)
        ctx.err << ctx.program << ": warning: " << printable(w) << '\n';
    ctx.out << printable(native(exe)) << ": "
            << printable(result.changes.join(QStringLiteral(", "))) << '\n';
    return Ok;
}

void printVersionJson(Context &ctx, const apply::VersionReadResult &v)
{
    QJsonObject o;
    o.insert(QStringLiteral("found"), v.found);
    if (v.found && v.hasFixed) {
        o.insert(QStringLiteral("fixed"),
                 QJsonObject {{QStringLiteral("fileVersion"), v.fileVersion},
                              {QStringLiteral("productVersion"), v.productVersion},
                              {QStringLiteral("fileFlagsMask"), qint64(v.fileFlagsMask)},
                              {QStringLiteral("fileFlags"), qint64(v.fileFlags)},
                              {QStringLiteral("fileOS"), qint64(v.fileOS)},
                              {QStringLiteral("fileType"), qint64(v.fileType)},
                              {QStringLiteral("fileSubtype"), qint64(v.fileSubtype)}});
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
    o.insert(QStringLiteral("stringTables"), ts);
    ctx.out << QJsonDocument(o).toJson(QJsonDocument::Indented);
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
    QStringList versionStrings, strings;
    QString exe;
    if (!parseEditArgs(p, &request, &versionStrings, &strings, &exe))
        return p.status;
    const QString usage = buildRequest(versionStrings, strings, &request);
    if (!usage.isNull())
        return usageError(ctx, cmd, usage);
    return printEdit(ctx, exe,
                     apply::editExecutable(exe, request, [] { return stopSignal() != 0; }));
}

int cmdVersion(Context &ctx, const QStringList &args)
{
    ArgParser p {ctx, self("version"), args};
    const bool json = p.flag(QStringLiteral("--json"));
    QStringList rest;
    if (!p.positionals(1, 1, &rest))
        return p.status;
    const apply::VersionReadResult version = apply::readVersion(rest.first());
    if (!version.ok)
        return fail(ctx, version.message);
    if (json)
        printVersionJson(ctx, version);
    else
        printVersionText(ctx, version);
    return Ok;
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
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(icon.ico) != qint64(icon.ico.size())
        || !file.commit())
        return fail(ctx, QStringLiteral("cannot write %1").arg(native(out)), file.errorString());
    ctx.out << native(out) << ": " << icon.images << " images\n";
    return Ok;
}

} // namespace kvt::cli
