// SPDX-License-Identifier: MIT
// Writes an icon into an executable in a process of its own, for the tests that run the
// write as another user or kill it part-way.
//   kvt_pe_write_driver [--named-temp] [--seed N] EXE
// Exits 0 when the write took effect, 1 with the reason on stderr otherwise.
#include "pe_test_support_p.h"
#include "platform/testing_p.h"

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seed = 0;
    if (!args.isEmpty() && args.first() == QLatin1String("--named-temp")) {
        kvt::platform::setUnnamedTempAllowed(false);
        args.removeFirst();
    }
    if (args.size() >= 2 && args.first() == QLatin1String("--seed")) {
        seed = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fputs("usage: kvt_pe_write_driver [--named-temp] [--seed N] EXE\n", stderr);
        return 2;
    }
    QString err;
    if (!kvt::test::writeIcon(args.first(), kvt::test::iconPayload(kvt::test::makeIco({32}, seed)),
                              &err)) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    return 0;
}
