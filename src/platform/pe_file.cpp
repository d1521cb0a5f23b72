// SPDX-License-Identifier: MIT
// The read-only resource listing, the same whoever writes resources.
#include "platform/pe_file_p.h"

#include "formats/pe/pe_image_p.h"
#include "platform/paths_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QDir>

namespace kvt::platform {

bool QFileSource::read(std::uint64_t offset, std::uint8_t *out, std::size_t n)
{
    if (offset > size() || n > size() - offset || !m_file->seek(qint64(offset)))
        return false;
    while (n) {
        const qint64 got = m_file->read(reinterpret_cast<char *>(out), qint64(n));
        if (got <= 0)
            return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

QString fromUtf16(const std::u16string &s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), int(s.size()));
}

QString keyText(const pe::ResourceKey &key)
{
    return QString::fromStdString(pe::keyLabel(key));
}

QString typeText(const pe::ResourceKey &type)
{
    return type.isName ? fromUtf16(type.name)
                       : QString::fromStdString(pe::resourceTypeLabel(type.id));
}

namespace {
formats::Status parseResources(QFileSource &src, pe::ResourceTree *tree)
{
    pe::PeImage img;
    const formats::Status st = pe::parseImage(src, &img);
    return st ? pe::parseResourceTree(src, img, tree) : st;
}
} // namespace

bool readResourceTree(const QString &exePath, pe::ResourceTree *out)
{
    QFile file(exePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QFileSource src(&file);
    return bool(parseResources(src, out));
}

bool ExecutableResources::open(const QString &exePath, QString *why)
{
    m_file.setFileName(exePath);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *why = m_file.errorString();
        return false;
    }
    m_src.reset(new QFileSource(&m_file));
    const formats::Status st = parseResources(*m_src, &m_tree);
    if (!st) {
        *why = QString::fromStdString(st.reason);
        return false;
    }
    return true;
}

bool readCertificateTable(const QString &exePath, pe::CertificateTable *out, QString *why)
{
    QFile file(exePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    QFileSource src(&file);
    pe::PeImage img;
    const formats::Status st = pe::parseImage(src, &img);
    if (!st) {
        *why = QString::fromStdString(st.reason);
        return false;
    }
    *out = pe::readCertificateTable(src, img);
    return true;
}

bool readExecutableResources(const QString &exePath, QList<ResourceItem> *out, QString *error,
                             pe::ResourceTree *treeOut)
{
    const QString shown = shownPath(exePath);
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(shown, why);
        return false;
    };
    QFile file(exePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    QFileSource src(&file);
    pe::ResourceTree tree;
    const formats::Status st = parseResources(src, &tree);
    if (!st)
        return fail(QString::fromStdString(st.reason));
    QList<ResourceItem> items;
    for (const pe::ResourceEntry &e : pe::listResources(tree)) {
        ResourceItem it;
        it.type = e.type;
        it.name = e.name;
        it.language = e.language.id;
        it.codepage = e.leaf->codepage;
        it.data.resize(int(e.leaf->size));
        if (e.leaf->size
            && !src.read(e.leaf->sourceOffset, reinterpret_cast<std::uint8_t *>(it.data.data()),
                         e.leaf->size))
            return fail(QStringLiteral("a resource could not be read"));
        items.append(it);
    }
    *out = items;
    if (treeOut)
        *treeOut = std::move(tree);
    return true;
}

} // namespace kvt::platform
