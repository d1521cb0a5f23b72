#include <QtConcurrent>
#include <QtTest>
#include <thread>

class tst_Smoke : public QObject
{
    Q_OBJECT
private slots:
    // Bundled PCRE2 (UTF-16, JIT on x86_64).
    void regularExpression()
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\w+)-(\\d+)$")).match(QStringLiteral("kit-64"));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(2).toInt(), 64);
    }
    // Worker threads (winpthread) through the global thread pool.
    void concurrentRun()
    {
        QFuture<int> f = QtConcurrent::run([] { return 6 * 7; });
        QCOMPARE(f.result(), 42);
    }
    // A thread that is not the main one runs a regular expression and ends:
    // its per-thread JIT stack must be released without touching freed TLS
    // (crashed at thread exit with MinGW's emutls; see patches/0002).  Run
    // under WINEDEBUG=warn+heap, which fills freed memory, to make that certain.
    void regexInEndingThreads()
    {
        int matched = 0;
        std::thread t([&] {
            matched +=
                QRegularExpression(QStringLiteral("a+b")).match(QStringLiteral("xaab")).hasMatch();
        });
        t.join();
        QThread *q = QThread::create([&] {
            matched +=
                QRegularExpression(QStringLiteral("b+c")).match(QStringLiteral("xbbc")).hasMatch();
        });
        q->start();
        QVERIFY(q->wait(10000));
        delete q;
        QCOMPARE(matched, 2);
    }
    // Relocatable build: the plugin folder is found next to Qt6Core.dll,
    // wherever the kit was unpacked.
    void pluginsNextToQtCore()
    {
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        QVERIFY2(QFileInfo::exists(plugins + QStringLiteral("/platforms/qoffscreen.dll")),
                 qPrintable(plugins));
    }
};

QTEST_MAIN(tst_Smoke)
#include "tst_smoke.moc"
