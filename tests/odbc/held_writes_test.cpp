// Held-back destination writes: which statements join, how many statements reach the server, and
// that a refused batch refuses exactly the writes the server refuses alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "core/errors.h"
#include "odbc/held_writes.h"
#include "odbc/odbc_backend.h"
#include "support/test_support.h"

namespace kaven::data {
namespace {

using test::PgTestDatabase;

// Held inserts of one form, as the writer makes them for a converter's rows (no casts) or a
// dataset's rows (each marker cast to its column's type).
std::shared_ptr<InsertForm> formOfT(bool casts) {
    auto form = std::make_shared<InsertForm>();
    form->table = "t";
    form->columns = {"id", "note"};
    if (casts) form->casts = {"pg_catalog.int4", "pg_catalog.text"};
    form->arrays = {{"pg_catalog.int4", InsertForm::ArrayColumn::Takes::Integers},
                    {"pg_catalog.text", InsertForm::ArrayColumn::Takes::Texts}};
    return form;
}

TEST(HeldWrites, RowsJoinAsArraysOnlyWhenEveryValueFitsItsColumn) {
    const auto form = formOfT(false);
    const auto write = [&](std::vector<Value> values) { return HeldWrite{.form = form, .values = std::move(values)}; };
    const HeldWrite first = write({Value::integer(1), Value::text("a \"b\" \\c"), Value::integer(-2), Value()});
    const HeldWrite second = write({Value(), Value::text("NULL")});
    const auto joined = joinedInsert({&first, &second}, true);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->first,
              "INSERT INTO t ( id, note ) SELECT unnest( ?::pg_catalog.int4[] ), unnest( ?::pg_catalog.text[] )");
    ASSERT_EQ(joined->second.size(), 2u);
    EXPECT_EQ(joined->second[0].asText(), R"({1,-2,NULL})");
    EXPECT_EQ(joined->second[1].asText(), R"({"a \"b\" \\c",NULL,"NULL"})");

    // A text reaches an integer column as its text; the column's input reads it.
    const HeldWrite textForNumber = write({Value::text("3"), Value::text("x")});
    const auto withText = joinedInsert({&second, &textForNumber}, true);
    ASSERT_TRUE(withText);
    EXPECT_EQ(withText->second[0].asText(), R"({NULL,"3"})");

    // Any other value goes in rows of markers, bound as it is.
    const HeldWrite numberForText = write({Value::integer(3), Value::integer(4)});
    const HeldWrite floatValue = write({Value::integer(3), Value::real(1.5)});
    for (const HeldWrite* odd : {&numberForText, &floatValue}) {
        EXPECT_FALSE(joinedInsert({&first, odd}, true));
        const auto plain = joinedInsert({&first, odd}, false);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->first, "INSERT INTO t ( id, note ) VALUES ( ?, ? ), ( ?, ? ), ( ?, ? )");
        ASSERT_EQ(plain->second.size(), 6u);
        EXPECT_EQ(plain->second[5].kind(), odd->values[1].kind());
    }

    // With casts, every value goes as its column's input text: in arrays, and in rows whose markers
    // carry the casts.
    const auto cast = formOfT(true);
    const HeldWrite day{.form = cast, .values = {Value::integer(7), Value::date(DateTime::fromParts(2024, 2, 29))}};
    const HeldWrite real{.form = cast, .values = {Value::integer(8), Value::real(1.5)}};
    const auto castArrays = joinedInsert({&day, &real}, true);
    ASSERT_TRUE(castArrays);
    EXPECT_EQ(castArrays->second[0].asText(), R"({"7","8"})");
    EXPECT_EQ(castArrays->second[1].asText(), R"({"2024-02-29","1.5"})");
    const auto castRows = joinedInsert({&day}, false);
    ASSERT_TRUE(castRows);
    EXPECT_EQ(castRows->first, "INSERT INTO t ( id, note ) VALUES ( ?::pg_catalog.int4, ?::pg_catalog.text )");
    EXPECT_EQ(castRows->second[1].asText(), "2024-02-29");
}

TEST(HeldWrites, AHandedOutNumberIsFilledInAsTheRowsAreSent) {
    const auto form = formOfT(false);
    const auto next = std::make_shared<std::int64_t>(41);
    const auto numbered = [&](const char* note) {
        return HeldWrite{
            .form = form, .values = {Value(), Value::text(note)}, .number = HandedOutNumber{.next = next, .column = 0}};
    };
    const HeldWrite a = numbered("a"), plain{.form = form, .values = {Value::integer(5), Value::text("b")}},
                    c = numbered("c");
    const auto arrays = joinedInsert({&a, &plain, &c}, true);
    ASSERT_TRUE(arrays);
    EXPECT_EQ(arrays->second[0].asText(), "{41,5,42}");
    const auto rows = joinedInsert({&c}, false);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->second[0].asInteger(), 41);
    EXPECT_EQ(*next, 41);  // taken only once the rows are stored
}

