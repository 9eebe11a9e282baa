// Test doubles for the db layer: window state that records what it was asked (messages are
// recorded by support/recording_messages.h), the current language kept for one test, and a small
// reader of odbc.ini files.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/language_texts.h"
#include "db/ui.h"
#include "support/recording_messages.h"

namespace kaven::test {

// Records "settings off", "settings on", "first row" in the order they happen.
class RecordingWindow : public db::WindowState {
public:
    void setSettingsEnabled(bool enabled) override { events.push_back(enabled ? "settings on" : "settings off"); }
    void setWindowEnabled(bool enabled) override { events.push_back(enabled ? "window on" : "window off"); }
    void tableListToFirstRow() override { events.push_back("first row"); }
    std::vector<std::string> events;
};

// Sets the interface language for one test and restores it afterwards.
class LanguageScope {
public:
    explicit LanguageScope(int index) : saved_(db::LanguageIndex) { db::LanguageIndex = index; }
    ~LanguageScope() { db::LanguageIndex = saved_; }

private:
    int saved_;
};

// The sections of an ini file: each section's entries in file order.
using IniSections = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

inline IniSections parseIni(const std::string& text) {
    IniSections sections;
    std::string current;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            sections[current];
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trimmed = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        sections[current].emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return sections;
}

}  // namespace kaven::test
