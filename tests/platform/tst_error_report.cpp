// SPDX-License-Identifier: MIT
// The file-error report: a modal box with the text and OK under a widget application on
// its thread, standard error elsewhere.
#include "platform/error_report_p.h"
#include "platform/status_p.h"
#include "platform/testing_p.h"
#include "test_support_p.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

class ErrorReportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsAModalBoxWithOk();
    void showsOneLine_data();
    void showsOneLine();
    void everyCodeHasItsOwnLine();
    void theSentenceSaysTheReason_data();
    void theSentenceSaysTheReason();
    void reportsAStatusAsItsText();
};

void ErrorReportTest::showsAModalBoxWithOk()
{
    QString shownText;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Polls until the box is up: how long that takes depends on the machine.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        shownText = box->text();
        buttons = box->standardButtons();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(20);
    kvt::platform::reportFileError(QStringLiteral("/tmp/x.ico was not found."));
    QCOMPARE(shownText, QStringLiteral("/tmp/x.ico was not found."));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(icon, QMessageBox::Critical);
}

void ErrorReportTest::showsOneLine_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("C:\\a b\\x.ico was not found.")
                           << QStringLiteral("C:\\a b\\x.ico was not found.");
    QTest::newRow("line feed") << QStringLiteral("/tmp/a\nb.ico was not found.")
                               << QStringLiteral("/tmp/a\\nb.ico was not found.");
    // A clause is made a sentence: one final full stop.
    QTest::newRow("clause") << QStringLiteral("/tmp/x.ico was not found")
                            << QStringLiteral("/tmp/x.ico was not found.");
    QTest::newRow("carriage return and tab")
        << QStringLiteral("a\r\tb") << QStringLiteral("a\\r\\tb.");
    QTest::newRow("other control characters") << QString::fromUtf16(u"a\x01\x1b\x7f\x85"
                                                                    u"b")
                                              << QStringLiteral("a\\x01\\x1b\\x7f\\x85b.");
    QTest::newRow("unicode line separator")
        << QString::fromUtf16(u"a\u2028b") << QStringLiteral("a\\u2028b.");
    QTest::newRow("non-ascii kept") << QString::fromUtf16(u"\u041c\u043e\u0451.ico")
                                    << QString::fromUtf16(u"\u041c\u043e\u0451.ico.");
}

void ErrorReportTest::showsOneLine()
{
    QFETCH(QString, description);
    QFETCH(QString, shown);
    QStringList seen;
    const auto old = kvt::platform::setErrorSink([&seen](const QString &t) { seen << t; });
    kvt::platform::reportFileError(description);
    kvt::platform::setErrorSink(old);
    QCOMPARE(seen, QStringList {shown});
}

void ErrorReportTest::everyCodeHasItsOwnLine()
{
    using kvt::platform::Error;
    using kvt::platform::Status;
    const QString path = QStringLiteral("/tmp/a\nb.ico");
    const QString shown = QDir::toNativeSeparators(QStringLiteral("/tmp/a\\nb.ico"));
    QVERIFY(Status::okay().text().isEmpty());
    QSet<QString> seen;
    for (int c = int(Error::None) + 1; c <= int(Error::ShellLinkUnavailable); ++c) {
        // The system's detail may be a sentence; the status's text is a clause with it.
        const Status st = Status::failure(Error(c), path, QStringLiteral("why\nso."));
        const QString text = st.text();
        QVERIFY(!st);
        QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
        QVERIFY2(!text.endsWith(QLatin1Char('.')), qPrintable(text));
        // Reported, it is one line, escaped, and one sentence.
        QStringList line;
        const auto old = kvt::platform::setErrorSink([&line](const QString &t) { line << t; });
        kvt::platform::reportFileError(st);
        kvt::platform::setErrorSink(old);
        QCOMPARE(line.size(), 1);
        QVERIFY2(line.first().contains(shown), qPrintable(line.first()));
        QVERIFY2(!line.first().contains(QLatin1Char('\n')), qPrintable(line.first()));
        QVERIFY2(line.first().endsWith(QLatin1Char('.'))
                     && !line.first().endsWith(QLatin1String("..")),
                 qPrintable(line.first()));
        // A sentence that is the fallback or another code's would hide which failure it was.
        const QString bare = Status::failure(Error(c), path).text();
        QVERIFY2(!seen.contains(bare), qPrintable(bare));
        seen.insert(bare);
    }
}

void ErrorReportTest::theSentenceSaysTheReason_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("detail");
    QTest::newRow("a path") << QStringLiteral("/tmp/x.ico") << QString();
    QTest::newRow("a path and the system's words")
        << QStringLiteral("/tmp/x.ico") << QStringLiteral("The device is not ready.");
}

// What the resource update says after "cannot be updated: " is what the sentence about the
// file says, with "it" for the file: one fact, one wording, for every code.
void ErrorReportTest::theSentenceSaysTheReason()
{
    using kvt::platform::Error;
    using kvt::platform::Status;
    QFETCH(QString, path);
    QFETCH(QString, detail);
    const QString shown = QDir::toNativeSeparators(path);
    for (int c = int(Error::None) + 1; c <= int(Error::ShellLinkUnavailable); ++c) {
        const Status st = Status::failure(Error(c), path, detail);
        const QString reason = st.reason();
        QVERIFY2(!reason.isEmpty() && !reason.endsWith(QLatin1Char('.')), qPrintable(reason));
        const QString told = reason.startsWith(QLatin1String("it ")) && !path.isEmpty()
                                 ? shown + reason.mid(2)
                                 : reason;
        QVERIFY2(st.text().contains(told, Qt::CaseInsensitive),
                 qPrintable(st.text() + QLatin1String(" / ") + reason));
    }
}

void ErrorReportTest::reportsAStatusAsItsText()
{
    using kvt::platform::Error;
    using kvt::platform::Status;
    const Status st = Status::failure(Error::InUse, QStringLiteral("/tmp/x\r.ico"));
    QStringList seen;
    const auto old = kvt::platform::setErrorSink([&seen](const QString &t) { seen << t; });
    kvt::platform::reportFileError(st);
    kvt::platform::setErrorSink(old);
    QCOMPARE(seen, QStringList {kvt::platform::escapeControls(st.text()) + QLatin1Char('.')});
    QVERIFY(!seen.first().contains(QLatin1Char('\r')));
}

QTEST_MAIN(ErrorReportTest)
#include "tst_error_report.moc"
