/* SPDX-License-Identifier: MIT */
/* The test suite's own Windows program for checking executables under Wine.

   restool icon FILE [GROUP]
       loads FILE as a data file, finds RT_GROUP_ICON GROUP (a number or a name; 1 when not
       given), picks its image with
       LookupIconIdFromDirectoryEx and turns it into an icon with CreateIconFromResourceEx;
       prints "icon <id> <bytes> <width>x<height>" and exits 0 when all of that worked.
   restool update FILE TYPE ID LANG DATAFILE [TYPE ID LANG DATAFILE]...
       adds or replaces resources with Windows' own BeginUpdateResourceW /
       UpdateResourceW / EndUpdateResourceW; exits 0 on success.
   Failures print the step and GetLastError() and exit non-zero. */
#include <windows.h>

#include "kvt_started.h"
#include <stdio.h>
#include <stdlib.h>

static int fail(const char *step)
{
    printf("%s failed: error %lu\n", step, (unsigned long)GetLastError());
    return 2;
}

static int icon(const wchar_t *path, const wchar_t *name)
{
    HMODULE mod = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!mod)
        return fail("LoadLibraryExW");
    wchar_t *end = NULL;
    const unsigned long id16 = name ? wcstoul(name, &end, 10) : 1;
    const wchar_t *key = name && (*end || !*name) ? name : MAKEINTRESOURCEW(id16);
    HRSRC group = FindResourceW(mod, key, MAKEINTRESOURCEW(14));
    if (!group)
        return fail("FindResourceW RT_GROUP_ICON");
    HGLOBAL groupData = LoadResource(mod, group);
    BYTE *dir = groupData ? (BYTE *)LockResource(groupData) : NULL;
    if (!dir)
        return fail("LoadResource RT_GROUP_ICON");
    int id = LookupIconIdFromDirectoryEx(dir, TRUE, 0, 0, LR_DEFAULTCOLOR);
    if (!id)
        return fail("LookupIconIdFromDirectoryEx");
    HRSRC image = FindResourceW(mod, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
    if (!image)
        return fail("FindResourceW RT_ICON");
    DWORD size = SizeofResource(mod, image);
    HGLOBAL imageData = LoadResource(mod, image);
    BYTE *bits = imageData ? (BYTE *)LockResource(imageData) : NULL;
    if (!bits || !size)
        return fail("LoadResource RT_ICON");
    HICON h = CreateIconFromResourceEx(bits, size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
    if (!h)
        return fail("CreateIconFromResourceEx");
    ICONINFO info;
    BITMAP bm;
    int w = 0, hgt = 0;
    if (GetIconInfo(h, &info)) {
        HBITMAP b = info.hbmColor ? info.hbmColor : info.hbmMask;
        if (GetObjectW(b, sizeof bm, &bm)) {
            w = bm.bmWidth;
            hgt = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
        }
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
    }
    DestroyIcon(h);
    FreeLibrary(mod);
    printf("icon %d %lu %dx%d\n", id, (unsigned long)size, w, hgt);
    return 0;
}

static BYTE *readFile(const wchar_t *path, DWORD *size)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return NULL;
    DWORD n = GetFileSize(f, NULL), got = 0;
    BYTE *buf = (BYTE *)malloc(n ? n : 1);
    if (buf && !ReadFile(f, buf, n, &got, NULL)) {
        free(buf);
        buf = NULL;
    }
    CloseHandle(f);
    *size = got;
    return buf;
}

static int update(int argc, wchar_t **argv)
{
    if (argc < 7 || (argc - 3) % 4)
        return 1;
    HANDLE h = BeginUpdateResourceW(argv[2], FALSE);
    if (!h)
        return fail("BeginUpdateResourceW");
    for (int i = 3; i + 3 < argc; i += 4) {
        DWORD size = 0;
        BYTE *data = readFile(argv[i + 3], &size);
        if (!data) {
            EndUpdateResourceW(h, TRUE);
            return fail("reading the data file");
        }
        WORD type = (WORD)wcstoul(argv[i], NULL, 10);
        WORD id = (WORD)wcstoul(argv[i + 1], NULL, 10);
        WORD lang = (WORD)wcstoul(argv[i + 2], NULL, 10);
        BOOL ok =
            UpdateResourceW(h, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), lang, data, size);
        free(data);
        if (!ok) {
            EndUpdateResourceW(h, TRUE);
            return fail("UpdateResourceW");
        }
    }
    if (!EndUpdateResourceW(h, FALSE))
        return fail("EndUpdateResourceW");
    printf("updated\n");
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    kvtStarted();
    int rc = 1;
    if (argc >= 3 && !wcscmp(argv[1], L"icon"))
        rc = icon(argv[2], argc >= 4 ? argv[3] : NULL);
    else if (argc >= 3 && !wcscmp(argv[1], L"update"))
        rc = update(argc, argv);
    else
        printf("usage: restool icon FILE [GROUP] | restool update FILE TYPE ID LANG DATAFILE...\n");
    fflush(stdout);
    return rc;
}
