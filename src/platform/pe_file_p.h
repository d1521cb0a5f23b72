// SPDX-License-Identifier: MIT
// Reading executables for the PE code through Qt's file layer (both platforms).
#pragma once

#include "formats/pe/certificate_table_p.h"
#include "formats/pe/pe_source_p.h"
#include "formats/pe/resource_tree_p.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <memory>

namespace kvt::platform {

// Unbuffered random reads of an open QFile.
class QFileSource : public pe::Source
{
public:
    explicit QFileSource(QFile *file)
        : m_file(file)
    {
    }
    std::uint64_t size() const override { return std::uint64_t(m_file->size()); }
    bool read(std::uint64_t offset, std::uint8_t *out, std::size_t n) override;

private:
    QFile *m_file;
};

// The resource tree of an executable; false when it cannot be read or parsed. Its leaves
// point into the file, which is closed again.
bool readResourceTree(const QString &exePath, pe::ResourceTree *out);

// An executable open for reading its resources: while it is open, the tree's leaves are
// read through source().
class ExecutableResources
{
public:
    // False and *why (the reason alone, one clause) when the file cannot be opened or its
    // headers or resource directory cannot be read.
    bool open(const QString &exePath, QString *why);
    pe::Source &source() { return *m_src; }
    const pe::ResourceTree &tree() const { return m_tree; }

private:
    QFile m_file;
    std::unique_ptr<QFileSource> m_src;
    pe::ResourceTree m_tree;
};

// The executable's certificate table (whether it is signed, and FORCE_INTEGRITY); false and
// *why (the reason alone) when it cannot be read as a PE image.
bool readCertificateTable(const QString &exePath, pe::CertificateTable *out, QString *why);

QString fromUtf16(const std::u16string &s);
// pe::keyLabel as a QString: "NAME" in double quotes, or the id in decimal.
QString keyText(const pe::ResourceKey &key);

} // namespace kvt::platform
