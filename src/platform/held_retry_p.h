// SPDX-License-Identifier: MIT
// Waiting out another program that holds a file for a moment: on Windows a virus scanner or
// the search indexer opens a file just written for up to a few seconds, Explorer reads an
// icon, another process reads the settings. The one loop every writer uses: about two
// seconds in all, pauses growing with jitter (so that two writers do not meet again), and
// only while the caller says the file is held, never after a refusal that waiting cannot
// change.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace kvt::platform {

enum class Attempt : unsigned char {
    Done, // it worked
    Held, // another program holds the file: worth another try
    Failed, // refused for good (denied by the write probe, missing, a folder, ...)
};

// How long in all a held file is tried again, from the first try.
inline constexpr int kHeldWaitMs = 2000;

// Calls `attempt` until it says Done or Failed, or it has said Held for about `waitMs`;
// returns its last answer.
Attempt retryWhileHeld(const std::function<Attempt()> &attempt, int waitMs = kHeldWaitMs);

// How long a file that another process has open is tried again where that keeps it from
// being replaced, removed or opened for writing: Windows refuses all three for as long as a
// reader (a virus scanner, another process's settings) has it open; elsewhere no reader
// does, and a refusal is final at once.
int readerWaitMs();

// Whether the file at `path`, which could not be opened for writing, is held by another
// program (or no longer is): a wait may help.
bool heldForAMoment(const QString &path);

// Removes the file at `path`, waiting out a program that holds it for a moment (Explorer
// reading a new shortcut's icon); false when it is still there.
bool removeHeldForAMoment(const QString &path);

} // namespace kvt::platform
