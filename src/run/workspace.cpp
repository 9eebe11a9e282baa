// Workspace: the state of the main window that a run uses, and its small shared operations.
#include "run/workspace.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace kaven::run {

// Settings, messages, window, progress and table list are held by reference and must outlive the
// workspace.
Workspace::Workspace(db::Settings& settingsIn, db::Messages& messagesIn, db::WindowState& windowIn,
                     Progress& progressIn, TableList& tablesIn, db::DataSourceTarget destination)
    : settings(settingsIn),
      options(settingsIn),
      messages(messagesIn),
      window(windowIn),
      progress(progressIn),
      tables(tablesIn),
      connections(settingsIn, messagesIn, windowIn, std::move(destination)) {
    connectionTest = [this] { connections.btnTestMSSQLClick(); };
    for (data::Connection* connection :
         {&connections.adoSource, &connections.adoDestination1, &connections.adqTestConnection})
        connection->setCancelToken(cancelToken);
}

data::Query& Workspace::onSource(data::Query& query) {
    query.setConnection(adoSource());
    return query;
}

data::Query& Workspace::onDestination(data::Query& query) {
    query.setConnection(adoDestination1());
    return query;
}

void Workspace::showMessage(const std::string& text, const std::string& caption, db::MessageIcon icon) {
    commitDestination();
    messages.show(text, caption, icon);
}

void Workspace::commitDestination(const std::string& tableKey) {
    // A failed commit is booked in the report instead of being thrown, so callers such as
    // showMessage carry on; the throw skips settleWritten, and the chunk is not counted as stored.
    try {
        if (adoDestination1().connected()) adoDestination1().commitPending();
        if (!adoDestination1().dryRun()) report.settleWritten();
    } catch (const std::exception& e) {
        // The caller's key wins over the running converter's; with both empty there is no table to
        // charge and the failure becomes a run error.
        const std::string& bookUnder = tableKey.empty() ? currentTableKey : tableKey;
        if (bookUnder.empty())
            report.recordRunError(std::string("commit: ") + e.what());
        else
            report.recordLostChunk(bookUnder, e.what());
    }
}

int Workspace::cancelledLockWaitSeconds() const {
    constexpr int kCancelledLockWaitSeconds = 3;
    // 0 means no limit, so a plain minimum would keep the endless wait: 0 gives 3, 2 stays 2, 30
    // becomes 3.
    return settings.lockTimeoutSeconds == 0 ? kCancelledLockWaitSeconds
                                            : std::min(settings.lockTimeoutSeconds, kCancelledLockWaitSeconds);
}

std::function<void()> Workspace::cancelCall() const {
    // The call copies the token pointer and the milliseconds, not `this`. The wait limit is set
    // before the cancel so that it is in place when the cancel takes effect.
    return [token = cancelToken, lockWaitMs = cancelledLockWaitSeconds() * 1000] {
        token->setLockWaitAfterCancel(lockWaitMs);
        token->cancel();
    };
}

bool Workspace::failureLimitReached() {
    if (maxFailures <= 0) return false;
    // Once the stop is recorded the answer stays true while that record stands. With a limit of 5,
    // four failures give false and the fifth gives true.
    if (report.stoppedAfterFailures() == 0 && report.failedRecords() < maxFailures) return false;
    report.setStoppedAfterFailures(maxFailures);
    return true;
}

void Workspace::shortenLockWaitsAfterCancel() {
    const int lockSeconds = cancelledLockWaitSeconds();
    try {
        if (adoDestination1().connected())
            adoDestination1().backend().setWaitLimits(lockSeconds * 1000, settings.statementTimeoutSeconds * 1000);
    } catch (...) {
        // The statements that follow meet the same trouble and report it.
    }
}

void Workspace::stopLockWaitsAfterCancel() {
    constexpr int kNoLockWaitMs = 1;  // a lock timeout of 0 would mean no limit at all
    try {
        if (adoDestination1().connected())
            adoDestination1().backend().setWaitLimits(kNoLockWaitMs, settings.statementTimeoutSeconds * 1000);
    } catch (...) {
        // The statements that follow meet the same trouble and report it.
    }
}

void Workspace::cancelPendingChanges() {
    for (data::Query* query : queries()) {
        // Each query has its own try, so one that throws does not keep the rest from being
        // cancelled.
        try {
            if (query->state() == data::Dataset::State::Insert || query->state() == data::Dataset::State::Edit)
                query->cancel();
        } catch (...) {
            // cancel only drops what is held in memory
        }
    }
}

// cancelPendingChanges walks this list: a query object added to the class must be added here too,
// or its pending record survives a failed unit.
std::vector<data::Query*> Workspace::queries() {
    return {&adqMain,       &adqMain2,      &adqMain3,          &adqChk,       &adqHolder,
            &adqDepartment, &adqCard,       &adqDeviceUnit,     &adqDoorUnit,  &adqCardAppSet,
            &adqTimer,      &adqTimeZone,   &adqException_list, &adqKX480Door, &adqKX480AppSet,
            &adqKX480DiSet, &adqKX480DoSet, &adqKX480Flow,      &adqInsert()};
}

}  // namespace kaven::run
