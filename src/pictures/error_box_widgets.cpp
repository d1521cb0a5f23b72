// SPDX-License-Identifier: MIT
// Qt Widgets form: a critical QMessageBox when a widget application runs on this thread,
// otherwise the text on standard error.
#include "platform/error_report_p.h"

#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace kvt::platform {

void showFileError_sys(const QString &description)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread()) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), description,
                              QMessageBox::Ok);
        return;
    }
    printFileError(description);
}

} // namespace kvt::platform
