// Runs the command-line host as a separate process and reads what it printed.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace e2e {

struct HostRun {
    int status = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

std::string temporaryPath(const std::string& suffix);
using testsupport::readFile;

// Runs the host with the arguments (shell words). The run is bounded at twice what the host
// may take: its --timeout (60 s by default) plus its start and its bounded end. Each run has
// a home folder and keeps its website data and caches in folders of its own (`home`, `data`,
// `cache`), gone after it, unless given `dataHome`, a folder that runs share.
HostRun host(const std::string& arguments, const std::string& dataHome = "");
// Runs a scenario text with `engine-host run`, bounded at twice what its waits, frames and
// sleeps may take plus the host's start and end.
HostRun scenario(const std::string& text, const std::string& dataHome = "");

// "METHOD\tPAYLOAD" of the id's messages, in order, keeping only the methods given.
std::vector<std::string> messages(const HostRun& run, const std::string& id, const std::vector<std::string>& methods);

// Quotes a text as a scenario word.
std::string word(const std::string& text);

}  // namespace e2e
