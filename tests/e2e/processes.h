// The web engine's page processes that a test started, directly or through a program it runs.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace e2e {

// The web engine's page processes among the descendants of `root`, by id.
std::vector<pid_t> webProcesses(pid_t root = getpid());
// Kills them (SIGKILL), as a crash would end them; how many there were.
int killWebProcesses(pid_t root = getpid());

}  // namespace e2e
