// The sequences of a dry run: their state read from the catalogue when the session opens, and each
// one that moved put back with a setval guarded against values another session took meanwhile.
#include "odbc/dry_run_sequences.h"

#include <fmt/format.h>

#include <map>

#include "core/errors.h"

namespace kaven::data {

namespace {

// Every sequence of the current database the login may advance (nextval needs USAGE or UPDATE),
// how far the login may read it (see Reading), and the table columns that take their values from it: the column
// that owns it (identity or serial) and every column whose default calls it. One row per column.
constexpr const char* kSequencesSql = R"(
WITH sequences AS (
    SELECT c.oid, quote_ident(n.nspname) || '.' || quote_ident(c.relname) AS name, s.seqincrement, s.seqcache,
           CASE WHEN has_sequence_privilege(c.oid, 'SELECT') AND has_schema_privilege(n.oid, 'USAGE') THEN 2
                WHEN has_sequence_privilege(c.oid, 'SELECT') OR has_sequence_privilege(c.oid, 'USAGE') THEN 1
                ELSE 0 END AS reading
    FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace
    JOIN pg_sequence s ON s.seqrelid = c.oid
    WHERE c.relkind = 'S'
      AND n.nspname NOT IN ('pg_catalog', 'information_schema')
      AND n.nspname NOT LIKE 'pg\_toast%' AND n.nspname NOT LIKE 'pg\_temp\_%'
      AND (has_sequence_privilege(c.oid, 'USAGE') OR has_sequence_privilege(c.oid, 'UPDATE'))),
users AS (
    SELECT d.objid AS seq, d.refobjid AS rel, d.refobjsubid AS attnum
    FROM pg_depend d
    WHERE d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_class'::regclass AND d.refobjsubid > 0
      AND d.deptype IN ('a', 'i')
    UNION
    SELECT d.refobjid, ad.adrelid, ad.adnum
    FROM pg_depend d
    JOIN pg_attrdef ad ON ad.oid = d.objid
    WHERE d.classid = 'pg_attrdef'::regclass AND d.refclassid = 'pg_class'::regclass)
SELECT s.oid::bigint AS seq_oid, s.name AS seq_name, s.seqincrement AS increment, s.seqcache AS cache,
       s.reading,
       COALESCE(t.oid::bigint, 0) AS table_oid,
       COALESCE(quote_ident(tn.nspname) || '.' || quote_ident(t.relname), '') AS table_name,
       COALESCE(quote_ident(a.attname), '') AS column_name
FROM sequences s
LEFT JOIN users u ON u.seq = s.oid
LEFT JOIN pg_class t ON t.oid = u.rel AND t.relkind IN ('r', 'p')
LEFT JOIN pg_namespace tn ON tn.oid = t.relnamespace
LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = u.attnum
ORDER BY 2, 7, 8)";

constexpr int kPutBackLockWaitMs = 10000;

std::vector<Row> fetch(odbc::Session& session, const std::string& sql, const std::vector<Column>& columns) {
    odbc::Statement statement(session);
    statement.execute(sql, {});
    return statement.fetchAll(columns);
}

std::string stateText(std::int64_t lastValue, bool called, bool whole) {
    if (called) return fmt::format("last value {}", lastValue);
    return whole ? fmt::format("next value {}", lastValue) : "no value handed out";
}

}  // namespace

// One statement reads every sequence the login may read, each as a row of its own: its place in
// the list, last_value and is_called.
std::map<std::size_t, DryRunSequences::State> DryRunSequences::readStates(odbc::Session& session,
                                                                          const std::vector<Sequence>& sequences) {
    std::string sql;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const Sequence& sequence = sequences[i];
        if (sequence.reading == Reading::None) continue;
        sql += sql.empty() ? "" : " UNION ALL ";
        if (sequence.reading == Reading::Whole) {
            sql +=
                fmt::format("SELECT {} AS place, last_value, CASE WHEN is_called THEN 1 ELSE 0 END AS called FROM {}",
                            i, sequence.name);
        } else {
            // Nothing but the last value handed out (NULL before the first).
            sql += fmt::format(
                "SELECT {0} AS place, COALESCE(pg_sequence_last_value({1}::oid::regclass), 0) AS last_value, "
                "CASE WHEN pg_sequence_last_value({1}::oid::regclass) IS NULL THEN 0 ELSE 1 END AS called",
                i, sequence.oid);
        }
    }
    std::map<std::size_t, State> states;
    if (sql.empty()) return states;
    for (const Row& row :
         fetch(session, sql,
               {{"place", FieldType::Integer}, {"last_value", FieldType::Integer}, {"called", FieldType::Integer}}))
        states[static_cast<std::size_t>(row[0].rawInteger())] = State{row[1].rawInteger(), row[2].rawInteger() != 0};
    return states;
}

