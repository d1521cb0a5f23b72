// SPDX-License-Identifier: MIT
// The example host's window: the icon the executable carries now beside the one chosen,
// a way to choose another, and the write into the executable, with the state in words.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class HostWindow : public QWidget
{
    Q_OBJECT
public:
    /// `executable`: the Windows executable the icon is written into (normally the host's own).
    explicit HostWindow(const QString &executable, QWidget *parent = nullptr);

    QLabel *executablePreview() const { return m_carried; }
    QLabel *chosenPreview() const { return m_chosen; }
    QLabel *statusLine() const { return m_status; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *applyButton() const { return m_apply; }

public Q_SLOTS:
    /// Asks for a picture with a file dialog, then uses it.
    void chooseIcon();
    /// Stores `picture` as the chosen icon, to be written into the executable; false when
    /// it cannot be used (the status line says why).
    bool useIcon(const QString &picture);
    /// Writes the chosen icon into the executable.
    void applyToExecutable();

private:
    // Reads both icons again, enables what can be done, and returns the state in words.
    QString refresh();
    void say(const QString &text);

    QString m_executable;
    QString m_name; // the executable's file name, for the texts
    bool m_pending = false; // a chosen icon that the executable does not carry yet
    QLabel *m_carried = nullptr;
    QLabel *m_carriedCaption = nullptr;
    QLabel *m_chosen = nullptr;
    QLabel *m_chosenCaption = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_apply = nullptr;
};
