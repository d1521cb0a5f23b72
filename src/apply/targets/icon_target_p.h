// SPDX-License-Identifier: MIT
// What the icon write works on. A target takes some programs (a Windows executable's
// resources, a Linux program's launchers and icon theme, ...), tells what shows their icon
// and takes a new one, and says what it did in words that fit every target. The build's
// targets are tried in order (choice_posix.cpp, choice_win.cpp); a target outside the
// library, a test's, registers itself.
#pragma once

#include "platform/resource_update_p.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

namespace kvt::apply {

// What an icon write does with a signed executable. A write cannot keep a signature: the
// host road keeps the file instead, and its shortcuts show the icon.
enum class SignedExecutable {
    Keep, // not rewritten (TargetNotUpdated, ResourceUpdateError::Signed)
    RemoveSignature, // rewritten without it, as the user allowed; never a FORCE_INTEGRITY image
};

enum class IconRefusal {
    None,
    IconFileUnusable, // missing, in use, unreadable or not a usable ICO; target untouched
    IconEmpty, // the icon's first image or group came out empty; target untouched
    TargetNotUpdated, // the target could not take the icon (all of it, or in part)
};

enum class IconWarning {
    IconFileNotClosed, // written, but closing the icon file failed
    NoLauncherFound, // installed in the icon theme, but no desktop entry launches the program
    IconCacheNotRefreshed, // installed, but the icon theme's cache could not be refreshed
    OtherNamesKeepOld, // written under one name of a hard-linked file; the others keep the old
    LaunchersOutOfReach, // launchers through Flatpak or Snap (or a sandboxed host) left alone
    LaunchersSkipped, // launchers naming the program that cannot be read as entries left alone
    SignatureRemoved, // written, and the signature it had is gone, as the user allowed
};

struct IconApplyWarning
{
    IconWarning code;
    QString message; // one line
};

// A file a write put in place, with the word the tool lists it under ("installed=PATH");
// none where the summary names the file already.
struct WrittenFile
{
    QString path;
    QString role;
};

// What a target's write did. Written when refusal is None.
struct IconTargetResult
{
    IconRefusal refusal = IconRefusal::None;
    // TargetNotUpdated through an executable's resource update: which failure (in use,
    // read-only, not a PE image, ...); None for any other cause.
    platform::ResourceUpdateError updateError = platform::ResourceUpdateError::None;
    QString message; // why it was refused, one line
    QString fileError; // an icon-file error the user is to see (also after a write)
    QStringList shownBefore; // what showed the program's icon before, one line each
    QStringList shownAfter; // and after the write (as far as it went)
    QString summary; // after a write: what the program shows now, one line
    QList<WrittenFile> files; // what was written, in order (also a refused write's part)
    QList<IconApplyWarning> warnings;
};

// What a program's shortcuts and launchers name for its icon.
struct ShortcutIconSource
{
    QString linkIcon; // a link's icon location (index 0); empty: the shortcuts are left alone
    QString launcherIcon; // a desktop launcher's Icon value
    bool fromExecutable = false; // the icon the target itself carries (an executable's, a theme's)
};

// Why a program a target takes cannot get an icon: a warning's headline and reason.
struct IconTargetProblem
{
    QString what;
    QString why;
};

class IconTarget
{
public:
    virtual ~IconTarget() = default;

    // What shows the icon now, one line each: the group icon the shell shows, or each
    // desktop entry launching the program with its Icon value. Empty when nothing does.
    virtual QStringList shownIcon() const = 0;

    // Writes the icon file's images as the target's icon. Reads the icon file first; on
    // an icon-file error nothing is touched. Shows and logs nothing.
    virtual IconTargetResult writeIcon(const QString &icoPath) = 0;

    // Why the program cannot get an icon; empty `what` when it can.
    virtual IconTargetProblem programProblem() const { return {}; }

    // What shortcuts and launchers name once no write is pending (`written`: this run's
    // write went through): the target's own icon where it carries the stored one at
    // `icoPath`, else that stored file.
    virtual ShortcutIconSource shortcutIcon(const QString &icoPath, bool written) const = 0;

    // Whether the program's shortcuts are desktop launchers rather than links.
    virtual bool launchedByEntries() const { return false; }
};

// A kind of target: whether it takes a program, and the target made for one it takes.
// signedExe: what a write does with a signed executable, for the targets that write one.
struct IconTargetKind
{
    bool (*takes)(const QString &exePath);
    std::unique_ptr<IconTarget> (*make)(const QString &exePath, SignedExecutable signedExe);
};

// The library's own targets, one file each.
IconTargetKind executableTarget(); // any file: a Windows executable, or what no other takes
IconTargetKind desktopTarget(); // a program that is not a Windows executable (isDesktopProgram)

// The targets this build has, in the order they are tried; the last takes any file.
std::vector<IconTargetKind> buildTargets();

// A target from outside the library (a test's, in a file of its own) registers itself with
// one static IconTargetRegistration; those are tried before the build's own.
struct IconTargetRegistration
{
    explicit IconTargetRegistration(IconTargetKind kind);
};

// The first target that takes `exePath`.
std::unique_ptr<IconTarget> iconTargetFor(const QString &exePath,
                                          SignedExecutable signedExe = SignedExecutable::Keep);

} // namespace kvt::apply
