// The process's threads as the kernel lists them (/proc/self/task): name,
// scheduling policy and real-time priority of each, for the engine's thread
// tests.
#pragma once

#include <dirent.h>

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

}  // namespace vorn::test
