// What the tests of card holders, cards and card access groups share: the run's clock at a fixed
// moment, one run of chosen table keys, a converter's tally and destination rows as text.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "convert/converters.h"
#include "core/conversions.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test {

// The run's "now" is 2026-12-15 09:30:05 while the object lives.
class FixedClock {
public:
    FixedClock() { data::Clock::set(data::DateTime::fromParts(2026, 12, 15, 9, 30, 5)); }
    ~FixedClock() { data::Clock::set(std::nullopt); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

// One run of the given table keys through the driver and the converter table.
inline void runTables(RunHarness& h, const std::vector<std::string>& keys) {
    h.tables.selectOnly(keys);
    run::btnExchangClick(h.ws, convert::converterTable());
}

inline const run::TableTally& tallyOf(const RunHarness& h, std::string_view tableKey) {
    for (const run::TableTally& tally : h.ws.report.tables())
        if (tally.tableKey == tableKey) return tally;
    throw std::runtime_error("no tally for " + std::string(tableKey));
}

// The rows of a query, fields joined by "|", rows ended by "\n".
inline std::string rowsText(const PgTestDatabase& db, const std::string& sql) {
    std::string text;
    for (const auto& row : rowsOf(db, sql)) {
        for (std::size_t i = 0; i < row.size(); ++i)
            text += (i ? "|" : "") + row[i];
        text += "\n";
    }
    return text;
}

}  // namespace kaven::test
