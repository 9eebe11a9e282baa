// A message box port for tests: keeps every message it is asked to show, in order.
#include "support/recording_messages.h"

namespace kaven::test {

void RecordingMessages::show(const std::string& text, const std::string& caption, db::MessageIcon icon,
                             const std::string& detail) {
    shown.push_back({text, caption, icon, detail});
    if (onShow) onShow();
}

}  // namespace kaven::test
