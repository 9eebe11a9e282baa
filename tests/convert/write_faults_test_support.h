// What the tests of destination writes under faults share: a session of the live web system that
// locks a table, the rejected records of a table key, a large generated ORNIX4 source, and the
// check that a run's report says of every record what the destination holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/devices_test_sources.h"
#include "convert/holders_test_support.h"
#include "odbc/odbc.h"

namespace kaven::test {

// A session of the live web system holding `table` IN EXCLUSIVE MODE: reads go on, writes wait.
class TableLock {
public:
    TableLock(const std::string& odbcConnectionString, const std::string& table) : session_(odbcConnectionString, 5) {
        data::odbc::Statement named(session_);
        named.execute("SET application_name = 'kaven web'", {});
        data::odbc::Statement backend(session_);
        backend.execute("SELECT pg_backend_pid()", {});
        pid_ = backend.fetchAll({{"pid", data::FieldType::Integer}}).front().front().rawInteger();
        session_.setAutocommit(false);
        data::odbc::Statement lock(session_);
        lock.execute("LOCK TABLE " + table + " IN EXCLUSIVE MODE", {});
        table_ = table;
    }
    int waitingSessions() {
        data::odbc::Statement count(session_);
        count.execute("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = '" + table_ + "'::regclass", {});
        auto rows = count.fetchAll({{"count", data::FieldType::Integer}});
        return rows.empty() ? 0 : static_cast<int>(rows.front().front().rawInteger());
    }
    void release() { session_.rollback(); }
    // How an error of a statement that waited for this session's lock names it.
    std::string namedAs() const {
        return "the lock is held by process " + std::to_string(pid_) + " (application \"kaven web\"";
    }

private:
    data::odbc::Session session_;
    std::string table_;
    std::int64_t pid_ = 0;
};

inline std::vector<const run::RejectedRecord*> rejectedOf(const RunHarness& h, const std::string& tableKey) {
    std::vector<const run::RejectedRecord*> rejected;
    for (const run::RejectedRecord& record : h.ws.report.rejected())
        if (record.tableKey == tableKey) rejected.push_back(&record);
    return rejected;
}

inline std::string keyValue(const run::RejectedRecord& record, const std::string& field) {
    for (const auto& [name, value] : record.keyFields)
        if (name == field) return value;
    return "<no " + field + ">";
}

// The table keys of a large run, in the order they run.
inline const std::vector<std::string> kLargeRunKeys = {"DepartmentData", "HolderData", "CardData", "DeviceUnit",
                                                       "CardAppSet"};

// A generated ORNIX4 source big enough that the held writes are sent ahead from another thread,
// fill arrays of 4,000 rows and are committed in several chunks: 100 departments, `holders` holders
// with a card each, three controllers, so three card groups per card.
inline std::vector<std::string> largeOrnix4Source(int holders = 20000) {
    const std::string count = std::to_string(holders);
    std::vector<std::string> statements = {
        "CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
        "CREATE TABLE HolderData (HolderNo TEXT, JobTitle TEXT, HolderName TEXT, DepartmentNo TEXT, Password TEXT, "
        "DisableCard BOOLEAN, ExecAPB BOOLEAN, AppSetData TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, CardID TEXT, GetCardHolder TEXT)",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO DepartmentData "
        "SELECT printf('%03d', i), 'Department ' || i FROM n",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
            ") INSERT INTO HolderData SELECT printf('H%05d', i), 'Guard', 'Holder ' || i, printf('%03d', 1 + i % "
            "100), '1234', 0, 0, printf('%02d%02d%02d', i % 7, i % 5, i % 3) FROM n",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count +
            ") INSERT INTO CardData SELECT printf('%05d', i), i, printf('H%05d', i) FROM n"};
    const std::vector<std::string> controllers = devices::Ornix4Controllers()
                                                     .row(1, "KX480NT", true)
                                                     .row(2, "KX480NT", true)
                                                     .row(3, "KX480NT", true)
                                                     .statements();
    statements.insert(statements.end(), controllers.begin(), controllers.end());
    return statements;
}

// One table key of the large source: the key field that names its records, each record's key in
// source order, the destination rows one record stores, and a query of the rows stored per key.
struct LargeTable {
    std::string tableKey;
    std::string keyField;
    std::vector<std::string> keys;
    int rowsPerRecord;
    std::string storedRows;  // each key with the number of rows stored for it
    std::string needs{};     // a table key whose record of the same key must be stored, else the record is passed over
};

inline std::vector<LargeTable> largeTables(int holders) {
    const auto numbered = [](int count, const char* pattern) {
        std::vector<std::string> keys;
        for (int i = 1; i <= count; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, pattern, i);
            keys.emplace_back(key);
        }
        return keys;
    };
    return {
        {"DepartmentData", "DepartmentNo", numbered(100, "%03d"), 1, "SELECT depid, count(*) FROM depdata GROUP BY 1"},
        {"HolderData", "HolderNo", numbered(holders, "H%05d"), 1,
         "SELECT empno, count(*) FROM users WHERE gid = 3 GROUP BY 1"},
        {"CardData", "CardNo", numbered(holders, "%05d"), 1,
         "SELECT lpad(cardid::text, 5, '0'), count(*) FROM carddata GROUP BY 1"},
        // A controller and its four doors.
        {"DeviceUnit", "ControllerNo", numbered(3, "%d"), 5,
         "SELECT ctrlno::text, count(*) FROM (SELECT ctrlno FROM controllers UNION ALL SELECT ctrlno FROM doors) r "
         "GROUP BY 1"},
        // A card's group on each of the three controllers; a card that is not stored is passed over.
        {"CardAppSet", "CardNo", numbered(holders, "%05d"), 3,
         "SELECT lpad(cardid::text, 5, '0'), count(*) FROM card_appset GROUP BY 1", "CardData"},
    };
}

