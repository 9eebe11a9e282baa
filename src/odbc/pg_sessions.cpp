// Other sessions of the destination's server, read from pg_locks and pg_stat_activity, and the
// text that names them.
#include "odbc/pg_sessions.h"

#include <fmt/format.h>

namespace kaven::data {
namespace {

// The columns a session is described by, from pg_stat_activity `a` (NULL where the login may not
// see them). The client of a Unix socket has no address.
constexpr const char* kSessionColumns =
    "coalesce(a.application_name, ''), coalesce(a.usename::text, ''), coalesce(host(a.client_addr), 'local'), "
    "coalesce(to_char(coalesce(a.xact_start, a.backend_start), 'YYYY-MM-DD HH24:MI:SS OF'), ''), "
    "coalesce(a.state, ''), coalesce(a.client_port, 0)";

// Runs one of the queries below and turns its rows into sessions. Values are read by position, so
// each query must select the pid first and then kSessionColumns in its order; a change to that
// list must be matched in `columns` and in the row indexes here.
std::vector<ServerSession> readSessions(const odbc::Session& session, const std::string& sql,
                                        const std::vector<Value>& params) {
    odbc::Statement statement(session);
    statement.execute(sql, params);
    const std::vector<Column> columns = {{"pid", FieldType::Integer}, {"application", FieldType::Text},
                                         {"user", FieldType::Text},   {"client", FieldType::Text},
                                         {"since", FieldType::Text},  {"state", FieldType::Text},
                                         {"port", FieldType::Integer}};
    std::vector<ServerSession> sessions;
    for (const Row& row : statement.fetchAll(columns)) {
        // A row without a pid names no process, and a row of another width would break the indexes
        // below, so both are passed over.
        if (row.size() != columns.size() || row[0].isNull()) continue;
        // The port is selected last, as row[6], though it is stored before `since` and `state`.
        sessions.push_back({.processId = row[0].rawInteger(),
                            .application = row[1].asText(),
                            .user = row[2].asText(),
                            .clientAddress = row[3].asText(),
                            .clientPort = static_cast<int>(row[6].isNull() ? 0 : row[6].rawInteger()),
                            .since = row[4].asText(),
                            .state = row[5].asText()});
    }
    return sessions;
}

}  // namespace

// pg_blocking_pids is worked out at the moment of the call and also counts sessions queued ahead
// for a conflicting lock. Once the wait is over the result is empty.
std::vector<ServerSession> sessionsBlocking(const odbc::Session& session, std::int64_t waiting) {
    return readSessions(session,
                        fmt::format("SELECT a.pid, {} FROM pg_stat_activity a WHERE a.pid = ANY "
                                    "(pg_blocking_pids(CAST(? AS integer))) ORDER BY a.pid",
                                    kSessionColumns),
                        {Value::integer(waiting)});
}

// INSERT, UPDATE and DELETE take ROW EXCLUSIVE on their table, which conflicts with exactly the
// four modes listed. No table is filtered on, so a holder of any table in this database is
// returned. DISTINCT keeps a session that locks several tables to one row.
std::vector<ServerSession> sessionsKeepingWritersOut(const odbc::Session& session) {
    return readSessions(
        session,
        fmt::format("SELECT DISTINCT a.pid, {} FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                    "WHERE l.granted AND l.locktype = 'relation' AND l.pid <> pg_backend_pid() "
                    "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                    "AND l.mode IN ('ShareLock', 'ShareRowExclusiveLock', 'ExclusiveLock', 'AccessExclusiveLock') "
                    "ORDER BY a.pid",
                    kSessionColumns),
        {});
}

std::optional<ServerSession> advisoryLockHolder(const odbc::Session& session, std::int64_t key) {
    // A lock on one bigint key is kept as its high and low 32 bits, with objsubid 1.
    const auto high = static_cast<std::int64_t>(static_cast<std::uint64_t>(key) >> 32);
    // Splitting the unsigned form keeps both halves in 0..4294967295: key 4294967303 gives high 1
    // and low 7, key -1 gives 4294967295 twice. Such halves can exceed a signed integer, hence the
    // casts to bigint in the query.
    const auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(key) & 0xFFFFFFFFu);
    // A session that is ending may have left pg_stat_activity while its locks are still held.
    std::vector<ServerSession> holders =
        readSessions(session,
                     fmt::format("SELECT l.pid, {} FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
                                 "WHERE l.granted AND l.locktype = 'advisory' AND l.objsubid = 1 "
                                 "AND l.classid = CAST(? AS bigint) AND l.objid = CAST(? AS bigint) "
                                 "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                                 "AND l.pid <> pg_backend_pid()",
                                 kSessionColumns),
                     {Value::integer(high), Value::integer(low)});
    // Our own backend is excluded by the query, so a lock held only by this session also ends
    // here.
    if (holders.empty()) return std::nullopt;
    return holders.front();
}

std::string lockHoldersText(const std::vector<ServerSession>& holders) {
    std::string text;
    for (const ServerSession& holder : holders) {
        // Empty text marks the first holder; two of them read "the lock is held by process 12
        // (...); and by process 15 (...)".
        text += text.empty() ? "the lock is held by " : "; and by ";
        text += fmt::format("process {} (application \"{}\", user {}, client {}, since {})", holder.processId,
                            holder.application, holder.user.empty() ? "?" : holder.user, holder.clientAddress,
                            holder.since.empty() ? "?" : holder.since);
    }
    return text;
}

// Kind and SQLSTATE are carried over, so mayHaveWaitedForALock answers the same for the new error
// as for the old one.
DataError namingLockHolders(const DataError& error, const std::string& holders) {
    if (holders.empty()) return error;
    return DataError(fmt::format("{} ({})", error.what(), holders), error.kind(), error.sqlState());
}

}  // namespace kaven::data
