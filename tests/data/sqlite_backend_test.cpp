// SQLite backend: the reading rules of the Access copy (booleans, date serials, NULL) through Query.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/decimal_text.h"
#include "data/errors.h"
#include "data/query.h"
#include "data/sqlite_backend.h"

namespace kaven::data {
namespace {

// A small Access-shaped copy: declared types as the Access reader writes them.
SqliteDb holderCopy() {
    // The database lives in memory and moves out with the return value, so a test that calls this
    // gets rows of its own and can change them without touching another test.
    SqliteDb db = SqliteDb::openMemory();
    // A date is stored as days counted from 1899-12-30 with the time as the fraction: 41108.75 is
    // 2012-07-18 plus three quarters of a day, 18:00. The blob x'4142' is the bytes of the letters
    // AB.
    db.exec(
        "CREATE TABLE HolderData (HolderNo TEXT, Serial INTEGER, Rate REAL, Active BOOLEAN, "
        "BirthDay DATETIME, Photo BLOB);"
        "INSERT INTO HolderData VALUES ('00012', 12, 1.5, 1, 41108.0, x'4142');"  // 2012-07-18
        "INSERT INTO HolderData VALUES ('王小明', 13, 2.0, 0, 41108.75, NULL);"   // 2012-07-18 18:00
        "INSERT INTO HolderData VALUES (NULL, NULL, NULL, NULL, NULL, NULL);");
    return db;
}

class SqliteBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        source.attach(makeSqliteBackend(holderCopy()));
        query.setConnection(source);
    }
    // Declared before query, so it is destroyed after it: the query refers to this connection
    // rather than owning one.
    Connection source{"adoSource"};
    Query query{"adqMain"};
};

TEST_F(SqliteBackendTest, FieldsReadAsTheAccessProviderGaveThem) {
    // SQLite sorts NULL before numbers, so ascending order gives the NULL row, then 12, then 13.
    // The expected texts below rely on this order.
    query.setSql(" SELECT * FROM HolderData ORDER BY Serial ");
    query.open();
    ASSERT_EQ(query.recordCount(), 3u);
    struct Case {
        const char* field;
        FieldType type;
        std::vector<std::string> texts;  // in the order of the rows (NULL row first)
    };
    // A NULL reads as empty text in every column type here. A whole float prints without a
    // fraction (2.0 gives "2"), and a date at midnight prints without a time.
    const std::vector<Case> cases = {
        {"HolderNo", FieldType::Text, {"", "00012", "王小明"}},
        {"Serial", FieldType::Integer, {"", "12", "13"}},
        {"Rate", FieldType::Float, {"", "1.5", "2"}},
        {"Active", FieldType::Boolean, {"", "True", "False"}},
        {"BirthDay", FieldType::DateTime, {"", "2012-07-18", "2012-07-18 18:00:00"}},
        {"Photo", FieldType::Binary, {"", "AB", ""}},
    };
    for (const auto& c : cases) {
        query.first();
        // Checked on the NULL row, where no value could reveal the type, so it has to come from
        // the declared column.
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
    // Both result columns are expressions without a declared type. Serial >= 12 drops the NULL row
    // and the second condition drops row 13, leaving one row: n is 1 and r is 1.5 * 2, printed as
    // "3".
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
    // Without a time this is midnight, serial 41108.0, so the row at 41108.75 on the same day does
    // not match.
    query.setParam("day", Value::dateTime(DateTime::fromParts(2012, 7, 18)));
    query.open();
    ASSERT_EQ(query.recordCount(), 1u);
    EXPECT_EQ(query.fieldByName("HolderNo").asString(), "00012");
}

TEST(SqliteBackendDecimals, CurrencyAndDecimalColumnsReadAsFloatsWithEveryDigit) {
    SqliteDb db = SqliteDb::openMemory();
    // SQLite looks the collation up on the connection that runs CREATE TABLE, so it must be
    // registered on this handle first.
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
    // These follow insertion order. Integers are rounded, not cut: 12.5 gives 13 and 2.25 gives 2.
    // The first amount has 19 digits, more than a double can hold, and 1e20 exceeds the 64-bit
    // limit of about 9.2e18.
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
        if (c.integer)
            EXPECT_EQ(amount.asInteger(), *c.integer) << c.text;
        else
            EXPECT_THROW(amount.asInteger(), DataError) << c.text;
        query.next();
    }
    EXPECT_TRUE(query.eof());
}

TEST_F(SqliteBackendTest, RowsCannotBeWrittenBackButStatementsRun) {
    query.setSql("SELECT * FROM HolderData");
    query.open();
    query.append();
    query.fieldByName("HolderNo").setAsString("x");
    // Appending and setting a field succeed; the refusal comes when the row is posted.
    EXPECT_THROW(query.post(), DataError);
    query.cancel();

    Query change("adqChk");
    change.setConnection(source);
    change.setSql("UPDATE HolderData SET Serial = Serial + 1 WHERE Serial IS NOT NULL");
    change.execSql();
    // Two of the three rows have a Serial; the WHERE clause leaves out the NULL one.
    EXPECT_EQ(change.rowsAffected(), 2);
}

TEST_F(SqliteBackendTest, AFailingStatementIsADataError) {
    query.setSql("SELECT * FROM NoSuchTable");
    EXPECT_THROW(query.open(), DataError);
    EXPECT_FALSE(query.active());
}

}  // namespace
}  // namespace kaven::data
