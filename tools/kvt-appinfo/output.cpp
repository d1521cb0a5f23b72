// SPDX-License-Identifier: MIT
// What the tool prints: its error and warning lines, JSON, Qt's own messages, output
// that could not be written, and what other libraries print on their own.
#include "cli_p.h"
#include "os_p.h"

#include "platform/error_report_p.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvt::cli {

namespace {
// The layers below give clauses; what reaches the terminal is escaped here.
QString asClause(const QString &text)
{
    return printable(text.trimmed());
}

void printLine(Context &ctx, const char *kind, const QString &what, const QString &why)
{
    ctx.out.flush();
    ctx.err << ctx.program << ": " << kind << ": " << asClause(what);
    if (!why.isEmpty())
        ctx.err << ": " << asClause(why);
    ctx.err << '\n';
    ctx.err.flush();
}

void toolMessages(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    static const bool show = qEnvironmentVariableIntValue("KVT_APPINFO_DEBUG") != 0;
    if (!show && type != QtFatalMsg)
        return;
    std::fprintf(stderr, "kvt-appinfo: %s: %s\n", context.category ? context.category : "qt",
                 printable(msg).toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

int fail(Context &ctx, const QString &what, const QString &why)
{
    printLine(ctx, "error", what, why);
    return Failed;
}

void warn(Context &ctx, const QString &what, const QString &why)
{
    printLine(ctx, "warning", what, why);
}

void printJson(Context &ctx, const QJsonObject &object)
{
    ctx.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

QString printable(const QString &text)
{
    return platform::escapeControls(text);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

int finishOutput(Context &ctx, int status)
{
    ctx.out.flush();
    QString why;
    auto *device = qobject_cast<QFileDevice *>(ctx.out.device());
    if (device && device->error() != QFileDevice::NoError)
        why = device->errorString();
    else if (ctx.out.status() != QTextStream::Ok)
        why = QStringLiteral("the output could not be written");
    // The C library's buffer holds what Qt handed on; only its flush meets a full disk.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (why.isEmpty())
            why = errno ? QString::fromLocal8Bit(std::strerror(errno))
                        : QStringLiteral("the output could not be written");
    }
    if (why.isEmpty())
        return status;
    ctx.err << ctx.program << ": error: write error: " << asClause(why) << '\n';
    ctx.err.flush();
    return status == Ok ? Failed : status;
}

void installMessageHandler()
{
    qInstallMessageHandler(toolMessages);
}

StderrCapture::StderrCapture()
{
    // The C runtime's descriptor 2, which the image libraries' fprintf(stderr) reaches.
    std::fflush(stderr);
    m_file = std::tmpfile();
    m_saved = m_file ? redirectStderr(m_file) : -1;
}

StderrCapture::~StderrCapture()
{
    finish();
}

QStringList StderrCapture::finish()
{
    QStringList lines;
    if (m_saved >= 0) {
        std::fflush(stderr);
        restoreStderr(m_saved);
        m_saved = -1;
        std::rewind(m_file);
        QFile captured;
        if (captured.open(m_file, QIODevice::ReadOnly)) {
            for (const QByteArray &line : captured.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    lines << QString::fromLocal8Bit(line.trimmed());
            }
        }
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    return lines;
}

QJsonObject signatureJson(const pe::CertificateTable &table)
{
    const char *state = table.state == pe::CertificateState::Absent       ? "absent"
                        : table.state == pe::CertificateState::WellFormed ? "well_formed"
                                                                          : "malformed";
    QJsonObject o {{QStringLiteral("signed"), table.isSigned()},
                   {QStringLiteral("certificate_table"), QLatin1String(state)},
                   {QStringLiteral("force_integrity"), table.forceIntegrity}};
    if (table.state == pe::CertificateState::Malformed)
        o.insert(QStringLiteral("problem"), QString::fromStdString(table.problem));
    return o;
}

} // namespace kvt::cli