// An owner that notes every refusal it is told of.
class NotingOwner : public WriteOwner {
public:
    explicit NotingOwner(std::string name, std::vector<std::string>& refusals)
        : name_(std::move(name)), refusals_(refusals) {}
    bool stillWanted() const override { return !refused_; }
    void refused(const std::string& errorText, ErrorKind) override {
        refused_ = true;
        refusals_.push_back(name_ + ": " + (errorText.find("t_v_check") != std::string::npos ? "check" : errorText));
    }

private:
    std::string name_;
    std::vector<std::string>& refusals_;
    bool refused_ = false;
};

class HeldWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every statement that stores rows in t leaves one line in statements.
        db.exec(
            "CREATE TABLE t (id integer PRIMARY KEY, v integer CONSTRAINT t_v_check CHECK (v >= 0), note text);"
            "CREATE TABLE statements (n serial);"
            "CREATE FUNCTION note_statement() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN INSERT INTO statements DEFAULT VALUES; RETURN NULL; END $$;"
            "CREATE TRIGGER t_statements AFTER INSERT OR UPDATE ON t FOR EACH STATEMENT "
            "EXECUTE FUNCTION note_statement();");
        destination.attach(openOdbcBackend(db.odbcConnectionString(), 5, true, false));
    }
    std::string scalar(const std::string& sql) const {
        std::string value = db.scalar(sql);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    void insertRows(int from, int to, int refusedId) { insertRows(from, to, std::set<int>{refusedId}); }
    // Rows `from` to `to` - 1 with v = id, except the ids in `refused` (v = -1, which the check
    // refuses); `id` stores a row under another id (a duplicate key).
    void insertRows(int from, int to, const std::set<int>& refused, const std::map<int, int>& id = {}) {
        for (int row = from; row < to; ++row) {
            destination.backend().setWriteOwner(std::make_shared<NotingOwner>("row " + std::to_string(row), refusals));
            try {
                insert({"id", "v"}, {Value::integer(id.contains(row) ? id.at(row) : row),
                                     Value::integer(refused.contains(row) ? -1 : row)});
            } catch (const DataError& error) {
                const bool check = std::string(error.what()).find("t_v_check") != std::string::npos;
                refusals.push_back("row " + std::to_string(row) + ": at once, " + (check ? "check" : error.what()));
            }
        }
        destination.backend().setWriteOwner(nullptr);
    }

    // Rows of t held back as a converter's rows are, or inserted at once when the session holds
    // nothing; `number` names the column that takes a number handed out from `next`.
    void insert(const std::vector<std::string>& columns, std::vector<Value> values,
                const std::shared_ptr<std::int64_t>& next = nullptr, std::size_t number = 0) {
        TableRows rows{.table = "t", .columns = columns, .values = values};
        if (next) rows.number = HandedOutNumber{.next = next, .column = number};
        if (destination.backend().holdRows(std::move(rows))) return;
        if (next) values[number] = Value::integer(*next);
        std::string names, markers;
        for (const std::string& column : columns) {
            names += (names.empty() ? "" : ", ") + column;
            markers += markers.empty() ? "?" : ", ?";
        }
        destination.backend().execute("INSERT INTO t ( " + names + " ) VALUES ( " + markers + " )", values);
        if (next) ++*next;
    }

    PgTestDatabase db{false};
    Connection destination;
    std::vector<std::string> refusals;
};

TEST_F(HeldWritesTest, InsertsGoInBatchesAndARefusedBatchRefusesOnlyItsBadRow) {
    insertRows(0, 2500, 1234);
    destination.flushWrites();
    destination.commitPending();

    EXPECT_EQ(refusals, std::vector<std::string>{"row 1234: check"});
    EXPECT_EQ(scalar("SELECT count(*) || ' ' || sum(v) FROM t"), "2499 3122516");
    // The 2,500 rows went as one statement and were refused; then halves in order, the half with
    // row 1234 halved again, down to rows 1233-1236 sent one by one: 12 statements stored rows.
    EXPECT_EQ(scalar("SELECT count(*) FROM statements"), "12");
}

