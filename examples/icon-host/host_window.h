// SPDX-License-Identifier: MIT
// The example host's window: the icon in use, a way to choose another, and the write
// into the executable, with the outcome in words underneath.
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

    QLabel *preview() const { return m_preview; }
    QLabel *statusLine() const { return m_status; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *applyButton() const { return m_apply; }

public Q_SLOTS:
    /// Asks for a picture with a file dialog, then uses it.
    void chooseIcon();
    /// Stores `picture` as the icon in use and asks for it to be written; false when it
    /// cannot be used (the status line says why).
    bool useIcon(const QString &picture);
    /// Writes the icon in use into the executable.
    void applyToExecutable();

private:
    void showIconInUse();
    void say(const QString &text);

    QString m_executable;
    QLabel *m_preview = nullptr;
    QLabel *m_iconPath = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_apply = nullptr;
};
