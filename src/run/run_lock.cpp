// The run lock on the destination.
#include "run/run_lock.h"

#include <array>
#include <chrono>
#include <thread>

#include "db/connections.h"
#include "db/language_texts.h"

namespace kaven::run {

std::string destinationBusyText() {
    static const std::array<std::string, 3> kTexts = {
        "Another conversion run is writing to this KAVEN database. Wait until it has ended, then start again.",
        "另一個轉換作業正在寫入此 KAVEN 資料庫，請等它結束後再開始。",
        "另一个转换作业正在写入此 KAVEN 数据库，请等它结束后再开始。",
    };
    const int index = db::LanguageIndex >= 0 && db::LanguageIndex < 3 ? db::LanguageIndex : 0;
    return kTexts[static_cast<std::size_t>(index)];
}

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
