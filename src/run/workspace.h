// Workspace: what the main window holds for a conversion run — the settings and the options read
// from them, the connections object, the named query objects, the run report and the ports to the
// face (messages, window, progress, table list). Converters receive it and borrow from it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connect/query.h"
#include "db/connections.h"
#include "db/settings.h"
#include "db/ui.h"
#include "run/ports.h"
#include "run/run_report.h"

namespace kaven::run {

class Workspace {
public:
    Workspace(db::Settings& settings, db::Messages& messages, db::WindowState& window, Progress& progress,
              TableList& tables, db::DataSourceTarget destination = {});
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    db::Settings& settings;
    db::ConversionOptions options;
    db::Messages& messages;
    db::WindowState& window;
    Progress& progress;
    TableList& tables;

    // The connection test with `adoSource`, `adoDestination1`, `adqInsert`, `adqTest`,
    // `ConnectionsReady` and `AnnounceConnectOk`.
    db::Connections connections;
    data::Connection& adoSource() { return connections.adoSource; }
    data::Connection& adoDestination1() { return connections.adoDestination1; }
    data::Query& adqInsert() { return connections.adqInsert; }

    // The connection test the driver runs first. By default the real one (`btnTestMSSQLClick`);
    // tests put in one that attaches prepared sessions and sets `ConnectionsReady`.
    std::function<void()> connectionTest;

    // The named query objects of the main window.
    data::Query adqMain{"adqMain"};
    data::Query adqMain2{"adqMain2"};
    data::Query adqMain3{"adqMain3"};
    data::Query adqChk{"adqChk"};
    data::Query adqHolder{"adqHolder"};
    data::Query adqDepartment{"adqDepartment"};
    data::Query adqCard{"adqCard"};
    data::Query adqDeviceUnit{"adqDeviceUnit"};
    data::Query adqDoorUnit{"adqDoorUnit"};
    data::Query adqCardAppSet{"adqCardAppSet"};
    data::Query adqTimer{"adqTimer"};
    data::Query adqTimeZone{"adqTimeZone"};
    data::Query adqException_list{"adqException_list"};
    data::Query adqKX480Door{"adqKX480Door"};
    data::Query adqKX480AppSet{"adqKX480AppSet"};
    data::Query adqKX480DiSet{"adqKX480DiSet"};
    data::Query adqKX480DoSet{"adqKX480DoSet"};
    data::Query adqKX480Flow{"adqKX480Flow"};

    RunReport report;

    // Files the run writes at its end (the CLI's report and rejected records; empty: none): the
    // preflight checks before the run that they can be written.
    std::string reportFile;
    std::string rejectsFile;

    // The run's cancel token, handed to its connections: Cancel (the window's button, the CLI's
    // Ctrl-C) marks it, interrupts the statement each connection runs and stops an Access read.
    // The driver clears it when a run starts and when it ends.
    const std::shared_ptr<data::CancelToken> cancelToken = std::make_shared<data::CancelToken>();
    // Cancel pressed: safe from any thread. From then on a table another session holds is waited
    // for a few seconds at most.
    void requestCancel() { cancelCall()(); }
    // The same as a call that holds what it needs and may outlive the workspace (a thread of its
    // own may make it late).
    std::function<void()> cancelCall() const;

    // Binds a query to the source or the destination right before its statement is set.
    data::Query& onSource(data::Query& query);
    data::Query& onDestination(data::Query& query);

    // A message box. The destination's open chunk of writes is committed first, so that what the
    // run wrote is stored while the box waits for the user.
    void showMessage(const std::string& text, const std::string& caption, db::MessageIcon icon);

    // Commits the destination's open chunk. The records written since the last commit are then
    // stored; when the commit fails they are booked as failed and the loss against `tableKey` (the
    // running converter's when empty, else the run's).
    void commitDestination(const std::string& tableKey = {});

    // Discards the pending new or changed record of every query (after a failed record or unit).
    void cancelPendingChanges();

    // A cancelled run still sends what its records wrote and gives the users their department and
    // date, but the installer asked to stop: a table that another session holds (the lock that
    // made them cancel, often) is waited for a few seconds at most from now on.
    void shortenLockWaitsAfterCancel();
    // After a cancel, the closing user pass does not wait for a locked table at all: a table the
    // web system holds leaves its step undone (the next run does it), and the run ends at once.
    void stopLockWaitsAfterCancel();
    // How long, at most, a cancelled run waits for a lock (seconds).
    int cancelledLockWaitSeconds() const;

    // The frame's "repaint the main window and process pending window messages".
    void refresh() { window.processPendingMessages(); }

    // The run stops as a cancel does once this many records (and parts of records) have failed; 0:
    // no limit. With writes sent in batches, every refusal of the batch that reached the limit counts.
    std::int64_t maxFailures = 0;
    // Whether the run has reached `maxFailures`: the report then says the run stopped there.
    bool failureLimitReached();

    // The table key of the converter that is running ("" outside converters), set by the driver;
    // the frame books the converter's counts and failures under it.
    std::string currentTableKey;

private:
    std::vector<data::Query*> queries();
};

}  // namespace kaven::run
