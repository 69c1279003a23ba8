// Makes the LSTM amplifier's bundled tones from their description: the model
// files, models/tones/model.index and the tone selector's choices. Run it by
// building the target vorn_ml_tones, or by hand:
//
//   LstmToneGenerator plugins/neural/ml/tones/tones.txt plugins/neural/ml/tones
//
// The results are committed; the bundle copies the folder as it is.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "plugins/neural/ml/tools/LstmTones.h"

namespace {

bool Write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (out.flush())
        return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s TONES.txt OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    try
    {
        const std::filesystem::path folder(argv[2]);
        const auto tones = vorn::tools::ReadToneDesigns(argv[1]);
        bool ok = true;
        for (const auto& tone : tones)
            ok = Write(folder / "models" / tone.file, vorn::tools::ToneFileText(tone)) && ok;
        ok = Write(folder / "models" / "model.index", vorn::tools::ToneIndexText(tones)) && ok;
        ok = Write(folder / "VornMlTones.inc",
                   vorn::tools::ToneNamesInclude(tones, std::filesystem::path(argv[1]).filename().string())) &&
             ok;
        return ok ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
