// SPDX-License-Identifier: MIT
// Taking back what the desktop road did for a program: the record of what each launcher
// was before our first change, kept beside our icons, and the restore that reads it.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kvt::apply {

// The record of `iconName`: $XDG_DATA_HOME/icons/hicolor/.ICONNAME.kvt-record.
QString desktopRecordPath(const QString &iconName);

// Adds to the program's record each of `entries` (the launcher files about to get
// Icon=iconName, or Icon=setIcon when given, such as an icon file's path) that it does not
// hold yet, as it is now: absent (an override we make), a symbolic link and its target, or
// a file and its Icon value, if any. What the record already holds stays: it says what was
// there before our first change. Empty, else why it could not be written (then nothing
// else is to change).
QString recordDesktopChanges(const QString &exePath, const QString &iconName,
                             const QStringList &entries, const QString &setIcon = QString());

// Puts a record back as it was when made (removes it when there was none) unless kept: a
// write that fails before any launcher changes leaves no trace.
class RecordUndo
{
public:
    explicit RecordUndo(const QString &recordPath);
    ~RecordUndo();
    RecordUndo(const RecordUndo &) = delete;
    RecordUndo &operator=(const RecordUndo &) = delete;
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_existed = false;
    QByteArray m_bytes;
    bool m_kept = false;
};

struct RestoreStep
{
    enum Kind {
        RemoveIcon, // one of our icon files in the theme
        RemoveEntry, // a user override we made
        RestoreIcon, // a user entry's Icon as it was (`detail`: the value, empty: no key)
        RestoreLink, // a user entry that was a symbolic link (`detail`: its target)
        LeaveEntry, // its Icon is no longer ours, or it is unreadable (`detail`: why)
        RemoveRecord,
    };
    Kind kind;
    QString path;
    QString detail;
};

struct RestorePlan
{
    QString iconName;
    bool recorded = false; // a record was found
    QList<RestoreStep> steps;
};

// What restoring the desktop for `exePath` does, without doing it.
RestorePlan planDesktopRestore(const QString &exePath);

// The icon theme's cache refreshed after its files changed (desktop_icon.cpp):
// gtk-update-icon-cache where installed (empty, else why not).
QString refreshIconCache(const QString &themeDir);

// Carries out the plan; the steps that failed, one line each (empty: all done). The icon
// theme is touched and its cache refreshed after icons went.
QStringList runDesktopRestore(const RestorePlan &plan);

} // namespace kvt::apply
