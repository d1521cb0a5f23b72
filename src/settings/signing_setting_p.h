// SPDX-License-Identifier: MIT
// The settings the exported header does not name, kept beside the others (in "./AppInfo.ini",
// or the per-user file that stands for it).
#pragma once

namespace kvt::settings {

// "allow_unsign": the user lets the host road rewrite a signed executable, which removes its
// signature. Off unless the file says true.
bool allowsUnsigning();

} // namespace kvt::settings
