/* SPDX-License-Identifier: MIT */
/* The test suite's Windows program for the icon the shell shows for a file.

   iconquery FILE SIZE...
       "large WxH RRGGBBAA" and "small WxH RRGGBBAA" from ExtractIconExW(FILE, 0, ...), as
       Explorer takes them, each asked for alone (Wine's call for both at once makes the
       small one from the large image), then "SIZE WxH RRGGBBAA" from PrivateExtractIconsW(FILE, 0,
   SIZE, SIZE, ...) for each SIZE. The colour is the pixel at the icon's centre. Failures print the
   step and GetLastError() and exit non-zero. */
#include <windows.h>

#include "kvt_started.h"
#include <stdio.h>
#include <stdlib.h>

static int fail(const char *step)
{
    printf("%s failed: error %lu\n", step, (unsigned long)GetLastError());
    return 2;
}

/* Prints "WxH RRGGBBAA" for the icon's colour bitmap; 0 on success. */
static int describe(const char *label, HICON icon)
{
    ICONINFO info;
    BITMAP bm;
    if (!GetIconInfo(icon, &info))
        return fail("GetIconInfo");
    if (!info.hbmColor || !GetObjectW(info.hbmColor, sizeof bm, &bm))
        return fail("GetObjectW colour bitmap");
    const int w = bm.bmWidth, h = bm.bmHeight;
    BITMAPINFO bi;
    ZeroMemory(&bi, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h; /* top-down */
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    DWORD *pixels = (DWORD *)malloc((size_t)w * (size_t)h * 4);
    HDC dc = GetDC(NULL);
    const int lines = GetDIBits(dc, info.hbmColor, 0, (UINT)h, pixels, &bi, DIB_RGB_COLORS);
    ReleaseDC(NULL, dc);
    if (lines != h)
        return fail("GetDIBits");
    const DWORD c = pixels[(h / 2) * w + w / 2];
    printf("%s %dx%d %02X%02X%02X%02X\n", label, w, h, (unsigned)(c >> 16 & 0xff),
           (unsigned)(c >> 8 & 0xff), (unsigned)(c & 0xff), (unsigned)(c >> 24 & 0xff));
    free(pixels);
    DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    kvtStarted();
    if (argc < 2) {
        printf("usage: iconquery FILE SIZE...\n");
        return 1;
    }
    HICON large = NULL, small = NULL;
    if (ExtractIconExW(argv[1], 0, &large, NULL, 1) == 0 || !large)
        return fail("ExtractIconExW large");
    if (ExtractIconExW(argv[1], 0, NULL, &small, 1) == 0 || !small)
        return fail("ExtractIconExW small");
    int rc = describe("large", large);
    if (!rc)
        rc = describe("small", small);
    DestroyIcon(large);
    DestroyIcon(small);
    for (int i = 2; !rc && i < argc; ++i) {
        const int size = (int)wcstol(argv[i], NULL, 10);
        HICON icon = NULL;
        UINT id = 0;
        if (PrivateExtractIconsW(argv[1], 0, size, size, &icon, &id, 1, 0) != 1 || !icon)
            return fail("PrivateExtractIconsW");
        char label[16];
        snprintf(label, sizeof label, "%d", size);
        rc = describe(label, icon);
        DestroyIcon(icon);
    }
    return rc;
}
