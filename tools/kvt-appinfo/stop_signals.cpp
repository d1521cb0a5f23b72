// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM during a change: held back, and the run ends at the next safe point.
#include "cli_p.h"
#include "os_p.h"

#include <csignal>

namespace kvt::cli {

namespace {
volatile std::sig_atomic_t g_stopSignal = 0;
bool g_stopReported = false;

extern "C" void onStopSignal(int sig)
{
    if (!g_stopSignal)
        g_stopSignal = sig;
}
} // namespace

void holdBackStopSignals()
{
    catchStopSignals(onStopSignal);
}

int stopSignal()
{
    return g_stopSignal;
}

bool stopWasReported()
{
    return g_stopReported;
}

void setStopReported()
{
    g_stopReported = true;
}

QString signalName(int sig)
{
    if (sig == SIGINT)
        return QStringLiteral("SIGINT");
    if (sig == SIGTERM)
        return QStringLiteral("SIGTERM");
    return QStringLiteral("signal %1").arg(sig);
}

} // namespace kvt::cli
