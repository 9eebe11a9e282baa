// ADO-style connection strings: keys and values, quoted values, lookups without letter case.
#include "core/connection_string.h"

#include "core/conversions.h"

namespace kaven::data {

// Walks the text piece by piece: `i` stands at the start of a piece, and each branch moves it past
// that piece's ';' or to the end. Repeated keys all stay in the list, so connectionStringValue can
// choose among them.
std::vector<std::pair<std::string, std::string>> parseConnectionString(std::string_view connectionString) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    const std::size_t n = connectionString.size();
    while (i < n) {
        std::size_t eq = connectionString.find('=', i);
        std::size_t semicolon = connectionString.find(';', i);
        if (eq == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < eq)) {
            // A piece without "=" carries no value; it is skipped.
            if (semicolon == std::string_view::npos) break;
            i = semicolon + 1;
            continue;
        }
        std::string key = trim(connectionString.substr(i, eq - i));
        std::size_t v = eq + 1;
        while (v < n && (connectionString[v] == ' ' || connectionString[v] == '\t'))
            ++v;
        std::string value;
        // A quote counts only as the first non-blank character of the value. Inside it a ';' is
        // plain text and blanks are kept: "a;b""c" in double quotes gives a;b"c.
        if (v < n && (connectionString[v] == '"' || connectionString[v] == '\'')) {
            char quote = connectionString[v++];
            while (v < n) {
                if (connectionString[v] == quote) {
                    if (v + 1 < n && connectionString[v + 1] == quote) {
                        value += quote;
                        v += 2;
                        continue;
                    }
                    ++v;
                    break;
                }
                value += connectionString[v++];
            }
            // The `semicolon` found earlier may lie inside the quotes, so the search starts again
            // behind the closing quote; text between that quote and the next ';' is dropped.
            std::size_t next = connectionString.find(';', v);
            i = next == std::string_view::npos ? n : next + 1;
        } else {
            std::size_t end = semicolon == std::string_view::npos ? n : semicolon;
            value = trim(connectionString.substr(v, end - v));
            i = end == n ? n : end + 1;
        }
        if (!key.empty()) pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

std::string connectionStringValue(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
    // Searching from the back lets the last of several equal keys win: "A=1;a=2" gives "2". A
    // missing key and an empty value both give an empty text.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        if (sameTextIgnoringCase(it->first, key)) return it->second;
    return {};
}

}  // namespace kaven::data
