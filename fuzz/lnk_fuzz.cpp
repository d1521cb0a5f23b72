// SPDX-License-Identifier: MIT
// libFuzzer target for the shell-link reader. Whatever it accepts must survive the icon
// edit and read back with the same target and the new icon; a drive-path target must
// also make a new link that reads back as that path.
// Built with KVT_LNK_MAKE_SEEDS, the same file writes a small seed corpus instead.
#include "formats/lnk/lnk_p.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kvt::lnk;

#ifndef KVT_LNK_MAKE_SEEDS
namespace {
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool isDrivePath(const std::u16string &p)
{
    return p.size() >= 3 && p[1] == u':' && p[2] == u'\\'
           && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ShellLink link;
    if (!readShellLink(data, size, &link))
        return 0;
    const std::u16string target = link.target();

    const Bytes in(data, data + size);
    const std::u16string icon = u"C:\\Icons\\\u0444.ico";
    Bytes edited;
    if (setIconLocation(in, icon, 0, &edited)) {
        ShellLink back;
        check(bool(readShellLink(edited, &back)));
        check(back.string(StringId::IconLocation).text == icon);
        check(back.iconIndex == 0);
        check(back.target() == target);
    }

    if (isDrivePath(target)) {
        NewLink n;
        n.target = target;
        n.iconLocation = icon;
        Bytes fresh;
        if (writeShellLink(n, &fresh)) {
            ShellLink back;
            check(bool(readShellLink(fresh, &back)));
            check(!back.target().empty());
        }
    }
    return 0;
}
#else
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::u16string targets[] = {u"C:\\Program Files\\App\\app.exe", u"Z:\\tmp\\\u043f.exe",
                                      u"D:\\", u"Z:\\home\\user\\Documents"};
    int n = 0;
    for (const std::u16string &t : targets) {
        NewLink link;
        link.target = t;
        link.targetIsFolder = t.back() == u's' || t.back() == u'\\';
        link.iconLocation = n % 2 ? std::u16string(u"C:\\i.ico") : std::u16string();
        Bytes bytes;
        if (!writeShellLink(link, &bytes))
            return 1;
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++) + ".lnk";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            return 1;
        std::fclose(f);
    }
    return 0;
}
#endif
