// The input stage's user-interface state, written when an interface's code
// asks the plug-in class for it: one patch:Set of two floats, the largest
// output magnitude since construction and the gate's state number.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "framework/Uris.h"
#include "plugins/amp/InputStage.h"
#include "testsupport/UridMapFeature.h"

namespace vorn::amp::test {
namespace {

using input_stage_ports::kPorts;

struct Rig
{
    explicit Rig(vorn::test::UridMapFeature& urids) : plugin(48000, "/tmp", urids.Features())
    {
        controls.resize(std::size(kPorts));
        for (std::uint32_t i = 0; i < std::size(kPorts); ++i)
        {
            const portgen::Port& port = kPorts[i];
            if (port.type == portgen::PortType::Control)
            {
                controls[i] = port.defaultValue;
                plugin.ConnectPort(i, &controls[i]);
            }
            else if (port.type == portgen::PortType::Audio)
                plugin.ConnectPort(i, port.direction == portgen::Direction::Input ? in.data() : out.data());
            else if (port.direction == portgen::Direction::Input)
                plugin.ConnectPort(i, &control);
            else
                plugin.ConnectPort(i, notify.data());
        }
    }

    // One block of a 440 Hz sine of peak `peak`, then, within the same block's
    // notify sequence, the state.
    void RunAndWriteState(float peak)
    {
        control.atom = {sizeof(LV2_Atom_Sequence_Body), 0};
        control.body = {0, 0};
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
        sequence->atom.size = static_cast<std::uint32_t>(notify.size() * sizeof(std::uint64_t));
        for (std::size_t n = 0; n < in.size(); ++n)
            in[n] = peak * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / 48000.0));
        plugin.Run(static_cast<std::uint32_t>(in.size()));
        ASSERT_TRUE(plugin.WriteUiState());
    }

    vorn::InputStage plugin;
    std::vector<float> controls;
    std::vector<float> in = std::vector<float>(256), out = std::vector<float>(256);
    LV2_Atom_Sequence control{};
    std::vector<std::uint64_t> notify = std::vector<std::uint64_t>(512);
};

// The values of every patch:Set of `property` in the notify sequence.
std::vector<std::vector<float>> StatesSent(Rig& rig, vorn::test::UridMapFeature& urids, const char* property)
{
    const LV2_URID set = urids.Urid(LV2_PATCH__Set), key = urids.Urid(LV2_PATCH__property),
                   value = urids.Urid(LV2_PATCH__value), wanted = urids.Urid(property);
    std::vector<std::vector<float>> states;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(rig.notify.data());
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != set)
            continue;
        const LV2_Atom* p = nullptr;
        const LV2_Atom* v = nullptr;
        lv2_atom_object_get(object, key, &p, value, &v, 0);
        if (!p || !v || reinterpret_cast<const LV2_Atom_URID*>(p)->body != wanted)
            continue;
        const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(v);
        const auto* first = reinterpret_cast<const float*>(vector + 1);
        const std::size_t count = (vector->atom.size - sizeof(LV2_Atom_Vector_Body)) / sizeof(float);
        states.emplace_back(first, first + count);
    }
    return states;
}

TEST(InputStageUiState, TheStateIsTheLargestOutputSinceConstructionAndTheGateState)
{
    vorn::test::UridMapFeature urids;
    Rig rig(urids);
    rig.plugin.Activate();
    rig.RunAndWriteState(0.5f);
    float largest = 0.0f;
    for (const float y : rig.out)
        largest = std::fmax(largest, std::fabs(y));
    ASSERT_GT(largest, 0.4f);
    // The gate at its lowest threshold is off: state number 0.
    EXPECT_EQ(StatesSent(rig, urids, uris::kInputStageUiState), (std::vector<std::vector<float>>{{largest, 0.0f}}));
    // A quieter block leaves the largest value where it was.
    rig.RunAndWriteState(0.1f);
    EXPECT_EQ(StatesSent(rig, urids, uris::kInputStageUiState), (std::vector<std::vector<float>>{{largest, 0.0f}}));
}

}  // namespace
}  // namespace vorn::amp::test
