// SPDX-License-Identifier: MIT
// Qt Widgets form: a critical QMessageBox when a widget application runs on this thread.
#include "pictures/error_box_p.h"

#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace kvt::pictures {

bool showErrorBox(const QString &line)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), line, QMessageBox::Ok);
    return true;
}

} // namespace kvt::pictures
