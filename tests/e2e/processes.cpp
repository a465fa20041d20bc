/*
 * Finds processes through the /proc tree. descendants takes one snapshot of every live process's
 * parent and name, then keeps the named ones whose chain of parents reaches root; webProcesses and
 * killWebProcesses build on it. statusKb and running each read one process's own file and share no
 * state.
 */
#include "processes.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace e2e {

std::vector<pid_t> descendants(const char* name, pid_t root) {
    struct Process {
        pid_t parent = 0;
        bool named = false;
    };
    std::map<pid_t, Process> all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        // "pid (name) state ppid ...": the name may hold blanks, so it is read up to its last ')'.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // The state and then the parent id follow the name. Zombies are left out, so an ended but
        // unreaped process is never reported.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') continue;
        all[std::atoi(line.c_str())] = {parent, line.compare(open + 1, close - open - 1, name) == 0};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, p] : all) {
        if (!p.named) continue;
        // The walk starts at the parent, so root itself is never returned. It stops at init (id 1)
        // or at a parent missing from the snapshot.
        for (pid_t up = p.parent; up > 1 && all.count(up); up = all[up].parent) {
            if (up == root) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

std::vector<pid_t> webProcesses(pid_t root) { return descendants("WebKitWebProces", root); }

long statusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

int killWebProcesses(pid_t root) {
    auto found = webProcesses(root);
    for (pid_t pid : found) kill(pid, SIGKILL);
    return static_cast<int>(found.size());
}

}  // namespace e2e
