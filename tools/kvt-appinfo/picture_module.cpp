// SPDX-License-Identifier: MIT
// The picture module's table (see picture_module_p.h).
#include "picture_module_p.h"

#include "pictures/icon_convert_p.h"
#include "pictures/stored_icon_p.h"
#include "pictures_p.h"

namespace {
const kvt::cli::PictureModule kModule {
    KVT_PICTURE_MODULE_BUILD,
    kvt::pictures::iconFileFromImage,
    kvt::pictures::iconImagesProblem,
    kvt::pictures::squareIconPngs,
    kvt::pictures::storedIconOf,
    kvt::cli::newGuiApplication,
    kvt::cli::readPixmap,
    kvt::cli::writeSampleIcon,
    kvt::cli::writeIconAsPng,
};
} // namespace

extern "C" Q_DECL_EXPORT const kvt::cli::PictureModule *kvt_appinfo_picture_module()
{
    return &kModule;
}
