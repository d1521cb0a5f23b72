/* SPDX-License-Identifier: MIT */
/* The test suite's Windows program for reading edited resources back under Wine.

   verquery version FILE KEY...
       GetFileVersionInfoW + VerQueryValueW: prints "file A.B.C.D", "product A.B.C.D",
       one "translation LLLLCCCC" per pair (or "translation none", and 040904B0 is
       queried), then "LLLLCCCC KEY=VALUE" for every pair and key
       that has a value.
   verquery strings FILE ID...
       LoadStringW from FILE loaded as a data file: "ID=TEXT" for each id that has text.
   verquery manifest FILE ID
       FindResourceW(ID, RT_MANIFEST): the manifest's bytes.
   Output is UTF-8. Failures print the step and GetLastError() and exit non-zero. */
#include <windows.h>

#include "kvt_started.h"
#include <stdio.h>
#include <stdlib.h>

static int fail(const char *step)
{
    printf("%s failed: error %lu\n", step, (unsigned long)GetLastError());
    return 2;
}

static void putUtf8(const wchar_t *s, int n)
{
    char buf[8192];
    int len = WideCharToMultiByte(CP_UTF8, 0, s, n, buf, sizeof buf, NULL, NULL);
    fwrite(buf, 1, (size_t)len, stdout);
}

static int version(const wchar_t *path, int nkeys, wchar_t **keys)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size)
        return fail("GetFileVersionInfoSizeW");
    void *data = malloc(size);
    if (!GetFileVersionInfoW(path, 0, size, data))
        return fail("GetFileVersionInfoW");
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT len = 0;
    if (!VerQueryValueW(data, L"\\", (void **)&fixed, &len) || len < sizeof *fixed)
        return fail("VerQueryValueW \\");
    printf("file %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
           (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
           (unsigned)LOWORD(fixed->dwFileVersionLS));
    printf("product %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwProductVersionMS),
           (unsigned)LOWORD(fixed->dwProductVersionMS), (unsigned)HIWORD(fixed->dwProductVersionLS),
           (unsigned)LOWORD(fixed->dwProductVersionLS));
    WORD *pairs = NULL;
    static WORD usEnglishUnicode[2] = {0x0409, 1200};
    if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void **)&pairs, &len)) {
        /* No Translation var: look where programs usually look. */
        printf("translation none\n");
        pairs = usEnglishUnicode;
        len = sizeof usEnglishUnicode;
    } else {
        for (UINT i = 0; i + 1 < len / 2; i += 2)
            printf("translation %04X%04X\n", pairs[i], pairs[i + 1]);
    }
    for (UINT i = 0; i + 1 < len / 2; i += 2) {
        for (int k = 0; k < nkeys; ++k) {
            wchar_t query[256];
            wchar_t *value = NULL;
            UINT n = 0;
            swprintf(query, 256, L"\\StringFileInfo\\%04X%04X\\%ls", pairs[i], pairs[i + 1],
                     keys[k]);
            if (!VerQueryValueW(data, query, (void **)&value, &n))
                continue;
            printf("%04X%04X ", pairs[i], pairs[i + 1]);
            putUtf8(keys[k], (int)wcslen(keys[k]));
            printf("=");
            if (n && value[n - 1] == 0)
                --n;
            putUtf8(value, (int)n);
            printf("\n");
        }
    }
    free(data);
    return 0;
}

static int strings(const wchar_t *path, int nids, wchar_t **ids)
{
    HMODULE mod = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!mod)
        return fail("LoadLibraryExW");
    for (int k = 0; k < nids; ++k) {
        UINT id = (UINT)wcstoul(ids[k], NULL, 10);
        const wchar_t *text = NULL;
        int n = LoadStringW(mod, id, (wchar_t *)&text, 0);
        if (n <= 0)
            continue;
        printf("%u=", id);
        putUtf8(text, n);
        printf("\n");
    }
    return 0;
}

static int manifest(const wchar_t *path, const wchar_t *id)
{
    HMODULE mod = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!mod)
        return fail("LoadLibraryExW");
    HRSRC r = FindResourceW(mod, MAKEINTRESOURCEW(wcstoul(id, NULL, 10)), MAKEINTRESOURCEW(24));
    if (!r)
        return fail("FindResourceW RT_MANIFEST");
    DWORD size = SizeofResource(mod, r);
    HGLOBAL h = LoadResource(mod, r);
    const void *bytes = h ? LockResource(h) : NULL;
    if (!bytes)
        return fail("LoadResource RT_MANIFEST");
    fwrite(bytes, 1, size, stdout);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    kvtStarted();
    if (argc >= 3 && !wcscmp(argv[1], L"version"))
        return version(argv[2], argc - 3, argv + 3);
    if (argc >= 3 && !wcscmp(argv[1], L"strings"))
        return strings(argv[2], argc - 3, argv + 3);
    if (argc == 4 && !wcscmp(argv[1], L"manifest"))
        return manifest(argv[2], argv[3]);
    printf("usage: verquery version|strings|manifest FILE ...\n");
    return 1;
}
