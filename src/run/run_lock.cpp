// The run lock on the destination, and how long a run waits for its holder.
#include "run/run_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/connections.h"
#include "db/language_texts.h"

namespace kaven::run {
namespace {

// The state of this machine's TCP connection whose local end is `address` (loopback) port
// `port`, from the kernel's tables: true when it is still established, false when the client has
// closed it (or it is gone), nothing when this machine has no such connection.
std::optional<bool> loopbackConnectionOpen(const std::string& address, int port) {
    const bool v6 = address == "::1";
    // /proc/net/tcp writes addresses as the bytes of the address in the kernel's order.
    const std::string loopback = v6 ? "00000000000000000000000001000000" : "0100007F";
    const std::string localEnd = fmt::format("{}:{:04X}", loopback, port);
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::optional<bool> open;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || local != localEnd) continue;
        open = open.value_or(false) || state == "01";  // TCP_ESTABLISHED
    }
    return open;
}

}  // namespace

std::string destinationBusyText(const std::optional<data::ServerSession>& holder) {
    std::string text = db::toolText(db::ToolTextId::DestinationBusy);
    if (holder)
        text += "\n" + fmt::format(fmt::runtime(db::toolText(db::ToolTextId::DestinationBusyHeldBy)), holder->processId,
                                   holder->application, holder->user.empty() ? "?" : holder->user,
                                   holder->clientAddress, holder->since.empty() ? "?" : holder->since);
    return text;
}

bool holderEndsSoon(const data::ServerSession& holder) {
    // A session that has left the server's list of sessions holds its locks only while it ends.
    if (holder.state.empty()) return true;
    if (holder.application != data::kSessionApplicationName) return false;
    if (holder.state != "active") return true;
    if (holder.clientAddress != "127.0.0.1" && holder.clientAddress != "::1") return false;
    const std::optional<bool> open = loopbackConnectionOpen(holder.clientAddress, holder.clientPort);
    return open.has_value() && !*open;
}

bool takeRunLock(Workspace& ws) {
    const std::string caption(db::kWrongMessageCaption);
    bool taken = false;
    std::optional<data::ServerSession> holder;
    try {
        data::Backend& destination = ws.adoDestination1().backend();
        taken = destination.tryAdvisoryLock(kRunLockKey);
        const auto start = std::chrono::steady_clock::now();
        // A dry run waits its turn for up to the lock timeout: its writes, kept until its end,
        // would otherwise stand in the way of a real run's (tests start several on one database).
        const auto dryRunGiveUp =
            start + std::chrono::seconds(ws.adoDestination1().dryRun() ? ws.settings.lockTimeoutSeconds : 0);
        const auto leftBehindGiveUp = start + std::chrono::seconds(kLeftBehindWaitSeconds);
        while (!taken && !ws.cancelToken->cancelled()) {
            holder = destination.advisoryLockHolder(kRunLockKey);
            const auto giveUp = std::max(dryRunGiveUp, !holder || holderEndsSoon(*holder) ? leftBehindGiveUp : start);
            if (std::chrono::steady_clock::now() >= giveUp) break;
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
    const std::string text = destinationBusyText(holder);
    ws.report.setConnectionFailed(true);
    ws.report.recordRunError(text);
    ws.messages.show(text, caption, db::MessageIcon::Error);
    return false;
}

}  // namespace kaven::run
