/* SPDX-License-Identifier: MIT */
/* The first line of every run of the suite's Windows programs: the test that runs one
   under Wine tells from it that the program started, apart from what it then reports. */
#pragma once

#include <windows.h>

static void kvtStarted(void)
{
    static const char line[] = "kvt-started\n";
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &put, NULL);
}