TEST_F(HeldWritesTest, ABatchRefusedWhileSentAheadIsHalvedByTheNextFlush) {
    // Enough rows to be sent ahead while more are held; the refused batch comes back to the
    // converter's side, which halves it.
    const int count = static_cast<int>(HeldWrites::kHeldLimit) + 1000;
    insertRows(0, count, {100});
    destination.flushWrites();
    destination.commitPending();

    EXPECT_EQ(refusals, std::vector<std::string>{"row 100: check"});
    EXPECT_EQ(scalar("SELECT count(*) FROM t"), std::to_string(count - 1));
    EXPECT_LT(std::stoi(scalar("SELECT count(*) FROM statements")), 40);
}

TEST_F(HeldWritesTest, TheOtherWritesOfAFailedRecordAreDroppedAndTheRestStillGoJoined) {
    // Rows 10 (refused) and 2000 belong to one record; every other row is a record of its own.
    const auto shared = std::make_shared<NotingOwner>("record of rows 10 and 2000", refusals);
    for (int row = 0; row < 3000; ++row) {
        destination.backend().setWriteOwner(
            row == 10 || row == 2000 ? shared : std::make_shared<NotingOwner>("row " + std::to_string(row), refusals));
        insert({"id", "v"}, {Value::integer(row), Value::integer(row == 10 ? -1 : row)});
    }
    destination.backend().setWriteOwner(nullptr);
    destination.flushWrites();
    destination.commitPending();

    EXPECT_EQ(refusals, std::vector<std::string>{"record of rows 10 and 2000: check"});
    EXPECT_EQ(scalar("SELECT count(*) FROM t"), "2998");
    EXPECT_EQ(scalar("SELECT count(*) FROM t WHERE id IN (10, 2000)"), "0");
    EXPECT_LT(std::stoi(scalar("SELECT count(*) FROM statements")), 40);
}

TEST_F(HeldWritesTest, ARefusedBatchIsHalvedInOrderUntilEachBadRowGoesAlone) {
    // Two rows the check refuses, in different halves and close together, and a key stored twice:
    // alone, the first row with id 7 is stored and the second (row 2300) refused.
    insertRows(0, 3000, {1, 1500, 1507}, {{2300, 7}});
    destination.flushWrites();
    destination.commitPending();

    ASSERT_EQ(refusals.size(), 4u);
    EXPECT_EQ(refusals[0], "row 1: check");
    EXPECT_EQ(refusals[1], "row 1500: check");
    EXPECT_EQ(refusals[2], "row 1507: check");
    EXPECT_NE(refusals[3].find("row 2300: "), std::string::npos) << refusals[3];
    EXPECT_NE(refusals[3].find("duplicate key"), std::string::npos) << refusals[3];
    EXPECT_EQ(scalar("SELECT count(*) || ' ' || sum(v) FROM t"),
              "2996 " + std::to_string(2999 * 3000 / 2 - 1 - 1500 - 1507 - 2300));
    EXPECT_EQ(scalar("SELECT v FROM t WHERE id = 7"), "7");
    // Far fewer statements than the 2,996 stored rows.
    EXPECT_LT(std::stoi(scalar("SELECT count(*) FROM statements")), 60);
}

