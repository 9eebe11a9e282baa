// Held-back destination writes: joining consecutive inserts, and sending a refused batch again
// write by write.
#include "data/held_writes.h"

#include <cctype>
#include <utility>

#include "data/errors.h"

namespace kaven::data {

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether `text` at `at` starts the keyword `word` (any letter case) standing alone.
bool keywordAt(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    const bool startAlone = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
    const std::size_t end = at + word.size();
    const bool endAlone =
        end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
    return startAlone && endAlone;
}

// Rows made of "( ?, ?::type, ... )" groups separated by commas, and nothing else.
bool onlyMarkerRows(std::string_view rows) {
    bool inRow = false;
    bool any = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char c = rows[i];
        if (isBlank(c)) continue;
        if (c == '(') {
            if (inRow) return false;
            inRow = true;
            any = true;
        } else if (c == ')') {
            if (!inRow) return false;
            inRow = false;
        } else if (c == ',') {
            continue;
        } else if (inRow && c == '?') {
            continue;
        } else if (inRow && c == ':' && i + 1 < rows.size() && rows[i + 1] == ':') {
            // a cast: "::name", "::schema.name" or a quoted name
            i += 2;
            while (i < rows.size() && (std::isalnum(static_cast<unsigned char>(rows[i])) || rows[i] == '_' ||
                                       rows[i] == '.' || rows[i] == '"'))
                ++i;
            --i;
        } else {
            return false;
        }
    }
    return any && !inRow;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> splitPlainInsert(std::string_view sql) {
    std::size_t start = 0;
    while (start < sql.size() && isBlank(sql[start]))
        ++start;
    if (!keywordAt(sql, start, "INSERT")) return std::nullopt;
    // The first VALUES outside quotes and parentheses ends the head.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = start; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && keywordAt(sql, i, "VALUES")) {
            std::size_t rowsStart = i + 6;
            while (rowsStart < sql.size() && isBlank(sql[rowsStart]))
                ++rowsStart;
            std::size_t rowsEnd = sql.size();
            while (rowsEnd > rowsStart && isBlank(sql[rowsEnd - 1]))
                --rowsEnd;
            const std::string_view rows = sql.substr(rowsStart, rowsEnd - rowsStart);
            if (!onlyMarkerRows(rows)) return std::nullopt;
            return std::pair(std::string(sql.substr(0, i + 6)) + " ", std::string(rows));
        }
    }
    return std::nullopt;
}

void HeldWrites::flush(const Send& send) {
    std::size_t at = 0;
    try {
        while (at < held_.size()) {
            const HeldWrite& first = held_[at];
            std::size_t end = at + 1;
            if (!first.rows.empty()) {
                std::size_t params = first.params.size();
                while (end < held_.size() && end - at < kRowsPerStatement && !held_[end].rows.empty() &&
                       held_[end].head == first.head && params + held_[end].params.size() <= kParamsPerStatement) {
                    params += held_[end].params.size();
                    ++end;
                }
            }
            bool joinedStored = false;
            if (end - at > 1) {
                std::string sql = first.head;
                std::vector<Value> params;
                for (std::size_t i = at; i < end; ++i) {
                    if (i > at) sql += ", ";
                    sql += held_[i].rows;
                    params.insert(params.end(), held_[i].params.begin(), held_[i].params.end());
                }
                bool allWanted = true;
                for (std::size_t i = at; i < end && allWanted; ++i)
                    allWanted = !held_[i].owner || held_[i].owner->stillWanted();
                if (allWanted) {
                    try {
                        send(sql, params);
                        joinedStored = true;
                    } catch (const CommitError&) {
                        throw;
                    } catch (const DataError&) {
                        // Sent again below, each write alone.
                    }
                }
            }
            if (!joinedStored)
                for (std::size_t i = at; i < end; ++i)
                    sendAlone(i, send);
            at = end;
        }
    } catch (...) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
        throw;
    }
    held_.clear();
}

void HeldWrites::sendAlone(std::size_t index, const Send& send) {
    HeldWrite& write = held_[index];
    if (write.owner && !write.owner->stillWanted()) return;
    std::string sql = write.rows.empty() ? write.head : write.head + write.rows;
    try {
        const std::int64_t touched = send(sql, write.params);
        if (write.mustTouchRow && touched == 0) throw DataError("row to update was not found");
    } catch (const CommitError&) {
        throw;
    } catch (const DataError& error) {
        takeBackNumber(index);
        if (!write.owner) throw;
        write.owner->refused(error.what());
    }
}

void HeldWrites::takeBackNumber(std::size_t refused) {
    const std::optional<HandedOutNumber>& number = held_[refused].number;
    if (!number || !number->next) return;
    --*number->next;
    for (std::size_t i = refused + 1; i < held_.size(); ++i) {
        auto& later = held_[i].number;
        if (!later || later->next != number->next || later->param >= held_[i].params.size()) continue;
        Value& value = held_[i].params[later->param];
        value = Value::integer(value.asInteger() - 1);
    }
}

}  // namespace kaven::data
