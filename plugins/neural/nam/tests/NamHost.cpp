/*
 * Prepares plug-in instances for the tests and watches their model threads from outside. A test
 * creates an instance from the options, sets the neutral controls, then loads a model, which
 * returns once the worker has settled. Waiting for the model threads relies on polling Linux's
 * /proc, since the threads are recognised only by name. Nothing is kept here between calls.
 */
#include "plugins/neural/nam/tests/NamHost.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "framework/Uris.h"
#include "plugins/neural/nam/NamBackgroundProcessor.h"

namespace vorn::test {

host::InstanceOptions NamOptions(std::uint32_t maxBlock)
{
    host::InstanceOptions o;
    o.sampleRate = 48000;
    o.maxBlock = maxBlock;
    o.nominalBlock = -1;
    o.worker = host::WorkerMode::Threaded;
    return o;
}

// Controls not set here, such as model_size, keep their values, so a test that depends on them
// sets them itself.
void SetNeutral(host::PluginInstance& p)
{
    p.SetControl("gate_threshold", -120.0f);
    p.SetControl("tone_stack", 3.0f);
    p.SetControl("input_gain", 0.0f);
    p.SetControl("output_gain", 0.0f);
    p.SetControl("calibrate_input", 0.0f);
    p.SetControl("output_mode", 0.0f);
}

void LoadModel(host::PluginInstance& p, const std::string& path)
{
    p.PatchSet(uris::kNamModelFile, host::PatchValue::Path(path));
    // An empty block delivers the message without advancing the audio.
    p.Run(0);
    Settle(p);
}

std::vector<std::vector<double>> MetadataSent(const host::PluginInstance& p)
{
    std::vector<std::vector<double>> sent;
    for (const host::Notification& n : NotificationsOf(p, uris::kNamModelMetadata))
        sent.push_back(n.numbers);
    return sent;
}

namespace {

// Whether every thread of the process named `name` is asleep waiting to be
// woken: the state letter in /proc/self/task/<id>/stat (after the name in
// parentheses) is S, and the kernel function it waits in (wchan) is a futex
// wait - not the short sleeps between its looks for input.
bool ThreadsAsleep(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    // Stays true when no thread has the name, so waiting without a model thread returns at once.
    bool asleep = true;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name)
            continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        // The name may itself contain parentheses, so the last one is sought: in "7 (x) S" it is
        // at index 4 and the state at 6.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
            asleep = false;
        std::string wchan;
        std::getline(std::ifstream(task + "/wchan"), wchan);
        if (wchan.find("futex") == std::string::npos)
            asleep = false;
    }
    closedir(tasks);
    return asleep;
}

}  // namespace

bool AwaitModelThreads()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ThreadsAsleep(nam_impl::NamBackgroundProcessor::kThreadName))
    {
        // Checked only after a failed look, so threads found asleep late still count as success.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

std::vector<float> Guitar(std::size_t frames)
{
    return PluckedNote(82.41, 48000.0, frames, 0.5f);
}

}  // namespace vorn::test
