// SPDX-License-Identifier: MIT
// Reading an executable's resources: their listing and an icon group as an ICO file, for
// the icon road; the open image and the group lookup the tool's edits build on.
#pragma once

#include "apply/icon_apply_p.h"
#include "formats/pe/certificate_table_p.h"
#include "formats/pe/resource_writer_p.h"
#include "platform/pe_file_p.h"
#include "platform/resource_update_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>

namespace kvt::apply {

struct IconExtractResult
{
    bool ok = false;
    QString message; // when !ok: what and why, one line
    QByteArray ico; // a whole ICO file
    int images = 0;
};

// The shown icon group, or the one `group` names ("NAME", "#12", "12"), as an ICO file.
IconExtractResult extractIcon(const QString &exePath, const QString &group = QString());

struct ResourceListing
{
    bool ok = false;
    QString message; // when !ok: why, one line starting with the file's name
    QList<platform::ResourceItem> items;
    ShownIconGroup shown;
    pe::CertificateTable certificates;
};

ResourceListing listResources(const QString &exePath);

// An executable opened for reading its resources.
struct OpenImage
{
    QFile file;
    std::unique_ptr<platform::QFileSource> src;
    pe::ResourceEditor editor;

    bool open(const QString &path, QString *why); // false and *why when it is no PE image
    void close();
};

// The key `group` ("NAME", "#12" or "12") names in the open image, matched
// case-insensitively against its groups as the loader does (the name as given when none
// matches); false and *why when its groups are malformed.
bool findGroup(OpenImage &image, const QString &group, pe::ResourceKey *key, QString *why);

// The image count of an ICO file or group directory.
int imageCount(const formats::Bytes &dir);

} // namespace kvt::apply
