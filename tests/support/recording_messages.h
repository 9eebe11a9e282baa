// A message box port for tests: keeps every message it is asked to show, in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/ui.h"

namespace kaven::test {

struct ShownMessage {
    std::string text;
    std::string caption;
    db::MessageIcon icon;
    std::string detail;
};

class RecordingMessages : public db::Messages {
public:
    void show(const std::string& text, const std::string& caption, db::MessageIcon icon,
              const std::string& detail = {}) override;

    std::vector<ShownMessage> shown;
    // Called after each message is kept: a test may act at that moment (press Cancel, say).
    std::function<void()> onShow;
};

}  // namespace kaven::test
