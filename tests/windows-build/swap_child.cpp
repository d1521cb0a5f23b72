// SPDX-License-Identifier: MIT
// A write of an icon into an executable in use that stops for good between the swap's two
// renames, for a test that kills it there:
//   kvt_swap_child EXE ICON
// prints "between the renames" once the old file is aside and the new one not yet in.
#include "apply/icon_apply_p.h"
#include "platform/atomic_replace_p.h"
#include "platform/testing_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    kvt::platform::setSwapRoad(kvt::platform::SwapRoad::PauseBetweenRenames);
    const kvt::apply::IconApplyResult r = kvt::apply::applyIcon(args.at(1), args.at(2));
    std::printf("%s\n", r.written() ? "written" : qPrintable(r.message));
    return 1; // it never gets here when the swap ran
}
