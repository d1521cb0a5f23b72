// SPDX-License-Identifier: MIT
// The floor for a command-line run: a bare QCoreApplication that reads the file it is given
// and prints its size, as `kvt-appinfo version FILE` reads one.
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QFile f(args.value(1));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    std::printf("%lld\n", static_cast<long long>(f.readAll().size()));
    return 0;
}
