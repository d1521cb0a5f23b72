// SPDX-License-Identifier: MIT
#include "apply/resource_read_p.h"

#include "formats/pe/icon_group_p.h"
#include "formats/pe/resource_edits_p.h"
#include "platform/paths_p.h"

#include <QtCore/QDir>

namespace kvt::apply {

namespace {

QString fromStatus(const formats::Status &st)
{
    return QString::fromStdString(st.reason);
}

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
        if (g.name.isName
            && QString::fromStdU16String(g.name.name).toUpper().toStdU16String() == wanted)
            return g.name;
    return pe::ResourceKey::named(text.toStdU16String());
}

} // namespace

bool OpenImage::open(const QString &path, QString *why)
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

void OpenImage::close()
{
    src.reset();
    file.close();
}

bool findGroup(OpenImage &image, const QString &group, pe::ResourceKey *key, QString *why)
{
    std::vector<pe::IconGroupRef> groups;
    const formats::Status st = pe::iconGroups(*image.src, image.editor.tree(), &groups);
    if (!st) {
        *why = fromStatus(st);
        return false;
    }
    *key = groupKey(group, groups);
    return true;
}

int imageCount(const formats::Bytes &dir)
{
    pe::GroupIconDir parsed;
    return pe::parseGroupIconDir(dir, &parsed) ? int(parsed.entries.size()) : 0;
}

IconExtractResult extractIcon(const QString &exePath, const QString &group)
{
    IconExtractResult r;
    const QString reading =
        QStringLiteral("cannot extract the icon of %1: ").arg(platform::shownPath(exePath));
    OpenImage image;
    pe::ResourceKey pick;
    QString why;
    if (!image.open(exePath, &why) || (!group.isNull() && !findGroup(image, group, &pick, &why))) {
        r.message = reading + why;
        return r;
    }
    formats::Bytes ico;
    const formats::Status st = pe::extractIconFile(*image.src, image.editor.tree(),
                                                   group.isNull() ? nullptr : &pick, &ico);
    if (!st) {
        r.message = reading + fromStatus(st);
        return r;
    }
    r.ok = true;
    r.ico = QByteArray(reinterpret_cast<const char *>(ico.data()), int(ico.size()));
    r.images = imageCount(ico);
    return r;
}

ResourceListing listResources(const QString &exePath)
{
    ResourceListing r;
    pe::ResourceTree tree;
    r.ok = platform::readExecutableResources(exePath, &r.items, &r.message, &tree);
    QString why;
    if (r.ok)
        r.shown = shownIconGroup(tree);
    if (r.ok && !platform::readCertificateTable(exePath, &r.certificates, &why)) {
        r.ok = false;
        r.message = QStringLiteral("%1: %2").arg(platform::shownPath(exePath), why);
    }
    return r;
}

} // namespace kvt::apply
