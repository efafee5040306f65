// The two runs that write nothing: the member list and the test of every
// member's data.
#pragma once

#include "driver/Job.h"

#include <string>

namespace Lk {

// Lists (test false) or tests one command path; answers an outcome.
int listCommandPath(RunState& run, const std::string& path, bool test);

} // namespace Lk
