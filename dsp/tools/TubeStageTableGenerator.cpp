// Makes dsp/TubeStageTable.inc, the constants of the tube-stage table:
// reads the curve's samples, draws the smooth curve through them and runs
// the library's Chebyshev generator over it (min -10, max 10, 512 segments,
// order 5). Run it by building the target vorn_dsp_tube_table, or by hand:
//
//   TubeStageTableGenerator dsp/tools/tube_stage_samples.txt dsp/TubeStageTable.inc
//
// The result is committed; the library only copies the constants at load.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "dsp/tools/TubeStageCurve.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s SAMPLES OUTPUT\n", argv[0]);
        return 2;
    }
    try
    {
        const vorn::tools::TubeStageCurve curve(vorn::tools::ReadTubeStageSamples(argv[1]));
        const std::string text = vorn::tools::FormatTubeStageTable(vorn::tools::GenerateTubeStageRecords(curve),
                                                                   std::filesystem::path(argv[1]).filename().string());
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
        {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
