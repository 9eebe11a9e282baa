// The tables and columns each converter declares beside its statements, held against what the
// converters really touch: every table key of each sample runs alone, refreshing and with
// delete-first, as a login that may do on the destination exactly what the key and the closing
// user pass declare, reading a copy of the sample that keeps only the declared tables and columns.
// A twin run as the superuser on the whole sample must give the same counts and the same
// destination: a column, a table or a right used but not declared fails records or converters.
#include <gtest/gtest.h>

#include <unistd.h>
#include <set>
#include <string>
#include <vector>

#include "access/access_reader.h"
#include "access/sqlite_backend.h"
#include "convert/converters.h"
#include "core/conversions.h"
#include "db/language_texts.h"
#include "holders_test_support.h"
#include "odbc/odbc_backend.h"
#include "run/driver.h"
#include "run/finish_users.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const run::TableUses& usesOf(const std::string& tableKey) {
    for (const run::ConverterEntry& entry : convert::converterTable())
        if (entry.tableKey == tableKey) return *entry.uses;
    throw std::runtime_error("no converter " + tableKey);
}

std::vector<std::string> sqliteColumn(sqlite3* db, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    while (sqlite3_step(statement) == SQLITE_ROW)
        values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return values;
}

// The sample as an Access copy with only the tables and columns of `uses` left.
std::unique_ptr<data::Backend> declaredPartOf(const std::string& file, const run::TableUses& uses) {
    data::SqliteDb db = data::loadAccessFile(file, "");
    std::set<std::string> tables;
    std::set<std::pair<std::string, std::string>> columns;
    for (const run::SourceUse& use : uses.source) {
        tables.insert(upper(use.table));
        for (const std::string& column : use.columns)
            columns.emplace(upper(use.table), upper(column));
    }
    for (const std::string& index :
         sqliteColumn(db.handle(), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
        db.exec("DROP INDEX \"" + index + "\"");
    for (const std::string& table : sqliteColumn(db.handle(), "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        if (!tables.contains(upper(table))) {
            db.exec("DROP TABLE \"" + table + "\"");
            continue;
        }
        for (const std::string& column :
             sqliteColumn(db.handle(), "SELECT name FROM pragma_table_info('" + table + "')"))
            if (!columns.contains({upper(table), upper(column)}))
                db.exec("ALTER TABLE \"" + table + "\" DROP COLUMN \"" + column + "\"");
    }
    return data::makeSqliteBackend(std::move(db));
}

// The grants that give `role` exactly what `uses` declare on the destination.
std::string grantsOf(const run::TableUses& uses, const std::string& role) {
    std::string sql = "REVOKE ALL ON ALL TABLES IN SCHEMA public FROM " + role + ";";
    for (const run::DestinationUse& use : uses.destination) {
        std::string list;
        for (const std::string& column : use.columns)
            list += (list.empty() ? "" : ", ") + ("\"" + column + "\"");
        for (const auto& [right, name] :
             {std::pair{run::kSelect, "SELECT"}, {run::kInsert, "INSERT"}, {run::kUpdate, "UPDATE"}})
            if ((use.rights & right) && !list.empty())
                sql += std::string(" GRANT ") + name + " (" + list + ") ON " + use.table + " TO " + role + ";";
        if (use.rights & run::kDelete) sql += " GRANT DELETE ON " + use.table + " TO " + role + ";";
        if (use.wholeRows) sql += " GRANT SELECT ON " + use.table + " TO " + role + ";";
    }
    return sql;
}

// A workspace whose runs read `openSource()` and write to its own database as `login`.
class Twin {
public:
    explicit Twin(bool ornix4) {
        h_.settings.ornix4 = ornix4;
        h_.ws.connections.setConnectionOpener([this](data::Connection& connection) {
            if (&connection == &h_.ws.adoDestination1())
                connection.attach(data::openOdbcBackend(destinationString(), 5, true, false));
            else
                connection.attach(openSource());
        });
    }

    void run(const std::vector<std::string>& keys, bool deleteFirst) {
        h_.settings.deleteFirst = deleteFirst;
        h_.tables.selectOnly(keys);
        h_.messages.shown.clear();
        run::btnExchangClick(h_.ws, convert::converterTable());
    }

    std::string destinationString() const {
        std::string text = h_.destination.odbcConnectionString();
        if (login.empty()) return text;
        const std::size_t from = text.find("UID=");
        const std::size_t to = text.find("};", from) + 2;
        return text.replace(from, to - from, "UID=" + login + ";PWD={" + password + "};");
    }

    RunHarness h_;
    std::function<std::unique_ptr<data::Backend>()> openSource;
    std::string login;
    std::string password;
};

// What a run did, key by key, as the report counts it.
std::string countsOf(const run::RunReport& report) {
    std::string text;
    for (const run::TableTally& tally : report.tables())
        text += tally.tableKey + " read " + std::to_string(tally.read) + " inserted " + std::to_string(tally.inserted) +
                " updated " + std::to_string(tally.updated) + " passed " + std::to_string(tally.passedOver) +
                " failed " + std::to_string(tally.failed) + "+" + std::to_string(tally.failedParts) +
                (tally.abortError.empty() ? "" : " stopped: " + tally.abortError) + "\n";
    for (const std::string& error : report.runErrors())
        text += "run error: " + error + "\n";
    for (const std::string& error : report.finishUsers().errors)
        text += "FinishUsers: " + error + "\n";
    return text;
}

class DeclaredUses : public ::testing::TestWithParam<bool> {};

TEST_P(DeclaredUses, EachKeyRunsOnWhatItDeclaresAsOnEverything) {
    KAVEN_REQUIRE_FIXTURES();
    const bool ornix4 = GetParam();
    const std::string file = fixture(ornix4 ? "ornix4_sample.mdb" : "pelmor40_sample.mdb");
    FixedClock today;

    Twin everything(ornix4), declared(ornix4);
    everything.openSource = [&] { return data::makeSqliteBackend(data::loadAccessFile(file, "")); };
    declared.openSource = everything.openSource;
    const std::string role = "kaven_declared_" + std::to_string(::getpid()) + (ornix4 ? "_o" : "_p");
    TempRole login(declared.h_.destination, role, "declared#1");

    // Both start from the whole sample converted, so that refreshing runs update what is there.
    for (Twin* twin : {&everything, &declared})
        twin->run(db::tableKeys(), false);
    ASSERT_EQ(countsOf(declared.h_.ws.report), countsOf(everything.h_.ws.report));

    declared.login = role;
    declared.password = "declared#1";
    for (const std::string& key : db::tableKeys()) {
        for (bool deleteFirst : {false, true}) {
            SCOPED_TRACE(key + (deleteFirst ? " with delete-first" : " refreshing"));
            db::Settings settings;
            settings.ornix4 = ornix4;
            settings.deleteFirst = deleteFirst;
            const db::ConversionOptions options(settings);
            const run::TableUses uses = usesOf(key).plus(run::FinishUsersUses()).forRun(options);
            declared.h_.destination.exec(grantsOf(uses, role));
            declared.openSource = [&file, uses] { return declaredPartOf(file, uses); };

            everything.run({key}, deleteFirst);
            declared.run({key}, deleteFirst);
            EXPECT_FALSE(declared.h_.ws.report.preflightFailed())
                << testing::PrintToString(declared.h_.ws.report.preflightFindings());
            EXPECT_EQ(countsOf(declared.h_.ws.report), countsOf(everything.h_.ws.report));
        }
    }
    EXPECT_EQ(dumpDestination(declared.h_.destination), dumpDestination(everything.h_.destination));
    declared.h_.destination.exec("DROP OWNED BY " + role);
}

INSTANTIATE_TEST_SUITE_P(Products, DeclaredUses, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ornix4" : "Pelmor40"; });

}  // namespace
}  // namespace kaven::test
