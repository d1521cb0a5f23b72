/* SPDX-License-Identifier: MIT */
/* The test suite's Windows program that keeps a file open, as another program would.

   holdfile none|read|loader|all|data FILE
       opens FILE for reading, sharing nothing (none), reading only (read), reading and
       deleting (loader, as the loader opens a program) or read, write and delete (all);
       or maps it as Explorer reads an icon (data: LoadLibraryExW as a data file). Prints
       "held", and keeps it until its standard input ends. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    HMODULE mapped = NULL;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (wcscmp(argv[1], L"data") == 0) {
        mapped = LoadLibraryExW(argv[2], NULL, LOAD_LIBRARY_AS_DATAFILE);
        if (!mapped) {
            printf("load failed: error %lu\n", (unsigned long)GetLastError());
            return 1;
        }
    } else {
        DWORD share = 0;
        if (wcscmp(argv[1], L"all") == 0)
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        else if (wcscmp(argv[1], L"loader") == 0)
            share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        else if (wcscmp(argv[1], L"read") == 0)
            share = FILE_SHARE_READ;
        h = CreateFileW(argv[2], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        NULL);
        if (h == INVALID_HANDLE_VALUE) {
            printf("open failed: error %lu\n", (unsigned long)GetLastError());
            return 1;
        }
    }
    printf("held\n");
    fflush(stdout);
    char buf[64];
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, NULL) && got)
        ;
    if (mapped)
        FreeLibrary(mapped);
    else
        CloseHandle(h);
    return 0;
}
