// Test helpers of the controller rule-set converters: source tables with numbered columns, the
// controllers of both products, and one run of a single table key.
#pragma once

#include <string>
#include <vector>

#include "convert/converters.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test {

// "<word><n><ending> <type> DEFAULT 0" for n = first .. last, joined with ", ".
inline std::string numberedColumns(const std::string& word, int first, int last, const std::string& ending,
                                   const std::string& type) {
    std::string columns;
    for (int n = first; n <= last; ++n)
        columns += (columns.empty() ? "" : ", ") + word + std::to_string(n) + ending + " " + type + " DEFAULT 0";
    return columns;
}

// ORNIX4 controllers: 1, 2, 3, 5, 9 linked KX480NT / NT2 / NT4; 4 of another type and 6 not linked.
inline std::vector<std::string> ornix4Controllers() {
    return {"CREATE TABLE ControllerData (ControllerNo INTEGER, ControllerType TEXT, LinkFlag BOOLEAN)",
            "INSERT INTO ControllerData VALUES (3, 'KX480NT', 1), (1, 'KX480NT', 1), (2, 'KX480NT2', 1), "
            "(5, 'KX480NT4', 1), (9, 'KX480NT', 1), (4, 'KX200', 1), (6, 'KX480NT', 0)"};
}

// PELMOR-40 devices 1, 2, 3, 4, 5, 9 (6 and 99 have none).
inline std::vector<std::string> pelmor40Devices() {
    return {"CREATE TABLE DeviceUnit (DeviceNo INTEGER, DeviceName TEXT)",
            "INSERT INTO DeviceUnit VALUES (3, 'c'), (1, 'a'), (2, 'b'), (4, 'd'), (5, 'e'), (9, 'i')"};
}

// The destination controllers the converters look rows up in (as the devices converter leaves them).
inline void addControllers(RunHarness& h, const std::string& numbers) {
    h.destination.exec("INSERT INTO controllers (ctrlno) SELECT unnest(ARRAY[" + numbers + "])");
}

inline std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One run of one table key through the driver.
inline void runKey(RunHarness& h, const std::string& key) {
    h.tables.selectOnly({key});
    run::btnExchangClick(h.ws, convert::converterTable());
}

inline const run::TableTally& tallyOf(const RunHarness& h, const std::string& key) {
    for (const run::TableTally& tally : h.ws.report.tables())
        if (tally.tableKey == key) return tally;
    ADD_FAILURE() << "no tally for " << key;
    static const run::TableTally none;
    return none;
}

// Every row of a table as "v1|v2|...", the columns in the order given, NULL as "<NULL>", rows in
// the order of the first two columns.
inline std::vector<std::string> rowsText(const RunHarness& h, const std::string& table, const std::string& columns) {
    std::vector<std::string> rows;
    for (const auto& row : rowsOf(h.destination, "SELECT " + columns + " FROM " + table + " ORDER BY 1, 2")) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i)
            text += (i == 0 ? "" : "|") + row[i];
        rows.push_back(text);
    }
    return rows;
}

// Reads the sample file of a product (call KAVEN_REQUIRE_FIXTURES() first), with the controllers
// the devices converter writes from it: every linked KX480 controller of ORNIX4, every device with
// an existing port of PELMOR-40.
inline void useSample(RunHarness& h, bool ornix4) {
    h.settings.ornix4 = ornix4;
    if (ornix4) {
        h.settings.accessPath01 = fixture("ornix4_sample.mdb");
        addControllers(h, "1, 2, 3, 5, 12, 100");
    } else {
        h.settings.access02 = true;
        h.settings.accessPath02 = fixture("pelmor40_sample.mdb");
        addControllers(h, "1, 2, 3, 5, 8, 9, 10");
    }
}

// What one sample file gives: the destination rows and the tally.
struct SampleCase {
    bool ornix4;
    std::vector<std::string> expected;
    std::int64_t total;
    std::int64_t passedOver;
};

// Converts one table key from each sample file and compares the destination table and the tally.
inline void expectFromSamples(const std::string& key, const std::string& table, const std::string& columns,
                              const std::vector<SampleCase>& cases) {
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.ornix4 ? "ornix4_sample.mdb" : "pelmor40_sample.mdb");
        RunHarness h;
        useSample(h, c.ornix4);

        runKey(h, key);

        EXPECT_EQ(rowsText(h, table, columns), c.expected);
        const run::TableTally& tally = tallyOf(h, key);
        EXPECT_EQ(tally.total, c.total);
        EXPECT_EQ(tally.passedOver, c.passedOver);
        EXPECT_EQ(tally.failed, 0) << (tally.errors.empty() ? tally.abortError : tally.errors[0]);
    }
}

}  // namespace kaven::test
