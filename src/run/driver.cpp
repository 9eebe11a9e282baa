// The conversion driver: connection test, walk over the table list, user fix-up pass, end message,
// and the steps that restore the window on every path.
#include "run/driver.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "run/finish_users.h"
#include "run/preflight.h"
#include "run/run_lock.h"
#include "run/verify.h"

namespace kaven::run {

namespace {

const Converter* converterFor(const std::vector<ConverterEntry>& converters, const std::string& tableKey) {
    for (const ConverterEntry& entry : converters) {
        if (entry.tableKey == tableKey) return entry.convert ? &entry.convert : nullptr;
    }
    return nullptr;
}

void closeConnections(Workspace& ws) {
    for (data::Connection* connection : {&ws.adoSource(), &ws.adoDestination1()}) {
        try {
            connection->close();
        } catch (...) {
            ws.report.recordRunError("closing " + connection->name() + ": " + currentErrorText());
        }
    }
}

// Calls a converter and adds the wall time of the call to its table key's tally, also when the
// call ends on an error.
void callTimed(Workspace& ws, const Converter& convert, const std::string& tableKey) {
    const auto started = std::chrono::steady_clock::now();
    const auto addSeconds = [&] {
        ws.report.table(tableKey).seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    try {
        convert(ws);
    } catch (...) {
        addSeconds();
        throw;
    }
    addSeconds();
}

void destroyProgressWindow(Workspace& ws) {
    if (ws.progress.windowExists()) ws.progress.destroyWindow();
}

// Steps 5 to 10: the walk, the fix-up pass and the end message.
void convertSelectedTables(Workspace& ws, const std::vector<ConverterEntry>& converters) {
    if (!ws.progress.windowExists()) ws.progress.createWindow();
    ws.progress.clearCancelRequested();

    if (!ws.adoDestination1().connected()) ws.adoDestination1().open();
    ws.tables.first();

    while (!ws.tables.eof()) {
        if (ws.tables.CheckSelect() != "1") {
            ws.tables.next();
            continue;
        }
        if ((ws.progress.windowExists() && ws.progress.CancelRequested()) || ws.failureLimitReached()) {
            ws.report.setCancelled(true);
            break;
        }
        const std::string tableKey = ws.tables.TableName();
        if (const Converter* convert = converterFor(converters, tableKey)) {
            ws.currentTableKey = tableKey;
            callTimed(ws, *convert, tableKey);
            ws.currentTableKey.clear();
        }
        ws.tables.next();
    }
    // A Cancel that stopped the last converter before its loop (a delete-first waiting on a
    // lock) ends the walk as well.
    if (ws.progress.windowExists() && ws.progress.CancelRequested()) ws.report.setCancelled(true);
    if (ws.report.cancelled()) ws.stopLockWaitsAfterCancel();
    // A verify with delete-first: what the delete-first statements removed and no record gave back.
    if (!ws.report.cancelled()) listRowsNotGivenBack(ws);

    FinishUsers(ws);
    // A cancel that came while the closing pass waited makes a cancelled run as well.
    if (ws.cancelToken->cancelled() || (ws.progress.windowExists() && ws.progress.CancelRequested()))
        ws.report.setCancelled(true);

    ws.tables.first();
    destroyProgressWindow(ws);
    const bool ok = !ws.report.anyFailed();
    ws.showMessage(ws.report.endMessage(), "System Message",
                   ok ? db::MessageIcon::Information : db::MessageIcon::Error);
}

// Whether the converter of a table key inserts or updates rows of a destination table in this run.
bool writesTable(const Workspace& ws, const std::vector<ConverterEntry>& converters, const std::string& tableKey,
                 const std::string& table) {
    for (const ConverterEntry& entry : converters) {
        if (entry.tableKey != tableKey || !entry.uses) continue;
        for (const DestinationUse& use : entry.uses->forRun(ws.options).destination)
            if (use.table == table && (use.rights & (kInsert | kUpdate)) != 0) return true;
    }
    return false;
}

// The preflight found what the run would miss: one message, and nothing is converted.
void failPreflight(Workspace& ws, const Preflight& preflight) {
    ws.report.setPreflightFailed(preflight.findings());
    ws.messages.show(preflight.message(), std::string(db::kWrongMessageCaption), db::MessageIcon::Error);
}

}  // namespace

void btnExchangClick(Workspace& ws, const std::vector<ConverterEntry>& converters) {
    ws.cancelToken->clear();
    ws.report.beginRun();
    ws.report.setDryRun(ws.adoDestination1().dryRun());
    ws.progress.setBusyCursor(true);
    try {
        Preflight preflight(ws, converters);
        // A data source file that cannot be written leaves no way to the destination: the run ends
        // here, before the connection test would write it.
        const bool connectable = preflight.checkFiles();
        ws.connections.AnnounceConnectOk = false;
        if (connectable) {
            try {
                ws.connectionTest();
            } catch (...) {
                ws.report.recordRunError("connection test: " + currentErrorText());
            }
        }
        ws.connections.AnnounceConnectOk = true;

        ws.window.setWindowEnabled(false);
        if (!connectable) {
            failPreflight(ws, preflight);
        } else if (ws.connections.ConnectCancelled) {
            // Cancelled while the source was read: nothing was converted, nothing failed.
            ws.report.setCancelled(true);
        } else if (!ws.connections.ConnectionsReady) {
            ws.report.setConnectionFailed(true);
        } else if (!takeRunLock(ws)) {
            // Another run writes to this destination: this one converts nothing (the lock's message is shown).
        } else if (preflight.checkDatabases(); !preflight.passed()) {
            failPreflight(ws, preflight);
        } else {
            try {
                // A verify (report.setVerify) reads through a session that sends no write.
                if (ws.report.verify())
                    ws.adoDestination1().wrapBackend([&ws, &converters](std::unique_ptr<data::Backend> inner) {
                        return verifyingBackend(
                            std::move(inner), ws.report, ws.currentTableKey,
                            [&ws, &converters](const std::string& tableKey, const std::string& table) {
                                return writesTable(ws, converters, tableKey, table);
                            });
                    });
                convertSelectedTables(ws, converters);
            } catch (...) {
                // What escapes a converter or the fix-up pass ends the walk without "OK!!".
                ws.currentTableKey.clear();
                ws.cancelPendingChanges();
                ws.report.recordRunError(currentErrorText());
            }
        }
        destroyProgressWindow(ws);
        closeConnections(ws);
        ws.window.setWindowEnabled(true);
        ws.progress.setStatusText("");
    } catch (...) {
        ws.report.recordRunError(currentErrorText());
    }
    closeConnections(ws);
    ws.progress.setBusyCursor(false);
    // A Cancel pressed for this run ends with it: it must not stop the next run or connection test.
    ws.cancelToken->clear();
}

}  // namespace kaven::run
