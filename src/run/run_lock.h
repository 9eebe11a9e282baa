// The run lock: one conversion run at a time per destination. A run takes a PostgreSQL advisory
// lock on its destination session before it writes anything and keeps it until the session
// closes; a second run against the same destination finds it taken and is refused, with the
// session that holds it named. A session that a run of this tool left behind (its program was
// killed, and the server has not ended the session yet) is waited for a few seconds instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/backend.h"
#include "run/workspace.h"

namespace kaven::run {

// The advisory lock's key, the same for every run of the tool ("KAVEN" in ASCII).
inline constexpr std::int64_t kRunLockKey = 0x4B4156454E;

// How long a run waits for a run lock held by a session that is about to end.
inline constexpr int kLeftBehindWaitSeconds = 10;

// The refusal's text in the current interface language; with the holding session named when it
// is known.
std::string destinationBusyText(const std::optional<data::ServerSession>& holder = std::nullopt);

// Whether the session holding the run lock is one that ends by itself within seconds: a session
// of this tool that is idle (in a transaction or not) or ending, or whose client on this machine
// has gone (its TCP connection is closed at the client's end). A run of this tool that is running
// a statement for a client that is still there is not.
bool holderEndsSoon(const data::ServerSession& holder);

// Takes the run lock on the workspace's destination. A dry run waits for it up to the lock
// timeout; every run waits up to kLeftBehindWaitSeconds while the holder is one that ends soon,
// and until the cancel. When the lock stays taken, or cannot be asked for, shows one message,
// books the refusal in the run report (as a run error of a run whose connection failed: nothing
// was converted) and returns false.
bool takeRunLock(Workspace& ws);

}  // namespace kaven::run
