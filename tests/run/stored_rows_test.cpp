// The stored rows a converter keeps of a destination table: read a page at a time, the rows of a
// key in subkey order, and a key met again while the writes of its batch are held.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/frame.h"
#include "run/run_harness.h"
#include "run/stored_rows.h"

namespace kaven::test {
namespace {

// Pages of two rows, so that a few rows take several pages.
constexpr const char* kFirstPage = " SELECT cardid, ctrlno, group_no FROM card_appset ORDER BY cardid, ctrlno LIMIT 2 ";
constexpr const char* kNextPage =
    " SELECT cardid, ctrlno, group_no FROM card_appset WHERE ( cardid, ctrlno ) > ( :cardid, :ctrlno )"
    " ORDER BY cardid, ctrlno LIMIT 2 ";

// A key's rows as text: "ctrlno=group" in order, "-" for no group.
std::string shown(const run::StoredRows::KeyRows& rows) {
    std::string text;
    for (const run::StoredRows::Row& row : rows)
        text += (text.empty() ? "" : ",") + std::to_string(row.subkey) + "=" +
                (row.hasValue ? std::to_string(row.value) : std::string("-"));
    return text;
}

// A destination with stored card groups and the rows object over them.
struct StoredBench {
    explicit StoredBench(bool batched) {
        h.sourceFrom({"CREATE TABLE CardData (CardNo TEXT)"});
        h.destination.exec(
            "INSERT INTO card_appset (cardid, ctrlno, group_no) VALUES (7, 3, 30), (7, 1, NULL), (5, 2, 20),"
            " (9, 1, 10), (7, 2, 0)");
        h.ws.connections.btnTestMSSQLClick();
        h.ws.adoDestination1().setBatchedWrites(batched);
        h.ws.currentTableKey = "CardAppSet";
        rows.emplace(h.ws, run::StoredRowsSource{.fields = &fields,
                                                 .key = key,
                                                 .subkey = subkey,
                                                 .value = value,
                                                 .firstPage = kFirstPage,
                                                 .nextPage = kNextPage});
    }

    RunHarness h;
    run::FieldList fields{h.ws.adqCardAppSet};
    run::FieldRef key = fields("cardid");
    run::FieldRef subkey = fields("ctrlno");
    run::FieldRef value = fields("group_no");
    std::optional<run::StoredRows> rows;
};

TEST(StoredRows, EveryRowIsReadPageByPageAndAKeysRowsStandInSubkeyOrder) {
    StoredBench bench(false);
    ASSERT_TRUE(bench.h.ws.connections.ConnectionsReady);
    bench.rows->read();
    EXPECT_FALSE(bench.h.ws.adqCardAppSet.isOpen());  // no page is held once read
    EXPECT_EQ(shown(bench.rows->meet(5)), "2=20");
    EXPECT_EQ(shown(bench.rows->meet(7)), "1=-,2=0,3=30");
    EXPECT_EQ(shown(bench.rows->meet(9)), "1=10");
    EXPECT_EQ(shown(bench.rows->meet(8)), "");
}

TEST(StoredRows, FindSetAndHoldsKeepTheSubkeyOrderAndTellNoValueFromZero) {
    run::StoredRows::KeyRows rows;
    struct Step {
        std::int64_t subkey;
        std::optional<std::int64_t> value;
        const char* after;
    };
    const Step steps[] = {
        {4, 40, "4=40"},         {2, std::nullopt, "2=-,4=40"}, {3, 0, "2=-,3=0,4=40"},
        {4, 41, "2=-,3=0,4=41"}, {2, 5, "2=5,3=0,4=41"},
    };
    for (const Step& step : steps) {
        run::StoredRows::set(rows, step.subkey, step.value);
        EXPECT_EQ(shown(rows), step.after);
    }
    struct Question {
        std::int64_t subkey;
        bool found;
        std::optional<std::int64_t> value;
        bool holds;
    };
    const Question questions[] = {
        {1, false, std::nullopt, false},
        {5, false, std::nullopt, false},
        {3, true, 0, true},
        {3, true, std::nullopt, false},
        {2, true, 5, true},
        {4, true, 40, false},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.subkey);
        const run::StoredRows::Row* row = run::StoredRows::find(rows, q.subkey);
        ASSERT_EQ(row != nullptr, q.found);
        if (row) {
            EXPECT_EQ(run::StoredRows::holds(*row, q.value), q.holds);
        }
    }
    run::StoredRows::KeyRows none;
    run::StoredRows::set(none, 1, std::nullopt);
    EXPECT_TRUE(run::StoredRows::holds(*run::StoredRows::find(none, 1), std::nullopt));
    EXPECT_FALSE(run::StoredRows::holds(*run::StoredRows::find(none, 1), 0));
}

// With held writes, a key met again in its batch begins a new batch; the rows are read again only
// when something failed since they were last read. One statement at a time: nothing of that.
TEST(StoredRows, AKeyMetAgainInItsBatchRereadsTheRowsOnlyAfterAFailure) {
    for (const bool batched : {true, false}) {
        SCOPED_TRACE(batched ? "held writes" : "one statement at a time");
        StoredBench bench(batched);
        ASSERT_TRUE(bench.h.ws.connections.ConnectionsReady);
        run::Workspace& ws = bench.h.ws;
        bench.rows->read();
        EXPECT_EQ(shown(bench.rows->meet(7)), "1=-,2=0,3=30");
        // Stored by another session: only a read that follows shows it.
        bench.h.destination.exec("INSERT INTO card_appset (cardid, ctrlno, group_no) VALUES (7, 4, 40)");
        run::StoredRows::set(bench.rows->meet(5), 9, 90);

        // Met again: nothing failed, so the rows are not read again.
        EXPECT_EQ(shown(bench.rows->meet(7)), "1=-,2=0,3=30");
        EXPECT_EQ(shown(bench.rows->meet(5)), "2=20,9=90");

        // A failure meanwhile: the next key met again in its batch has the rows read again.
        ++ws.report.table("CardAppSet").failedParts;
        EXPECT_EQ(shown(bench.rows->meet(7)), batched ? "1=-,2=0,3=30,4=40" : "1=-,2=0,3=30");
        EXPECT_EQ(shown(bench.rows->meet(5)), batched ? "2=20" : "2=20,9=90");
        // Once read again, a further meeting of a key in a new batch keeps them.
        run::StoredRows::set(bench.rows->meet(9), 2, 20);
        EXPECT_EQ(shown(bench.rows->meet(9)), "1=10,2=20");
    }
}

}  // namespace
}  // namespace kaven::test
