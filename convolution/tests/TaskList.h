// The process's threads as the kernel lists them (/proc/self/task): name,
// scheduling policy and real-time priority of each, for the engine's thread
// tests.
#pragma once

#include <chrono>
#include <dirent.h>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorn::test {

struct Task
{
    std::string name;
    int policy = -1;
    int rtPriority = -1;
};

inline std::vector<Task> Tasks()
{
    std::vector<Task> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return tasks;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        Task task;
        std::getline(std::ifstream(base + "/comm"), task.name);
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        // Fields after the name in parentheses: 3 state ... 40 rt_priority, 41 policy.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos)
        {
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            for (int number = 3; fields >> field; ++number)
            {
                if (number == 40)
                    task.rtPriority = std::stoi(field);
                if (number == 41)
                    task.policy = std::stoi(field);
            }
        }
        tasks.push_back(task);
    }
    closedir(dir);
    return tasks;
}

inline size_t TaskCount()
{
    return Tasks().size();
}

// The count once it has held still for 20 ms, so threads joined by an earlier
// test are gone before a test takes its starting count.
inline size_t SettledTaskCount()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t count = TaskCount();
    auto stillSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - stillSince < std::chrono::milliseconds(20) &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t now = TaskCount();
        if (now != count)
        {
            count = now;
            stillSince = std::chrono::steady_clock::now();
        }
    }
    return count;
}

// A joined thread can still be listed for a moment: the join returns when the
// thread clears its id, a little before the kernel drops its task entry.
inline size_t TaskCountOnceSettledAt(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t count = TaskCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = TaskCount();
    }
    return count;
}

}  // namespace vorn::test
