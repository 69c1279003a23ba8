// Makes the impulse files shipped in the bundle from their settings:
//
//   GenerateImpulses SETTINGS.txt OUTPUT.wav [SETTINGS.txt OUTPUT.wav ...]
//
// or build the target vorn_impulse_files, which rewrites both committed files
// (plugins/effects/impulses/reverb and CabIR). The files are committed; the
// test vorn_impulse_generator_tests regenerates them and compares.
#include <cstdio>
#include <exception>

#include "plugins/effects/impulses/ImpulseGenerator.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0)
    {
        std::fprintf(stderr, "usage: %s SETTINGS OUTPUT [SETTINGS OUTPUT ...]\n", argv[0]);
        return 2;
    }
    try
    {
        for (int i = 1; i + 1 < argc; i += 2)
        {
            using namespace vorn::impulses;
            WriteImpulse(GenerateImpulse(ReadImpulseSettings(argv[i])), argv[i + 1]);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
