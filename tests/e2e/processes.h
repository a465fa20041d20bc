// The web engine's page processes that a test started, directly or through a program it runs.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace e2e {

// The processes named `name` (as the kernel keeps it, at most 15 characters) among the
// descendants of `root`, by id.
std::vector<pid_t> descendants(const char* name, pid_t root = getpid());
// The web engine's page processes among the descendants of `root`, by id.
std::vector<pid_t> webProcesses(pid_t root = getpid());
// A size line of the process's status ("VmRSS", "VmHWM", ...) in KB; 0 when it is not there.
long statusKb(pid_t pid, const char* field);
// Whether the process runs (a zombie does not).
bool running(pid_t pid);
// Kills them (SIGKILL), as a crash would end them; how many there were.
int killWebProcesses(pid_t root = getpid());

}  // namespace e2e
