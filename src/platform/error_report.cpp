// SPDX-License-Identifier: MIT
// The report of a file error, the same on every platform: one line, to the test sink or
// to the user through the platform's box.
#include "platform/error_report_p.h"

#include "platform/status_p.h"
#include "platform/testing_p.h"

#include <QtCore/QMutex>

#include <utility>

namespace kvt::platform {

namespace {
QMutex g_sinkLock;
ErrorSink g_sink;
} // namespace

ErrorSink setErrorSink(ErrorSink sink)
{
    QMutexLocker lock(&g_sinkLock);
    std::swap(g_sink, sink);
    return sink;
}

QString escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u != 0x7f && u != 0x2028 && u != 0x2029 && (u < 0x80 || u > 0x9f)) {
            out += c;
            continue;
        }
        switch (u) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += (u > 0xff ? QStringLiteral("\\u%1") : QStringLiteral("\\x%1"))
                       .arg(u, u > 0xff ? 4 : 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

void reportFileError(const QString &description)
{
    ErrorSink sink;
    {
        QMutexLocker lock(&g_sinkLock);
        sink = g_sink;
    }
    QString line = escapeControls(description.trimmed());
    if (!line.isEmpty() && !line.endsWith(QLatin1Char('.')))
        line += QLatin1Char('.');
    if (sink)
        sink(line);
    else
        showFileError_sys(line);
}

void reportFileError(const Status &status)
{
    reportFileError(status.text());
}

} // namespace kvt::platform
