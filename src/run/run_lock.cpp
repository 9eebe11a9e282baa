// The run lock on the destination.
#include "run/run_lock.h"

#include <chrono>
#include <thread>

#include "db/connections.h"
#include "db/language_texts.h"

namespace kaven::run {

std::string destinationBusyText() { return db::toolText(db::ToolTextId::DestinationBusy); }

bool takeRunLock(Workspace& ws) {
    const std::string caption(db::kWrongMessageCaption);
    bool taken = false;
    try {
        data::Backend& destination = ws.adoDestination1().backend();
        taken = destination.tryAdvisoryLock(kRunLockKey);
        // A dry run waits its turn for up to the lock timeout: its writes, kept until its end,
        // would otherwise stand in the way of a real run's (tests start several on one database).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(ws.settings.lockTimeoutSeconds);
        while (!taken && ws.adoDestination1().dryRun() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            taken = destination.tryAdvisoryLock(kRunLockKey);
        }
    } catch (...) {
        const std::string error = currentErrorText();
        ws.report.setConnectionFailed(true);
        ws.report.recordRunError("run lock: " + error);
        ws.messages.show("KAVEN " + db::languageText(db::TextId::ConnectError), caption, db::MessageIcon::Error,
                         ws.report.clean(error));
        return false;
    }
    if (taken) return true;
    const std::string text = destinationBusyText();
    ws.report.setConnectionFailed(true);
    ws.report.recordRunError(text);
    ws.messages.show(text, caption, db::MessageIcon::Error);
    return false;
}

}  // namespace kaven::run
