// Shared pieces of the schedule converter tests: the controllers of a hand-made ORNIX4 source, the
// controllers already written to the destination, the fixed "today" and one run of chosen tables.
// They live in a namespace of their own: the other converters' test helpers use the same names.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "core/conversions.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test::schedules {

// ORNIX4 controllers: 1, 2 and 3 are linked KX480 types and stand in `controllers`; 4 is a KX200,
// 6 is not linked, 7 is linked but missing from `controllers`; 9 is not in ControllerData at all.
inline std::vector<std::string> withOrnix4Controllers(std::vector<std::string> statements) {
    statements.insert(statements.begin(),
                      {"CREATE TABLE ControllerData (ControllerNo INTEGER, ControllerType TEXT, LinkFlag BOOLEAN)",
                       "INSERT INTO ControllerData VALUES (3, 'KX480NT4', 1), (1, 'KX480NT', 1), (2, 'KX480NT2', 1), "
                       "(4, 'KX200', 1), (6, 'KX480NT', 0), (7, 'KX480NT', 1)"});
    return statements;
}

// The rows of an INSERT: {"1, 'a'", "2, 'b'"} gives "(1, 'a'), (2, 'b')".
inline std::string valuesList(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows)
        text += (text.empty() ? "(" : ", (") + row + ")";
    return text;
}

inline void writeDestinationControllers(RunHarness& h) {
    h.destination.exec("INSERT INTO controllers (ctrlno) VALUES (1), (2), (3)");
}

// The fixtures and the tests take 2026-12-15 as today.
class TodayIsFixed {
public:
    TodayIsFixed() { data::Clock::set(data::DateTime::fromParts(2026, 12, 15, 9, 30, 0)); }
    ~TodayIsFixed() { data::Clock::set(std::nullopt); }
    TodayIsFixed(const TodayIsFixed&) = delete;
    TodayIsFixed& operator=(const TodayIsFixed&) = delete;
};

inline void runTable(RunHarness& h, const std::string& tableKey) {
    h.tables.selectOnly({tableKey});
    run::btnExchangClick(h.ws, convert::converterTable());
}

inline const run::TableTally& tallyOf(const RunHarness& h, const std::string& tableKey) {
    for (const run::TableTally& tally : h.ws.report.tables())
        if (tally.tableKey == tableKey) return tally;
    ADD_FAILURE() << "no tally for " << tableKey;
    static const run::TableTally none;
    return none;
}

// read / inserted / updated / passed over / failed / failed parts, to compare in one line.
inline std::string countsOf(const run::TableTally& t) {
    return std::to_string(t.read) + " read, " + std::to_string(t.inserted) + " inserted, " + std::to_string(t.updated) +
           " updated, " + std::to_string(t.passedOver) + " passed over, " + std::to_string(t.failed) + " failed, " +
           std::to_string(t.failedParts) + " failed parts";
}

// What a test prints of the destination table, to compare in one line.
using DestinationText = std::string (*)(const RunHarness&);

// Runs the table key and compares the destination table and the counts.
inline void expectRunGives(RunHarness& h, const std::string& tableKey, DestinationText destinationText,
                           const std::string& expected, const std::string& counts) {
    runTable(h, tableKey);
    EXPECT_EQ(destinationText(h), expected);
    EXPECT_EQ(countsOf(tallyOf(h, tableKey)), counts);
    EXPECT_EQ(tallyOf(h, tableKey).abortError, "");
}

// One run of a table key on a fresh destination that holds controllers 1, 2 and 3 and what
// `before` adds.
struct RunCase {
    std::string name;
    bool ornix4;
    bool deleteFirst;
    std::string before;
    std::vector<std::string> source;
    std::string expected;  // the destination table after the run
    std::string counts;    // as countsOf prints them
};

inline void expectRuns(const std::string& tableKey, DestinationText destinationText,
                       const std::vector<RunCase>& cases) {
    TodayIsFixed today;
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        h.settings.deleteFirst = c.deleteFirst;
        writeDestinationControllers(h);
        h.destination.exec(c.before);
        h.sourceFrom(c.source);
        expectRunGives(h, tableKey, destinationText, c.expected, c.counts);
    }
}

// One run of a table key on a sample file, with the sample's linked controllers in `controllers`.
struct SampleCase {
    bool ornix4;
    std::string file;
    std::string expected;
    std::string counts;
};

inline void expectFromSamples(const std::string& tableKey, DestinationText destinationText,
                              const std::vector<SampleCase>& cases) {
    TodayIsFixed today;
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.file);
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        (c.ornix4 ? h.settings.accessPath01 : h.settings.accessPath02) = fixture(c.file);
        h.destination.exec("INSERT INTO controllers (ctrlno) VALUES (1), (2), (3), (5), (12), (100)");
        expectRunGives(h, tableKey, destinationText, c.expected, c.counts);
    }
}

// The two products a source comes from, for the tests that run one case on either.
struct Product {
    const char* name;  // as it reads in a test's name
    bool ornix4;
};
inline constexpr Product kEitherProduct[] = {{"Ornix4", true}, {"Pelmor40", false}};

inline std::string productTestName(const ::testing::TestParamInfo<Product>& info) { return info.param.name; }

// What a parameterised test prints of its case: its name or its file, not the object's bytes.
inline void PrintTo(const Product& product, std::ostream* out) { *out << product.name; }
inline void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.file; }

// A sample case is named after the product of its file.
inline std::string sampleTestName(const ::testing::TestParamInfo<SampleCase>& info) {
    return info.param.ornix4 ? "Ornix4" : "Pelmor40";
}

// A run case is named after its description: each word capitalised, spaces and punctuation left
// out ("controller 2's row" gives "Controller2sRow").
inline std::string runCaseTestName(const ::testing::TestParamInfo<RunCase>& info) {
    std::string name;
    bool wordStarts = true;
    for (const char c : info.param.name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'') continue;
        if (!std::isalnum(byte)) {
            wordStarts = true;
            continue;
        }
        name += wordStarts ? static_cast<char>(std::toupper(byte)) : c;
        wordStarts = false;
    }
    return name;
}

}  // namespace kaven::test::schedules
