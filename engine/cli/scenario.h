// Scenarios: one command a line, run in order against a session.
#pragma once

#include <istream>
#include <string>

#include "session.h"

namespace enginehost {

// Runs every line of `in`; `source` names it in error messages. Raises Failure.
void runScenario(Session& session, std::istream& in, const std::string& source);

}  // namespace enginehost
