// SQLite backend: the reading rules of the Access copy (booleans, date serials, NULL) through Query.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/access_reader.h"
#include "access/sqlite_backend.h"
#include "connect/connection.h"
#include "connect/query.h"
#include "core/decimal_text.h"
#include "core/errors.h"

namespace kaven::data {
namespace {

// A small Access-shaped copy: declared types as the Access reader writes them.
SqliteDb holderCopy() {
    // The three rows give each column two real values and a NULL. Date serials count days, with
    // the time as the fraction: .75 of a day is 18:00.
    SqliteDb db = SqliteDb::openMemory();
    db.exec(
        "CREATE TABLE HolderData (HolderNo TEXT, Serial INTEGER, Rate REAL, Active BOOLEAN, "
        "BirthDay DATETIME, Photo BLOB);"
        "INSERT INTO HolderData VALUES ('00012', 12, 1.5, 1, 41108.0, x'4142');"  // 2012-07-18
        "INSERT INTO HolderData VALUES ('王小明', 13, 2.0, 0, 41108.75, NULL);"   // 2012-07-18 18:00
        "INSERT INTO HolderData VALUES (NULL, NULL, NULL, NULL, NULL, NULL);");
    return db;
}

// Every test gets its own in-memory copy, so a test that changes rows cannot affect another. The
// query is declared after the connection it uses and is therefore destroyed first.
class SqliteBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        source.attach(makeSqliteBackend(holderCopy()));
        query.setConnection(source);
    }
    Connection source{"adoSource"};
    Query query{"adqMain"};
};

TEST_F(SqliteBackendTest, FieldsReadAsTheAccessProviderGaveThem) {
    // SQLite sorts NULL before numbers, so the all-NULL row comes first, then Serial 12 and 13.
    query.setSql(" SELECT * FROM HolderData ORDER BY Serial ");
    query.open();
    ASSERT_EQ(query.recordCount(), 3u);
    struct Case {
        const char* field;
        FieldType type;
        std::vector<std::string> texts;  // in the order of the rows (NULL row first)
    };
    // Each column shows one reading rule: 1 and 0 become True and False, a whole serial prints
    // without a time, 2.0 prints as 2, and the blob bytes 41 42 read as AB.
    const std::vector<Case> cases = {
        {"HolderNo", FieldType::Text, {"", "00012", "王小明"}},
        {"Serial", FieldType::Integer, {"", "12", "13"}},
        {"Rate", FieldType::Float, {"", "1.5", "2"}},
        {"Active", FieldType::Boolean, {"", "True", "False"}},
        {"BirthDay", FieldType::DateTime, {"", "2012-07-18", "2012-07-18 18:00:00"}},
        {"Photo", FieldType::Binary, {"", "AB", ""}},
    };
    for (const auto& c : cases) {
        // Each column is read from the first row again. The type is checked there, on the row
        // whose values are all NULL, so a NULL must not hide it.
        query.first();
        EXPECT_EQ(query.fieldByName(c.field).type(), c.type) << c.field;
        for (const auto& expected : c.texts) {
            ASSERT_FALSE(query.eof());
            EXPECT_EQ(query.fieldByName(c.field).asString(), expected) << c.field;
            query.next();
        }
    }
    query.first();
    EXPECT_TRUE(query.fieldByName("HolderNo").isNull());  // NULL stays apart from the empty text
}

TEST_F(SqliteBackendTest, ExpressionsTakeTheTypeOfTheirFirstValueAndParametersBindInOrder) {
    // Computed columns have no declared type in SQLite. Serial >= 12 keeps two rows, the name test
    // drops one of them, and the NULL row fails both comparisons, so n is 1 and r is 1.5 * 2 = 3.
    query.setSql("SELECT COUNT(*) AS n, MAX(Rate) * 2 AS r FROM HolderData WHERE Serial >= :low AND HolderNo <> :skip");
    query.setParam("low", Value::integer(12));
    query.setParam("skip", Value::text("王小明"));
    query.open();
    EXPECT_EQ(query.fieldByName("n").type(), FieldType::Integer);
    EXPECT_EQ(query.fieldByName("n").asInteger(), 1);
    EXPECT_EQ(query.fieldByName("r").type(), FieldType::Float);
    EXPECT_EQ(query.fieldByName("r").asString(), "3");
}

