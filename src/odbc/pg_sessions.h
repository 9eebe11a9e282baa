// Other sessions of the destination's PostgreSQL server as its own views show them: who holds the
// lock a statement waited for, who holds the run lock, and the text that names them to a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/errors.h"
#include "odbc/odbc.h"

namespace kaven::data {

// The sessions whose locks keep backend `waiting` waiting, asked (from another session) while it
// still waits.
std::vector<ServerSession> sessionsBlocking(const odbc::Session& session, std::int64_t waiting);

// The other sessions of this database that hold a table in a mode that keeps writers out (SHARE and
// stronger): who a write of this session waited for, asked once the wait has ended.
std::vector<ServerSession> sessionsKeepingWritersOut(const odbc::Session& session);

// The session that holds the session-level advisory lock `key`, if another one does.
std::optional<ServerSession> advisoryLockHolder(const odbc::Session& session, std::int64_t key);

// "the lock is held by process 4242 (application "web", user postgres, client 10.0.0.7, since
// 2026-12-18 05:41:07 +00)", one such part per session; empty for none.
std::string lockHoldersText(const std::vector<ServerSession>& holders);

// Whether a statement that ended with `error` gave up a wait for a lock, or may have been
// interrupted during one: a lock timeout, a cancel or a statement timeout.
inline bool mayHaveWaitedForALock(const DataError& error) {
    return error.sqlState() == "55P03" || error.sqlState() == "57014";
}

// `error` with `holders` named after its text; the same error when there is nobody to name.
DataError namingLockHolders(const DataError& error, const std::string& holders);

}  // namespace kaven::data