DryRunSequences::DryRunSequences(odbc::Session& session) {
    try {
        for (const Row& row : fetch(session, kSequencesSql,
                                    {{"seq_oid", FieldType::Integer},
                                     {"seq_name", FieldType::Text},
                                     {"increment", FieldType::Integer},
                                     {"cache", FieldType::Integer},
                                     {"reading", FieldType::Integer},
                                     {"table_oid", FieldType::Integer},
                                     {"table_name", FieldType::Text},
                                     {"column_name", FieldType::Text}})) {
            const std::int64_t oid = row[0].rawInteger();
            if (sequences_.empty() || sequences_.back().oid != oid) {
                sequences_.push_back(Sequence{.oid = oid,
                                              .name = row[1].asText(),
                                              .increment = row[2].rawInteger(),
                                              .cache = row[3].rawInteger(),
                                              .reading = static_cast<Reading>(row[4].rawInteger()),
                                              .users = {}});
            }
            if (row[5].rawInteger() != 0 && !row[7].asText().empty())
                sequences_.back().users.push_back(
                    User{.tableOid = row[5].rawInteger(), .table = row[6].asText(), .column = row[7].asText()});
        }
        for (const auto& [place, state] : readStates(session, sequences_)) {
            sequences_[place].lastValue = state.lastValue;
            sequences_[place].called = state.called;
        }
    } catch (const DataError& error) {
        sequences_.clear();
        readError_ = error.what();
    }
}

std::string DryRunSequences::putBackStatement(const Sequence& sequence) {
    // The last value this session took; a sequence with a cache stands at the end of the block the
    // session reserved.
    const std::string taken = fmt::format("currval({}::oid::regclass)", sequence.oid);
    const std::int64_t block = (sequence.cache - 1) * sequence.increment;
    std::string sql = fmt::format(
        "SELECT setval({}::oid::regclass, {}, {}) FROM {} "
        "WHERE is_called AND last_value BETWEEN least({}, {} + {}) AND greatest({}, {} + {})",
        sequence.oid, sequence.lastValue, sequence.called ? "true" : "false", sequence.name, taken, taken, block, taken,
        taken, block);
    const char* beyond = sequence.increment > 0 ? (sequence.called ? ">" : ">=") : (sequence.called ? "<" : "<=");
    std::string tableOids;
    for (const User& user : sequence.users) {
        // A row someone else committed with a value the sequence would hand out again.
        sql += fmt::format(" AND NOT EXISTS (SELECT 1 FROM {} WHERE {} {} {})", user.table, user.column, beyond,
                           sequence.lastValue);
        tableOids += fmt::format("{}{}", tableOids.empty() ? "" : ", ", user.tableOid);
    }
    if (!tableOids.empty()) {
        // A session that writes to such a table may hold a value of it in a row not committed yet.
        sql += fmt::format(
            " AND NOT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'relation' AND relation IN ({}) "
            "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
            "AND mode = 'RowExclusiveLock' AND pid <> pg_backend_pid())",
            tableOids);
    }
    return sql;
}

std::vector<std::string> DryRunSequences::putBack(odbc::Session& session) const {
    std::vector<std::string> left;
    if (!readError_.empty()) {
        left.push_back("the sequences could not be read when the dry run began, so none is put back: " + readError_);
        return left;
    }
    for (const Sequence& sequence : sequences_) {
        if (sequence.reading == Reading::None)
            left.push_back(
                fmt::format("{} may stay advanced: this login may take values from it but not read it", sequence.name));
    }
    std::map<std::size_t, State> now;
    try {
        // The run's own limits went with its transaction; a table someone locks for good must not
        // hold the end of the dry run.
        odbc::Statement(session).execute(fmt::format("SET lock_timeout = {}", kPutBackLockWaitMs), {});
        now = readStates(session, sequences_);
    } catch (const DataError& error) {
        left.push_back(fmt::format("the sequences could not be read at the end of the dry run, so none is put back: {}",
                                   error.what()));
        return left;
    }

    for (const auto& [place, state] : now) {
        const Sequence& sequence = sequences_[place];
        if (state.lastValue == sequence.lastValue && state.called == sequence.called) continue;
        const bool whole = sequence.reading == Reading::Whole;
        const std::string movedFrom = fmt::format("{} stays at {} (it stood at {})", sequence.name,
                                                  stateText(state.lastValue, state.called, whole),
                                                  stateText(sequence.lastValue, sequence.called, whole));
        if (!whole) {
            left.push_back(movedFrom + ": this login may not read it whole, so it cannot be set back");
            continue;
        }
        try {
            if (!fetch(session, putBackStatement(sequence), {{"setval", FieldType::Integer}}).empty()) continue;
            left.push_back(movedFrom + ": another session took values from it meanwhile");
        } catch (const DataError& error) {
            // currval is unknown in a session that never took a value from the sequence.
            if (error.sqlState() == "55000")
                left.push_back(movedFrom + ": another session took values from it meanwhile");
            else
                left.push_back(fmt::format("{}: {}", movedFrom, error.what()));
        }
    }
    return left;
}

std::vector<std::string> DryRunSequences::leftBehindWithoutSession() const {
    std::vector<std::string> left;
    if (!readError_.empty()) return left;
    for (const Sequence& sequence : sequences_) {
        left.push_back(
            sequence.reading == Reading::None
                ? fmt::format("{} may stay advanced", sequence.name)
                : fmt::format("{} may stay advanced (it stood at {})", sequence.name,
                              stateText(sequence.lastValue, sequence.called, sequence.reading == Reading::Whole)));
    }
    return left;
}

}  // namespace kaven::data
