// The run lock: one conversion run at a time per destination. A run takes a PostgreSQL advisory
// lock on its destination session before it writes anything and keeps it until the session
// closes; a second run against the same destination finds it taken and is refused at once.
#pragma once

#include <cstdint>
#include <string>

#include "run/workspace.h"

namespace kaven::run {

// The advisory lock's key, the same for every run of the tool ("KAVEN" in ASCII).
inline constexpr std::int64_t kRunLockKey = 0x4B4156454E;

// The refusal's text in the current interface language.
std::string destinationBusyText();

// Takes the run lock on the workspace's destination (a dry run waits for it up to the lock
// timeout, a real run not at all). When another run holds it, or the lock
// cannot be asked for, shows one message, books the refusal in the run report (as a run error of
// a run whose connection failed: nothing was converted) and returns false.
bool takeRunLock(Workspace& ws);

}  // namespace kaven::run
