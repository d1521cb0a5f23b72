// SPDX-License-Identifier: MIT
// The test suite's own view of shell links through the Windows shell-link object, run
// under Wine:
//   lnktool read LNK               prints target=, icon=, index=, workdir= lines (UTF-8)
//   lnktool create LNK TARGET [ICON]   SetPath (and SetIconLocation index 0), Save
//   lnktool seticon LNK ICON           Load read-write, SetIconLocation index 0, Save
// An argument "@<hex>" is the hexadecimal UTF-8 of the real one, so that non-ASCII paths
// survive the trip from the host. Exit code 0 on success; 1 and a message on stderr if not.
#define COBJMACROS
#define WIN32_LEAN_AND_MEAN
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include "kvt_started.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define BUF 4096

static int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Returns a heap copy of the argument, hex-decoded when it starts with '@'.
static wchar_t *argument(const wchar_t *arg)
{
    if (arg[0] != L'@')
        return _wcsdup(arg);
    size_t n = wcslen(arg + 1) / 2;
    char *utf8 = calloc(n + 1, 1);
    for (size_t i = 0; i < n; ++i) {
        int hi = hexValue(arg[1 + 2 * i]), lo = hexValue(arg[2 + 2 * i]);
        if (hi < 0 || lo < 0) {
            free(utf8);
            return NULL;
        }
        utf8[i] = (char)(hi * 16 + lo);
    }
    int wn = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    wchar_t *w = calloc((size_t)wn + 1, sizeof(wchar_t));
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, wn);
    free(utf8);
    return w;
}

static void printLine(const char *key, const wchar_t *value)
{
    char out[BUF * 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, out, (int)sizeof out, NULL, NULL);
    if (n <= 0)
        n = 1, out[0] = 0;
    DWORD written;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(h, key, (DWORD)strlen(key), &written, NULL);
    WriteFile(h, "=", 1, &written, NULL);
    WriteFile(h, out, (DWORD)(n - 1), &written, NULL);
    WriteFile(h, "\n", 1, &written, NULL);
}

static int failed(const char *what, HRESULT hr)
{
    fprintf(stderr, "lnktool: %s failed (0x%08lx)\n", what, (unsigned long)hr);
    return 1;
}

/* Sets the icon location (index 0) from a hex argument, when given, then saves. */
static int setIconAndSave(IShellLinkW *link, IPersistFile *file, const wchar_t *path,
                          const wchar_t *iconArg)
{
    HRESULT hr;
    if (iconArg) {
        wchar_t *icon = argument(iconArg);
        hr = icon ? IShellLinkW_SetIconLocation(link, icon, 0) : E_INVALIDARG;
        free(icon);
        if (FAILED(hr))
            return failed("SetIconLocation", hr);
    }
    hr = IPersistFile_Save(file, path, TRUE);
    return FAILED(hr) ? failed("Save", hr) : 0;
}

static int run(int argc, wchar_t **argv, IShellLinkW *link, IPersistFile *file)
{
    const wchar_t *cmd = argv[1];
    wchar_t *path = argument(argv[2]);
    HRESULT hr;
    int rc = 0;
    if (!path)
        return failed("argument", E_INVALIDARG);

    if (wcscmp(cmd, L"read") == 0) {
        wchar_t buf[BUF];
        int index = -1;
        hr = IPersistFile_Load(file, path, STGM_READ);
        if (FAILED(hr)) {
            rc = failed("Load", hr);
            goto done;
        }
        buf[0] = 0;
        hr = IShellLinkW_GetPath(link, buf, BUF, NULL, SLGP_RAWPATH);
        printLine("target", SUCCEEDED(hr) ? buf : L"");
        buf[0] = 0;
        hr = IShellLinkW_GetIconLocation(link, buf, BUF, &index);
        printLine("icon", SUCCEEDED(hr) ? buf : L"");
        wchar_t num[32];
        swprintf(num, 32, L"%d", index);
        printLine("index", num);
        buf[0] = 0;
        hr = IShellLinkW_GetWorkingDirectory(link, buf, BUF);
        printLine("workdir", SUCCEEDED(hr) ? buf : L"");
    } else if (wcscmp(cmd, L"create") == 0 && argc >= 4) {
        wchar_t *target = argument(argv[3]);
        hr = target ? IShellLinkW_SetPath(link, target) : E_INVALIDARG;
        free(target);
        if (FAILED(hr)) {
            rc = failed("SetPath", hr);
            goto done;
        }
        rc = setIconAndSave(link, file, path, argc >= 5 ? argv[4] : NULL);
    } else if (wcscmp(cmd, L"seticon") == 0 && argc >= 4) {
        hr = IPersistFile_Load(file, path, STGM_READWRITE);
        if (FAILED(hr)) {
            rc = failed("Load", hr);
            goto done;
        }
        rc = setIconAndSave(link, file, path, argv[3]);
    } else {
        fprintf(stderr, "usage: lnktool read LNK | create LNK TARGET [ICON] | seticon LNK ICON\n");
        rc = 2;
    }
done:
    free(path);
    return rc;
}

int wmain(int argc, wchar_t **argv)
{
    kvtStarted();
    IShellLinkW *link = NULL;
    IPersistFile *file = NULL;
    int rc;
    if (argc < 3) {
        fprintf(stderr, "usage: lnktool read LNK | create LNK TARGET [ICON] | seticon LNK ICON\n");
        return 2;
    }
    HRESULT hr = CoInitialize(NULL);
    if (FAILED(hr))
        return failed("CoInitialize", hr);
    hr = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                          (void **)&link);
    if (FAILED(hr)) {
        CoUninitialize();
        return failed("CoCreateInstance", hr);
    }
    hr = IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void **)&file);
    if (FAILED(hr)) {
        IShellLinkW_Release(link);
        CoUninitialize();
        return failed("QueryInterface", hr);
    }
    rc = run(argc, argv, link, file);
    IPersistFile_Release(file);
    IShellLinkW_Release(link);
    CoUninitialize();
    return rc;
}
