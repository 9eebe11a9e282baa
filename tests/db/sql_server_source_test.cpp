// The PELMOR-40 source on SQL Server: the translation of its connection strings to the FreeTDS
// driver, and the ODBC source path read for real from a PostgreSQL stand-in loaded with
// pelmor40_sample.mdb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/connection.h"
#include "data/query.h"
#include "db/connection_strings.h"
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

}  // namespace
}  // namespace kaven::db
