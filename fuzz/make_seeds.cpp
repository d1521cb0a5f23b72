// SPDX-License-Identifier: MIT
// Writes the built-in sample executables and the crafted inputs that once made the writer
// fail as seed and regression inputs for the fuzzer.
#include "common/sample_executable_p.h"
#include "crafted_pe_p.h"

#include <cstdio>
#include <string>

namespace {
bool save(const std::string &path, const kvt::formats::Bytes &b)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return f && std::fclose(f) == 0 && ok;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 1;
    const std::string dir = argv[1];
    for (bool res : {true, false})
        if (!save(dir + (res ? "/sample.exe" : "/bare.exe"),
                  kvt::pe::buildSampleExecutable(kvt::pe::SampleOptions {res})))
            return 1;
    for (const auto &input : kvt::pe::crafted::regressionInputs())
        if (!save(dir + "/" + input.first, input.second))
            return 1;
    return 0;
}
