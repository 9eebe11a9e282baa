// Test harness of the run engine: recording ports, a hand-made SQLite source, and a workspace whose
// connection test attaches a private PostgreSQL database as the destination.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/sqlite_backend.h"
#include "access/sqlite_db.h"
#include "connect/connection.h"
#include "core/errors.h"
#include "db/settings.h"
#include "db/ui.h"
#include "odbc/odbc_backend.h"
#include "run/driver.h"
#include "run/ports.h"
#include "run/workspace.h"
#include "support/recording_messages.h"
#include "support/test_support.h"

namespace kaven::test {

class RecordingWindow : public db::WindowState {
public:
    void setSettingsEnabled(bool enabled) override { settingsEnabled = enabled; }
    void setWindowEnabled(bool enabled) override { windowEnabled = enabled; }
    void tableListToFirstRow() override {}
    void processPendingMessages() override { ++pendingMessagesProcessed; }
    bool settingsEnabled = true;
    bool windowEnabled = true;
    int pendingMessagesProcessed = 0;
};

class RecordingProgress : public run::Progress {
public:
    void createWindow() override {
        exists = true;
        ++created;
    }
    void destroyWindow() override {
        exists = false;
        ++destroyed;
    }
    bool windowExists() const override { return exists; }
    void setMin(int value) override { min = value; }
    void setMax(int value) override { max = value; }
    void setPosition(int value) override { position = value; }
    bool CancelRequested() const override { return cancel; }
    void clearCancelRequested() override { cancel = false; }
    void setStatusText(const std::string& text) override {
        ++steps;
        statusTexts.push_back(text);
        // "The user presses Cancel" after the given number of progress steps.
        if (cancelAfterSteps > 0 && static_cast<int>(statusTexts.size()) == cancelAfterSteps) cancel = true;
    }
    void setBusyCursor(bool busy) override { busyCursor = busy; }

    bool exists = false;
    int created = 0;
    int destroyed = 0;
    int min = -1, max = -1, position = -1;
    std::atomic<bool> cancel{false};  // a test may press Cancel from a thread of its own
    int cancelAfterSteps = 0;
    std::atomic<int> steps{0};  // progress steps so far, for a test's own thread to watch
    bool busyCursor = false;
    std::vector<std::string> statusTexts;
};

// An in-memory SQLite source built statement by statement.
inline std::unique_ptr<data::Backend> sqliteSource(const std::vector<std::string>& statements) {
    data::SqliteDb db = data::SqliteDb::openMemory();
    for (const std::string& statement : statements)
        db.exec(statement);
    return data::makeSqliteBackend(std::move(db));
}

// A workspace without databases, for the frame's steps on in-memory datasets.
struct OfflineWorkspace {
    db::Settings settings;
    RecordingMessages messages;
    RecordingWindow window;
    RecordingProgress progress;
    run::TableRows tables;
    run::Workspace ws{settings, messages, window, progress, tables};
};

// A workspace on a fresh destination database. The real connection test runs (the data source is
// registered into a temporary odbc.ini); its two connections are opened by `openSource` and on the
// private destination database.
class RunHarness {
public:
    RunHarness() : ws(settings, messages, window, progress, tables) {
        ws.connections.setConnectionOpener([this](data::Connection& connection) {
            if (&connection == &ws.adoDestination1()) {
                if (failDestination) throw data::ConnectionError("destination refused (test)");
                connection.attach(
                    data::openOdbcBackend(destination.odbcConnectionString(), 5, true, connection.dryRun()));
                ++destinationOpens;
            } else if (&connection == &ws.adoSource()) {
                if (openSource)
                    connection.attach(openSource());
                else
                    connection.open();
            } else {
                connection.open();
            }
        });
    }

    // A source made of SQLite statements (opened afresh for every connection test).
    void sourceFrom(std::vector<std::string> statements) {
        openSource = [statements] { return sqliteSource(statements); };
    }

    int countOf(const std::string& caption, const std::string& text) const {
        int count = 0;
        for (const ShownMessage& m : messages.shown)
            count += (m.caption == caption && m.text == text) ? 1 : 0;
        return count;
    }

    TempOdbcIni odbcIni;
    PgTestDatabase destination;
    db::Settings settings;
    RecordingMessages messages;
    RecordingWindow window;
    RecordingProgress progress;
    run::TableRows tables;
    run::Workspace ws;
    std::function<std::unique_ptr<data::Backend>()> openSource;
    bool failDestination = false;
    int destinationOpens = 0;
};

// A converter table with its converters' declarations left out, so that the preflight checks none
// of them: for tests of what a converter and the frame do themselves with a source the preflight
// would refuse (a table or column missing), or of statements whose tables a test's source need not
// hold.
inline std::vector<run::ConverterEntry> undeclared(std::vector<run::ConverterEntry> converters) {
    for (run::ConverterEntry& entry : converters)
        entry.uses = nullptr;
    return converters;
}

// Query results with the line break psql prints after the last record removed.
inline std::vector<std::vector<std::string>> rowsOf(const PgTestDatabase& db, const std::string& sql) {
    auto rows = db.query(sql);
    if (!rows.empty() && !rows.back().empty()) {
        std::string& last = rows.back().back();
        if (!last.empty() && last.back() == '\n') last.pop_back();
    }
    return rows;
}
inline std::string valueOf(const PgTestDatabase& db, const std::string& sql) {
    auto rows = rowsOf(db, sql);
    return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

// Every destination table as text, row by row in a fixed order, to compare before and after.
inline std::string dumpDestination(const PgTestDatabase& db) {
    std::string dump;
    for (const auto& table : rowsOf(db, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")) {
        dump += "== " + table[0] + "\n";
        for (const auto& row : rowsOf(db, "SELECT t::text FROM " + table[0] + " t ORDER BY 1"))
            dump += row[0] + "\n";
    }
    return dump;
}

}  // namespace kaven::test