TEST_F(HeldWritesTest, TextsAndNullsJoinedAsArraysArriveUnchanged) {
    const std::vector<std::optional<std::string>> notes = {"plain",
                                                           "",
                                                           " blanks at both ends ",
                                                           "quote \" and backslash \\ and \\\"",
                                                           "{braces},commas",
                                                           "NULL",
                                                           std::nullopt,
                                                           "王小明 Müller",
                                                           "line\nbreak\ttab",
                                                           "'); DROP TABLE t; --"};
    destination.backend().setWriteOwner(std::make_shared<NotingOwner>("rows", refusals));
    for (std::size_t i = 0; i < notes.size(); ++i)
        insert({"id", "v", "note"},
               {Value::integer(static_cast<std::int64_t>(i)), Value(), notes[i] ? Value::text(*notes[i]) : Value()});
    destination.backend().setWriteOwner(nullptr);
    destination.commitPending();
    EXPECT_TRUE(refusals.empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM statements"), "1");  // one statement for all of them
    Query rows;
    rows.setConnection(destination);
    rows.setSql("SELECT id, v, note FROM t ORDER BY id");
    rows.open();
    for (const std::optional<std::string>& note : notes) {
        ASSERT_FALSE(rows.eof());
        EXPECT_TRUE(rows.fieldByName("v").isNull());
        EXPECT_EQ(rows.fieldByName("note").isNull(), !note);
        EXPECT_EQ(rows.fieldByName("note").asString(), note.value_or("")) << note.value_or("NULL");
        rows.next();
    }
    EXPECT_TRUE(rows.eof());
}

TEST_F(HeldWritesTest, OneStatementPerRecordWhenBatchingIsOff) {
    destination.setBatchedWrites(false);
    insertRows(0, 30, 7);
    destination.commitPending();
    EXPECT_EQ(refusals, std::vector<std::string>{"row 7: at once, check"});
    EXPECT_EQ(scalar("SELECT count(*) FROM statements"), "29");
}

TEST_F(HeldWritesTest, ARefusedRowTakesNoNumber) {
    auto next = std::make_shared<std::int64_t>(10);
    for (int row = 0; row < 5; ++row) {
        destination.backend().setWriteOwner(std::make_shared<NotingOwner>("row " + std::to_string(row), refusals));
        insert({"id", "v", "note"},
               {Value(), Value::integer(row == 2 ? -5 : row), Value::text("row " + std::to_string(row))}, next, 0);
    }
    destination.backend().setWriteOwner(nullptr);
    EXPECT_EQ(*next, 10);  // nothing sent yet: the numbers are taken as the rows are stored
    destination.commitPending();
    EXPECT_EQ(refusals, std::vector<std::string>{"row 2: check"});
    EXPECT_EQ(*next, 14);
    EXPECT_EQ(scalar("SELECT string_agg(id || '=' || note, ',' ORDER BY id) FROM t"),
              "10=row 0,11=row 1,12=row 3,13=row 4");
}

TEST_F(HeldWritesTest, NumbersStayInOrderWithoutGapsWhenRowsAreSentAheadAndSomeAreRefused) {
    // Enough numbered rows to be sent ahead from another thread while more are held; refused rows
    // in the batch sent ahead, in the rows held meanwhile, and alone at the end.
    const int count = static_cast<int>(HeldWrites::kHeldLimit) + 3000;
    const std::set<int> refused = {5000, 9000, count - 500, count - 1};
    auto next = std::make_shared<std::int64_t>(10);
    for (int row = 0; row < count; ++row) {
        destination.backend().setWriteOwner(std::make_shared<NotingOwner>("row " + std::to_string(row), refusals));
        insert({"id", "v"}, {Value(), Value::integer(refused.contains(row) ? -1 : row)}, next, 0);
    }
    destination.backend().setWriteOwner(nullptr);
    destination.flushWrites();
    destination.commitPending();

    EXPECT_EQ(refusals.size(), refused.size());
    const int stored = count - static_cast<int>(refused.size());
    EXPECT_EQ(*next, 10 + stored);
    EXPECT_EQ(scalar("SELECT count(*) || ' ' || min(id) || ' ' || max(id) FROM t"),
              fmt::format("{} 10 {}", stored, 9 + stored));
    // The stored rows took the numbers in the order they were made.
    EXPECT_EQ(
        scalar("SELECT count(*) FROM (SELECT id, row_number() OVER (ORDER BY v) AS r FROM t) x WHERE id <> 9 + r"),
        "0");
}

TEST_F(HeldWritesTest, AReadOrAnImmediateStatementSendsWhatIsHeldFirst) {
    destination.backend().setWriteOwner(std::make_shared<NotingOwner>("row", refusals));
    insert({"id", "v"}, {Value::integer(1), Value::integer(1)});
    Query count;
    count.setConnection(destination);
    count.setSql("SELECT count(*) AS n FROM t");
    count.open();
    EXPECT_EQ(count.fieldByName("n").asInteger(), 1);

    insert({"id", "v"}, {Value::integer(2), Value::integer(2)});
    // The update must find the row that is still held back.
    EXPECT_EQ(destination.backend().execute("UPDATE t SET note = 'seen' WHERE id = 2", {}), 1);
    destination.backend().setWriteOwner(nullptr);
}

TEST_F(HeldWritesTest, AnEditThatChangesNothingSendsNothing) {
    db.exec("INSERT INTO t VALUES (1, 5, 'five'), (2, 6, 'six')");
    Query rows;
    rows.setConnection(destination);
    rows.setSql(TableSelect{"t", " ORDER BY id"});
    rows.open();
    const std::uint64_t before = destination.backend().writesRequested();
    rows.edit();
    rows.fieldByName("v").setAsString("5");
    rows.fieldByName("note").setAsString("five");
    rows.post();
    EXPECT_EQ(destination.backend().writesRequested(), before);
    rows.next();
    rows.edit();
    rows.fieldByName("v").setAsString("6");
    rows.fieldByName("note").setAsString("SIX");
    rows.post();
    EXPECT_EQ(destination.backend().writesRequested(), before + 1);
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT string_agg(id || '=' || v || note, ',' ORDER BY id) FROM t"), "1=5five,2=6SIX");
    // The setup's insert and the one update.
    EXPECT_EQ(scalar("SELECT count(*) FROM statements"), "2");
}

}  // namespace
}  // namespace kaven::data
