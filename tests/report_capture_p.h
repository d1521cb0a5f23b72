// SPDX-License-Identifier: MIT
// What the library tells the user while a test runs: its error reports (the message box's
// text) and its "kvt.apply" log lines, each captured for the life of an object.
#pragma once

#include "platform/error_report_p.h"
#include "platform/testing_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

namespace kvt::test {

// Captures the user-visible reports for the life of the object.
struct ReportCapture
{
    QStringList reports;
    kvt::platform::ErrorSink old;
    ReportCapture()
    {
        old = kvt::platform::setErrorSink([this](const QString &t) { reports << t; });
    }
    ~ReportCapture() { kvt::platform::setErrorSink(old); }
};

// Collects what the library logs in its "kvt.apply" category while it lives.
struct ApplyLogCapture
{
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &msg)
    {
        if (context.category && qstrcmp(context.category, "kvt.apply") == 0)
            lines() << msg;
    }
    QtMessageHandler old;
    ApplyLogCapture()
    {
        lines().clear();
        old = qInstallMessageHandler(handler);
    }
    ~ApplyLogCapture() { qInstallMessageHandler(old); }
};

} // namespace kvt::test
