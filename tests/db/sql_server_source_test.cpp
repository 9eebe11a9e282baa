// The PELMOR-40 source on SQL Server: the translation of its connection strings to the FreeTDS
// driver, the ODBC source path read for real from a PostgreSQL stand-in loaded with
// pelmor40_sample.mdb, and every column type such a source can have, read through FreeTDS from
// the TDS emulator.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "core/connection_string.h"
#include "core/conversions.h"
#include "db/connection_strings.h"
#include "odbc/odbc_backend.h"
#include "odbc/odbc_connection.h"
#include "support/tds_peer.h"
#include "support/test_support.h"

namespace kaven::db {
namespace {

std::string translated(const std::string& adoString) {
    return data::sqlServerOdbcString(data::parseConnectionString(adoString));
}

TEST(SqlServerSource, ConnectionStringsTranslateToFreeTds) {
    struct Case {
        const char* name;
        std::string ado;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    SqlServerAccount login{SqlServerLogin::UserAndPassword, "dbhost", "sa", "pa;ss"};
    const Case cases[] = {
        {"host, integrated",
         sqlServerSourceConnectionString({SqlServerLogin::Integrated, "dbhost", "", ""}, "PELMOR"),
         {"Driver=FreeTDS;", "Server=dbhost;", "Port=1433;", "Database=PELMOR;"},
         {"UID=", "PWD="}},
        {"host,port",
         sqlServerCheckConnectionString({SqlServerLogin::Integrated, "10.1.2.3,1500", "", ""}),
         {"Server=10.1.2.3;", "Port=1500;", "Database=master;"},
         {"UID="}},
        {"host\\instance",
         sqlServerSourceConnectionString({SqlServerLogin::Integrated, "dbhost\\SQLEXPRESS", "", ""}, "PELMOR"),
         {"Server=dbhost\\SQLEXPRESS;", "Database=PELMOR;"},
         {"Port="}},
        {"user and password",
         sqlServerSourceConnectionString(login, "PELMOR"),
         {"Server=dbhost;", "UID=sa;", "PWD={pa;ss};", "Database=PELMOR;"},
         {}},
        // Nothing keeps the driver from encrypting when the server asks for it.
        {"encryption left to the server",
         sqlServerSourceConnectionString(login, "PELMOR"),
         {},
         {"Encrypt", "encrypt", "ENCRYPT"}},
    };
    for (const Case& c : cases) {
        std::string odbc = translated(c.ado);
        for (const std::string& piece : c.present)
            EXPECT_NE(odbc.find(piece), std::string::npos) << c.name << ": " << odbc;
        for (const std::string& piece : c.absent)
            EXPECT_EQ(odbc.find(piece), std::string::npos) << c.name << ": " << odbc;
    }
}

std::string pgType(data::FieldType type) {
    switch (type) {
        case data::FieldType::Integer:
            return "bigint";
        case data::FieldType::Float:
            return "double precision";
        case data::FieldType::Boolean:
            return "boolean";
        case data::FieldType::DateTime:
            return "timestamp(3)";
        case data::FieldType::Date:
            return "date";
        case data::FieldType::Time:
            return "time(3)";
        case data::FieldType::Binary:
            return "bytea";
        case data::FieldType::Text:
            break;
    }
    return "text";
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Copies tables of an Access file into a PostgreSQL database, typed as SQL Server would type them
// (bit for Yes/No, datetime for dates), keeping the physical row order in "kaven_row".
std::vector<std::string> copyTables(data::Connection& access, data::Backend& destination,
                                    const std::vector<std::string>& tables) {
    std::vector<std::string> selects;
    for (const std::string& table : tables) {
        data::Query source;
        source.setConnection(access);
        source.setSql("SELECT * FROM " + table);
        source.open();
        std::string create = "CREATE TABLE " + quoted(table) + " (kaven_row integer";
        std::string insert = "INSERT INTO " + quoted(table) + " VALUES (?";
        std::string columns;
        for (const data::Column& column : source.columns()) {
            create += ", " + quoted(column.name) + " " + pgType(column.type);
            insert += ", ?";
            columns += (columns.empty() ? "" : ", ") + quoted(column.name);
        }
        destination.execute(create + ")", {});
        int rowNumber = 0;
        for (source.first(); !source.eof(); source.next()) {
            data::Row row{data::Value::integer(rowNumber++)};
            for (std::size_t i = 0; i < source.columns().size(); ++i)
                row.push_back(source.valueAt(i));
            destination.execute(insert + ")", row);
        }
        selects.push_back("SELECT " + columns + " FROM " + quoted(table) + " ORDER BY kaven_row");
    }
    destination.commitPending();
    return selects;
}

std::vector<std::vector<std::string>> readAsText(data::Connection& connection, const std::string& sql) {
    data::Query query;
    query.setConnection(connection);
    query.setSql(sql);
    query.open();
    std::vector<std::vector<std::string>> rows;
    for (query.first(); !query.eof(); query.next()) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < query.columns().size(); ++i)
            fields.push_back(query.valueAt(i).asText());
        rows.push_back(std::move(fields));
    }
    return rows;
}

// The ODBC source path (a read-only ODBC session, as the SQL Server source opens) reads every
// field as the Access file gives it: dates (1890 too), integers, -1 flags, booleans and NULLs.
TEST(SqlServerSource, OdbcSourceReadsExactlyAsTheAccessFile) {
    KAVEN_REQUIRE_FIXTURES();
    struct FileTables {
        std::string file;
        std::vector<std::string> tables;
    };
    const FileTables files[] = {
        {"pelmor40_sample.mdb",
         {"DepartmentData", "HolderData", "CardData", "CardAppSet", "DevicePort", "DeviceUnit", "DoorUnit", "KX480Door",
          "Timer", "TimeZone", "HolidayDataType", "KX480AppSet", "KX480DiSet", "KX480DoSet", "KX480Flow"}},
        {"ornix4_sample.mdb", {"HolderData", "ControllerData", "CRAppSetData"}},  // Yes/No columns
    };
    for (const FileTables& f : files) {
        SCOPED_TRACE(f.file);
        test::PgTestDatabase pg(false);
        data::Connection access("adoAccess");
        access.setConnectionString(accessConnectionString(test::fixture(f.file), ""));
        access.open();
        std::vector<std::string> selects;
        {
            auto writer = data::openOdbcBackend(pg.odbcConnectionString(), 10, true, false);
            selects = copyTables(access, *writer, f.tables);
        }
        // Booleans as the driver's bit type, as SQL Server's bit columns arrive.
        std::string odbc = pg.odbcConnectionString();
        odbc.replace(odbc.find("BoolsAsChar=1"), 13, "BoolsAsChar=0");
        data::Connection source("adoSource");
        source.attach(data::openOdbcBackend(odbc, 10, false, false));
        for (std::size_t i = 0; i < f.tables.size(); ++i) {
            SCOPED_TRACE(f.tables[i]);
            auto fromAccess = readAsText(access, "SELECT * FROM " + f.tables[i]);
            auto fromOdbc = readAsText(source, selects[i]);
            ASSERT_FALSE(fromAccess.empty());
            EXPECT_EQ(fromOdbc, fromAccess);
        }
    }
}

std::vector<data::Value> columnValues(data::Connection& connection, const std::string& sql) {
    data::Query query;
    query.setConnection(connection);
    query.setSql(sql);
    query.open();
    std::vector<data::Value> values;
    for (query.first(); !query.eof(); query.next())
        values.push_back(query.valueAt(0));
    return values;
}

void openOnPeer(data::Connection& connection, const test::TdsPeer& peer) {
    connection.setConnectionString(sqlServerSourceConnectionString(
        {SqlServerLogin::UserAndPassword, peer.server(), test::TdsPeer::kUser, peer.password()},
        test::TdsPeer::kDatabase));
    connection.open();
}

// A PELMOR-40 column declared with one SQL Server type: what FreeTDS gives of it must read as the
// same column of the Access file does (as text, and as a date-time where Access holds one).
struct ColumnTypeCase {
    const char* type;
    const char* table;
    const char* column;
    std::string firstValue;  // the text of the first stored row as read from SQL Server
    bool padded = false;     // CHAR/NCHAR: stored padded with blanks, compared without them
    bool timeOnly = false;   // TIME keeps the time of day of an Access date-time, not its day
};

void PrintTo(const ColumnTypeCase& c, std::ostream* out) { *out << c.type << " " << c.table << "." << c.column; }

// Each column stands apart from the emulator's indexes (on the "...No" columns), which would give
// a one-column SELECT in index order.
const ColumnTypeCase kColumnTypes[] = {
    {"TIME", "Timer", "TimerStart", "1899-12-30 08:00:00", false, true},
    {"TIME(3)", "Timer", "TimerEnd", "1899-12-30 18:00:00", false, true},
    {"DATE", "HolderData", "Birthday", "1980-05-17"},
    {"DATETIME2", "HolderData", "StartDate", "2010-03-01"},
    {"DATETIMEOFFSET", "HolderData", "ExpiredDate", "2030-12-31"},
    {"SMALLDATETIME", "CardData", "EffectiveDate", "2020-01-01"},
    {"TINYINT", "KX480Door", "APBLevel", "0"},
    {"DECIMAL(10,0)", "KX480Door", "SensorStatus", "1"},
    {"NUMERIC(20,2)", "KX480Door", "RelayTime", "5"},
    {"MONEY", "DeviceUnit", "DeviceID", "12345"},
    {"SMALLMONEY", "KX480Door", "SensorCH", "7"},
    {"REAL", "KX480Door", "RelayCH", "7"},
    {"NCHAR(50)", "DepartmentData", "DepartmentName", "總公司" + std::string(47, ' '), true},
    {"CHAR(8)", "HolderData", "PIN", "1234    ", true},
    {"VARCHAR(50)", "KX480Door", "DoorName", "研發七號門"},          // in the server's Chinese code page
    {"NVARCHAR(-1)", "KX480AppSet", "Description", "  一般員工  "},  // NVARCHAR(MAX) in the emulator's file
};

class SqlServerColumnTypes : public ::testing::TestWithParam<ColumnTypeCase> {
protected:
    static void SetUpTestSuite() {
        if (test::fixturesDir().empty() || test::tdsEmulatorDir().empty()) return;
        test::TdsPeerOptions options;
        options.collation = "Chinese_Taiwan_Stroke_CI_AS";
        for (const ColumnTypeCase& c : kColumnTypes)
            options.columnTypes.push_back(std::string(c.table) + "." + c.column + "=" + c.type);
        peer_ = std::make_unique<test::TdsPeer>(options);
    }
    static void TearDownTestSuite() { peer_.reset(); }
    static std::unique_ptr<test::TdsPeer> peer_;
};

std::unique_ptr<test::TdsPeer> SqlServerColumnTypes::peer_;

// Both sides give the rows in stored order (a SELECT without ORDER BY on the emulator, the
// physical order of the Access file), so row i is the same record on both.
TEST_P(SqlServerColumnTypes, ReadsAsTheSameAccessColumn) {
    KAVEN_REQUIRE_FIXTURES();
    KAVEN_REQUIRE_TDS_PEER();
    const ColumnTypeCase& c = GetParam();
    const std::string sql = std::string("SELECT ") + c.column + " FROM " + c.table;
    data::Connection access("adoAccess");
    access.setConnectionString(accessConnectionString(test::fixture("pelmor40_sample.mdb"), ""));
    access.open();
    data::Connection server("adoSource");
    openOnPeer(server, *peer_);

    const auto fromAccess = columnValues(access, sql);
    const auto fromServer = columnValues(server, sql);
    ASSERT_EQ(fromServer.size(), fromAccess.size());
    ASSERT_FALSE(fromServer.empty());
    EXPECT_EQ(fromServer.front().asText(), c.firstValue);
    EXPECT_NE(peer_->log().find(std::string("columns ") + c.column + " "), std::string::npos);
    for (std::size_t row = 0; row < fromAccess.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const data::Value& expected = fromAccess[row];
        const data::Value& read = fromServer[row];
        EXPECT_EQ(read.isNull(), expected.isNull());
        if (c.padded) {
            EXPECT_EQ(data::trim(read.asText()), data::trim(expected.asText()));
        } else if (!c.timeOnly) {
            EXPECT_EQ(read.asText(), expected.asText());
        }
        if (c.timeOnly) {
            EXPECT_EQ(read.asDateTime(), (data::DateTime{0, expected.asDateTime().msOfDay}));
        } else if (expected.kind() == data::Value::Kind::DateTime) {
            EXPECT_EQ(read.asDateTime(), expected.asDateTime());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, SqlServerColumnTypes, ::testing::ValuesIn(kColumnTypes));

// Values at the edges of each type, in a table of the test's own, from servers that send the newer
// types natively (TDS 7.3 and 7.4) and from ones that send them as texts (TDS 7.1 and 7.2).
struct EdgeValueCase {
    const char* type;
    const char* stored;                  // SQLite literal
    const char* text;                    // as read at TDS 7.3 and 7.4
    std::optional<data::DateTime> when;  // as a date-time, at every version
};

TEST(SqlServerValues, EdgesOfEachTypeKeepTheirDigits) {
    KAVEN_REQUIRE_TDS_PEER();
    using data::DateTime;
    const EdgeValueCase cases[] = {
        // Seven digits of a second are cut to the millisecond, never rounded into the next day.
        {"TIME", "'23:59:59.999999'", "1899-12-30 23:59:59", DateTime::fromParts(1899, 12, 30, 23, 59, 59, 999)},
        {"TIME(0)", "'07:05:00'", "1899-12-30 07:05:00", DateTime::fromParts(1899, 12, 30, 7, 5)},
        {"DATETIME2", "'2026-12-15 09:30:05.123999'", "2026-12-15 09:30:05",
         DateTime::fromParts(2026, 12, 15, 9, 30, 5, 123)},
        {"DATE", "'0001-01-01'", "0001-01-01", DateTime::fromParts(1, 1, 1)},
        {"DATETIME2(0)", "'2030-12-31 13:45:10'", "2030-12-31 13:45:10", DateTime::fromParts(2030, 12, 31, 13, 45, 10)},
        {"DATE", "'2030-12-31'", "2030-12-31", DateTime::fromParts(2030, 12, 31)},
        // Written at +08:00 or -05:30: the clock time as written, not the UTC one (which here lies
        // on another day).
        {"DATETIMEOFFSET", "'2026-12-15 01:30:05.250 +08:00'", "2026-12-15 01:30:05",
         DateTime::fromParts(2026, 12, 15, 1, 30, 5, 250)},
        {"DATETIMEOFFSET(0)", "'2030-12-31 00:00:00 +08:00'", "2030-12-31", DateTime::fromParts(2030, 12, 31)},
        {"DATETIMEOFFSET(3)", "'2030-12-31 23:30:00.5 -05:30'", "2030-12-31 23:30:00",
         DateTime::fromParts(2030, 12, 31, 23, 30, 0, 500)},
        {"DATETIMEOFFSET(7)", "'0001-01-01 00:00:00.123456 +00:00'", "0001-01-01 00:00:00",
         DateTime::fromParts(1, 1, 1, 0, 0, 0, 123)},
        {"SMALLDATETIME", "'2079-06-06 23:59:00'", "2079-06-06 23:59:00", DateTime::fromParts(2079, 6, 6, 23, 59)},
        {"TINYINT", "255", "255", std::nullopt},
        {"MONEY", "'-214748.3648'", "-214748.3648", std::nullopt},
        // Seventeen digits: more than a double keeps.
        {"MONEY", "'123456789012345.67'", "123456789012345.67", std::nullopt},
        {"SMALLMONEY", "'12.34'", "12.34", std::nullopt},
        {"NUMERIC(28,6)", "'123456789.123456'", "123456789.123456", std::nullopt},
        {"REAL", "0.5", "0.5", std::nullopt},
        {"UNIQUEIDENTIFIER", "'6f9619ff-8b86-d011-b42d-00c04fc964ff'", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
         std::nullopt},
        // NVARCHAR(MAX), longer than a page of the driver and than 4,000 characters.
        {"NVARCHAR(-1)", "'門' || replace(hex(zeroblob(5000)), '00', 'x') || '門'", nullptr, std::nullopt},
    };
    std::string create = "CREATE TABLE Edges (";
    std::string insert = "INSERT INTO Edges VALUES (";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].type;
        insert += (i ? ", " : "") + std::string(cases[i].stored);
    }
    const std::string longText = "門" + std::string(5000, 'x') + "門";
    for (const char* maxTds : {"7.4", "7.3", "7.2", "7.1"}) {
        SCOPED_TRACE(std::string("TDS ") + maxTds);
        test::TdsPeerOptions options;
        options.maxTds = maxTds;
        options.statements = {create + ")", insert + ")"};
        test::TdsPeer peer(options);
        data::Connection server("adoSource");
        openOnPeer(server, peer);
        const bool native = std::string(maxTds) >= "7.3";
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const EdgeValueCase& c = cases[i];
            SCOPED_TRACE(c.type);
            const auto values = columnValues(server, "SELECT c" + std::to_string(i) + " FROM Edges");
            ASSERT_EQ(values.size(), 1u);
            const data::Value& read = values.front();
            if (c.when) {
                EXPECT_EQ(read.asDateTime(), *c.when) << read.asText();
                if (native) {
                    EXPECT_EQ(read.asText(), c.text);
                }
            } else {
                EXPECT_EQ(read.asText(), c.text ? std::string(c.text) : longText);
            }
        }
    }
}

}  // namespace
}  // namespace kaven::db
