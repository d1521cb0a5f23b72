/* SPDX-License-Identifier: MIT */
/* The test suite's Windows program that keeps a file open, as another program would.

   holdfile none|all FILE
       opens FILE for reading, sharing nothing (none) or read, write and delete (all),
       prints "held", and keeps the handle until its standard input ends. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    DWORD share =
        wcscmp(argv[1], L"all") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE h =
        CreateFileW(argv[2], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        printf("open failed: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char buf[64];
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, NULL) && got)
        ;
    CloseHandle(h);
    return 0;
}