// After a run of `kLargeRunKeys` over `largeOrnix4Source(holders)` into an empty destination, the
// report says of every record what the destination holds, table key by table key:
//   - the counts add up to the records read, which are the first ones of the source;
//   - every rejected record or part carries its key fields, names a record that was read, is
//     rejected once (a part at most once per row of its record), and they come in source order
//     (those lost with a chunk of writes in an order of their own, at the moment of the loss);
//   - a rejected, passed over or unread record has no row in the destination; every other record
//     has all its rows but one per rejected part, no more (nothing is stored twice);
//   - the destination holds no row of a record the source does not have.
inline void expectReportMatchesDestination(const RunHarness& h, int holders) {
    constexpr const char* kLostWithChunk = "written, then lost with the destination's uncommitted writes";
    const std::vector<LargeTable> tables = largeTables(holders);
    std::map<std::string, std::map<std::string, int>> stored;  // table key -> record key -> rows
    for (const LargeTable& table : tables)
        for (const auto& row : rowsOf(h.destination, table.storedRows))
            stored[table.tableKey][row[0]] = std::stoi(row[1]);
    for (const LargeTable& table : tables) {
        SCOPED_TRACE(table.tableKey);
        std::vector<std::string> problems;
        const auto problem = [&](const std::string& text) { problems.push_back(text); };
        const std::map<std::string, int>& rows = stored[table.tableKey];
        std::map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < table.keys.size(); ++i)
            position[table.keys[i]] = i;
        for (const auto& [key, count] : rows)
            if (!position.contains(key)) problem(key + " is stored, but the source has no such record");

        const run::TableTally* tally = nullptr;
        for (const run::TableTally& t : h.ws.report.tables())
            if (t.tableKey == table.tableKey) tally = &t;
        if (!tally) {
            EXPECT_TRUE(rows.empty()) << rows.size() << " records stored by a converter that never ran";
            continue;
        }
        const run::TableTally& t = *tally;
        const auto read = static_cast<std::size_t>(t.read);
        EXPECT_EQ(t.read, t.inserted + t.updated + t.unchanged + t.passedOver + t.failed + t.notWrittenCancelled);
        EXPECT_LE(read, table.keys.size());
        if (t.read > 0) {
            EXPECT_EQ(t.total, static_cast<std::int64_t>(table.keys.size()));
        }
        if (!t.cancelled && t.abortError.empty()) {
            EXPECT_EQ(t.read, t.total);
        }

        std::set<std::string> rejected;
        std::map<std::string, int> failedParts;
        std::int64_t parts = 0;
        // The source position last met, apart for the records lost with a chunk.
        std::optional<std::size_t> last[2];
        for (const run::RejectedRecord* record : rejectedOf(h, table.tableKey)) {
            std::string fields;
            bool complete = !record->keyFields.empty();
            for (const auto& [name, value] : record->keyFields) {
                fields += name + "=" + value + ";";
                complete = complete && !name.empty() && !value.empty();
            }
            const std::string what = (record->part ? "part [" : "record [") + fields + "] " + record->error;
            if (!complete) problem("incomplete key fields: " + what);
            if (record->keyFields.empty() || record->keyFields.front().first != table.keyField) {
                problem("not named by " + table.keyField + ": " + what);
                continue;
            }
            const std::string& key = record->keyFields.front().second;
            const auto at = position.find(key);
            if (at == position.end()) {
                problem("no such record: " + what);
                continue;
            }
            if (at->second >= read) problem("rejected, but never read: " + what);
            const bool lost = record->error.starts_with(kLostWithChunk);
            if (last[lost] && *last[lost] > at->second) problem("out of source order: " + what);
            last[lost] = at->second;
            if (record->part) {
                ++parts;
                if (++failedParts[key] > table.rowsPerRecord) problem("more parts rejected than it has rows: " + what);
            } else if (!rejected.insert(key).second) {
                problem("rejected twice: " + what);
            }
        }
        // A record the cancel kept from being written is kept among the rejected ones of the report
        // (the rejects file leaves it out), but counted apart from the failed ones.
        EXPECT_EQ(static_cast<std::int64_t>(rejected.size()), t.failed + t.notWrittenCancelled);
        EXPECT_EQ(parts, t.failedParts + t.partsNotWrittenCancelled);

        std::int64_t written = 0, passedOver = 0;
        for (std::size_t i = 0; i < table.keys.size(); ++i) {
            const std::string& key = table.keys[i];
            const auto found = rows.find(key);
            const int rowsStored = found == rows.end() ? 0 : found->second;
            const bool isRejected = rejected.contains(key);
            const bool isPassedOver = !isRejected && !table.needs.empty() && !stored[table.needs].contains(key);
            if (i >= read || isRejected || isPassedOver) {
                if (rowsStored > 0)
                    problem(key +
                            (i >= read    ? " was never read"
                             : isRejected ? " is rejected"
                                          : " is passed over") +
                            ", but " + std::to_string(rowsStored) + " of its rows are stored");
                passedOver += i < read && isPassedOver;
                continue;
            }
            ++written;
            const auto partsOfKey = failedParts.find(key);
            const int rejectedRows = partsOfKey == failedParts.end() ? 0 : partsOfKey->second;
            if (rowsStored + rejectedRows != table.rowsPerRecord)
                problem(key + " is counted as written with " + std::to_string(rowsStored) + " rows stored and " +
                        std::to_string(rejectedRows) + " rejected parts, of " + std::to_string(table.rowsPerRecord));
        }
        EXPECT_EQ(written, t.inserted + t.updated + t.unchanged);
        EXPECT_EQ(passedOver, t.passedOver);

        std::string first;
        for (std::size_t i = 0; i < problems.size() && i < 10; ++i)
            first += "\n  " + problems[i];
        EXPECT_TRUE(problems.empty()) << problems.size() << " times the report and the destination differ:" << first;
    }
}

}  // namespace kaven::test