TEST_F(SqliteBackendTest, DateParametersMatchTheStoredSerial) {
    query.setSql("SELECT HolderNo FROM HolderData WHERE BirthDay = :day");
    // Midnight of that day equals the serial 41108.0 exactly; the row at 41108.75 is the same day
    // but must not match.
    query.setParam("day", Value::dateTime(DateTime::fromParts(2012, 7, 18)));
    query.open();
    ASSERT_EQ(query.recordCount(), 1u);
    EXPECT_EQ(query.fieldByName("HolderNo").asString(), "00012");
}

TEST(SqliteBackendDecimals, CurrencyAndDecimalColumnsReadAsFloatsWithEveryDigit) {
    SqliteDb db = SqliteDb::openMemory();
    // SQLite refuses a CREATE TABLE that names an unknown collation, so this has to run before the
    // exec, and before the database is moved into the backend.
    registerDecimalCollation(db.handle());
    // As the Access reader writes them; the last two rows hold numbers written by a statement.
    db.exec(
        "CREATE TABLE Fees (Amount DECIMAL TEXT COLLATE ACCESS_DECIMAL);"
        "INSERT INTO Fees VALUES ('922337203685477.5807'), ('-0.0001'), ('12.5'), ('3'), (NULL), (2.25), (1e20);");
    Connection source("adoSource");
    source.attach(makeSqliteBackend(std::move(db)));
    Query query("adqMain");
    query.setConnection(source);
    query.setSql("SELECT Amount FROM Fees");
    query.open();
    EXPECT_EQ(query.fieldByName("Amount").type(), FieldType::Float);
    struct Case {
        std::string text;
        std::optional<std::int64_t> integer;  // nullopt: too large for an integer
    };
    // The cases follow the order of the inserts. Integers are rounded, not cut: 12.5 gives 13 and
    // 2.25 gives 2, while NULL gives 0. The declared type contains TEXT, so SQLite stores the bare
    // numbers 2.25 and 1e20 as text too.
    const std::vector<Case> cases = {
        {"922337203685477.5807", 922337203685478},
        {"-0.0001", 0},
        {"12.5", 13},
        {"3", 3},
        {"", 0},
        {"2.25", 2},
        {"1E20", std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(query.eof()) << c.text;
        const Field& amount = query.fieldByName("Amount");
        EXPECT_EQ(amount.asString(), c.text);
        // 1E20 is beyond the 64-bit range of about 9.2E18, so asking for an integer must throw,
        // although its text still reads normally.
        if (c.integer)
            EXPECT_EQ(amount.asInteger(), *c.integer) << c.text;
        else
            EXPECT_THROW(amount.asInteger(), DataError) << c.text;
        query.next();
    }
    // Rows left over here would mean that the table and the case list no longer match.
    EXPECT_TRUE(query.eof());
}

TEST_F(SqliteBackendTest, RowsCannotBeWrittenBackButStatementsRun) {
    query.setSql("SELECT * FROM HolderData");
    query.open();
    // Appending and setting a field only fill a pending row; the refusal comes at post, and cancel
    // then drops that row.
    query.append();
    query.fieldByName("HolderNo").setAsString("x");
    EXPECT_THROW(query.post(), DataError);
    query.cancel();

    Query change("adqChk");
    change.setConnection(source);
    change.setSql("UPDATE HolderData SET Serial = Serial + 1 WHERE Serial IS NOT NULL");
    change.execSql();
    // Two of the three rows count, because the WHERE clause leaves out the NULL serial.
    EXPECT_EQ(change.rowsAffected(), 2);
}

TEST_F(SqliteBackendTest, AFailingStatementIsADataError) {
    query.setSql("SELECT * FROM NoSuchTable");
    EXPECT_THROW(query.open(), DataError);
    // A failed open must not leave the query marked as open.
    EXPECT_FALSE(query.active());
}

// Cards joined to their holders as the cards converter joins them, under the Access text order:
// holder "ab" is card holder "AB", card 7 appears twice, card 9 has no holder and holder 3 no card.
SqliteDb cardsAndHolders() {
    SqliteDb db = SqliteDb::openMemory();
    // Both tables declare COLLATE ACCESS, so the collation must be known to this connection before
    // they are created.
    registerAccessCollation(db.handle());
    db.exec(
        "CREATE TABLE HolderData (HolderNo TEXT COLLATE ACCESS, Name TEXT);"
        "CREATE TABLE CardData (CardNo TEXT COLLATE ACCESS, GetCardHolder TEXT COLLATE ACCESS);"
        "INSERT INTO HolderData VALUES ('2', 'second'), ('ab', 'letters'), ('1', 'first'), ('3', 'cardless');"
        "INSERT INTO CardData VALUES ('7', '1'), ('5', 'AB'), ('7', '2'), ('9', 'nobody'), ('6', NULL), "
        "('4', '1'), ('8', 'ab');");
    return db;
}

TEST(SqliteBackendReadingIndex, AJoinReturnsTheSameRowsInTheSameOrderAndUsesTheIndex) {
    Connection source("adoSource");
    source.attach(makeSqliteBackend(cardsAndHolders()));
    // The leading space matters: the plan below puts EXPLAIN QUERY PLAN directly in front of this
    // text. The RIGHT JOIN keeps cards without a holder, whose Name is then NULL.
    const std::string join =
        " SELECT CardData.CardNo, HolderData.Name FROM HolderData RIGHT JOIN CardData "
        "ON HolderData.HolderNo = CardData.GetCardHolder ORDER BY CardData.CardNo ";
    // Runs the join in a fresh Query each time and flattens it to one string, so a change in row
    // order shows as well as a change in content. A NULL name adds nothing after the equals sign,
    // as in "6= ".
    const auto rows = [&] {
        Query query("adqMain");
        query.setConnection(source);
        query.setSql(join);
        query.open();
        std::string text;
        for (; !query.eof(); query.next())
            text += query.fieldByName("CardNo").asString() + "=" + query.fieldByName("Name").asString() + " ";
        return text;
    };
    // The last column of each EXPLAIN QUERY PLAN row is the readable detail, which names the index
    // a step uses.
    const auto plan = [&] {
        std::string text;
        for (const Row& row : source.backend().select("EXPLAIN QUERY PLAN" + join, {}).rows)
            text += row.back().asText() + "; ";
        return text;
    };
    // Card 7 of holder "2" comes before card 7 of holder "1": the holders are stored in that order.
    const std::string expected = "4=first 5=letters 6= 7=second 7=first 8=letters 9= ";
    EXPECT_EQ(rows(), expected);
    // A temporary index that SQLite builds for one query is reported as USING AUTOMATIC, so it
    // does not match this search; only a stored index does.
    EXPECT_EQ(plan().find("USING INDEX"), std::string::npos);

    source.backend().indexForReading("CardData", "GetCardHolder");
    source.backend().indexForReading("CardData", "GetCardHolder");  // a second time changes nothing
    // ORDER BY CardNo alone does not settle the order of the two cards numbered 7, so this checks
    // that the index leaves their order unchanged.
    EXPECT_EQ(rows(), expected);
    EXPECT_NE(plan().find("USING INDEX"), std::string::npos) << plan();
}

TEST(SqliteBackendReadingIndex, ANameThatFindsNoColumnIsIgnored) {
    Connection source("adoSource");
    source.attach(makeSqliteBackend(cardsAndHolders()));
    // The pairs cover a missing table, a missing column, and names containing quotes and SQL,
    // which must be treated as plain names and never run.
    for (const auto& [table, column] :
         std::vector<std::pair<std::string, std::string>>{{"NoSuchTable", "CardNo"},
                                                          {"CardData", "NoSuchColumn"},
                                                          {"Card\"Data", "x\"); DROP TABLE CardData; --"}}) {
        EXPECT_NO_THROW(source.backend().indexForReading(table, column)) << table << "." << column;
    }
    // All seven inserted cards are still there, so none of the names above altered the table.
    EXPECT_EQ(source.backend().select("SELECT COUNT(*) FROM CardData", {}).rows.at(0).at(0).asText(), "7");
}

}  // namespace
}  // namespace kaven::data
