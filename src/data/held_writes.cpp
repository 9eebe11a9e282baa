// Held-back destination writes: joining consecutive inserts, and sending a refused batch again
// write by write.
#include "data/held_writes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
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

namespace {

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.'; }

// The plain name at `at` (letters, digits, "_" and "."), after blanks; `at` moves past it.
std::string nameAt(std::string_view text, std::size_t& at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    const std::size_t start = at;
    while (at < text.size() && isNameCharacter(text[at]))
        ++at;
    return std::string(text.substr(start, at - start));
}

// A column name at `at` after blanks: plain, or quoted without quotes inside ("name"), kept as
// written; `at` moves past it. Empty when there is none.
std::string columnNameAt(std::string_view text, std::size_t& at) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at >= text.size() || text[at] != '"') return nameAt(text, at);
    const std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos || close == at + 1) return {};
    const std::size_t start = at;
    at = close + 1;
    if (at < text.size() && text[at] == '"') return {};  // a doubled quote inside the name
    return std::string(text.substr(start, at - start));
}

// Whether the next character after blanks is `c`; `at` moves past it when it is.
bool takeCharacter(std::string_view text, std::size_t& at, char c) {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// Whether every "( ... )" group of a write's rows holds one "?" marker per column and nothing
// else; a marker may be cast to exactly its column's array type ("?::type").
bool markerRowsFit(std::string_view rows, const std::vector<ArrayColumn>& columns) {
    std::size_t inGroup = 0;
    bool open = false;
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const char c = rows[at];
        if (isBlank(c)) continue;
        if (c == '(' && !open) {
            open = true;
            inGroup = 0;
        } else if (c == ')' && open) {
            if (inGroup != columns.size()) return false;
            open = false;
        } else if (c == '?' && open) {
            if (inGroup == columns.size()) return false;
            const std::string_view cast = columns[inGroup].castType;
            if (rows.substr(at + 1, 2) == "::") {
                if (rows.substr(at + 3, cast.size()) != cast) return false;
                at += 2 + cast.size();
                if (at + 1 < rows.size() && (isNameCharacter(rows[at + 1]) || rows[at + 1] == '"' ||
                                             rows[at + 1] == '[' || rows[at + 1] == '('))
                    return false;  // a longer type name, an array type or a length
            }
            ++inGroup;
        } else if (c != ',') {
            return false;
        }
    }
    return !open;
}

// An array element as PostgreSQL reads it: NULL and whole numbers bare, anything else quoted with
// backslashes before quotes and backslashes.
void appendElement(std::string& array, const Value& value) {
    if (array.size() > 1) array += ',';
    if (value.isNull()) {
        array += "NULL";
        return;
    }
    if (value.kind() == Value::Kind::Integer) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value.rawInteger()).ptr;
        array.append(digits, end);
        return;
    }
    const auto quoted = [&array](const std::string& text) {
        array += '"';
        for (const char c : text) {
            if (c == '"' || c == '\\') array += '\\';
            array += c;
        }
        array += '"';
    };
    if (value.kind() == Value::Kind::Text)
        quoted(value.rawText());
    else
        quoted(value.asText());
}

}  // namespace

std::optional<InsertHead> parseInsertHead(std::string_view head) {
    std::size_t at = 0;
    const std::string insert = nameAt(head, at);
    if (insert.size() != 6 || !keywordAt(insert, 0, "INSERT")) return std::nullopt;
    const std::string into = nameAt(head, at);
    if (into.size() != 4 || !keywordAt(into, 0, "INTO")) return std::nullopt;
    InsertHead parsed;
    parsed.table = nameAt(head, at);
    if (parsed.table.empty() || !takeCharacter(head, at, '(')) return std::nullopt;
    do {
        std::string column = columnNameAt(head, at);
        if (column.empty()) return std::nullopt;
        parsed.columns.push_back(std::move(column));
    } while (takeCharacter(head, at, ','));
    if (!takeCharacter(head, at, ')')) return std::nullopt;
    const std::string values = nameAt(head, at);
    if (values.size() != 6 || !keywordAt(values, 0, "VALUES")) return std::nullopt;
    while (at < head.size() && isBlank(head[at]))
        ++at;
    if (at != head.size()) return std::nullopt;
    return parsed;
}

std::optional<std::pair<std::string, std::vector<Value>>> joinAsArrays(const InsertHead& head,
                                                                       const std::vector<ArrayColumn>& columns,
                                                                       const std::vector<const HeldWrite*>& writes) {
    const std::size_t width = head.columns.size();
    if (width == 0 || columns.size() != width) return std::nullopt;
    std::vector<std::string> arrays(width, "{");
    for (std::string& array : arrays)
        array.reserve(16 * writes.size());
    for (const HeldWrite* write : writes) {
        if (write->params.size() % width != 0 || !markerRowsFit(write->rows, columns)) return std::nullopt;
        for (std::size_t i = 0; i < write->params.size(); ++i) {
            const Value& value = write->params[i];
            const ArrayColumn& column = columns[i % width];
            // A text reaches any of these columns through the column type's own input, as the
            // untyped text of a single row's insert does.
            const bool taken = value.isNull() || value.kind() == Value::Kind::Text ||
                               (column.takes == ArrayColumn::Takes::Integers && value.kind() == Value::Kind::Integer);
            if (!taken) return std::nullopt;
            appendElement(arrays[i % width], value);
        }
    }
    // One unnest per column in the select list: the server expands them side by side, row by row,
    // where unnest in FROM first gathers all the rows in a store of its own.
    std::string sql = "INSERT INTO " + head.table + " ( ";
    std::string unnest;
    std::vector<Value> params;
    params.reserve(width);
    for (std::size_t c = 0; c < width; ++c) {
        sql.append(c == 0 ? "" : ", ").append(head.columns[c]);
        unnest.append(c == 0 ? "unnest( ?::" : ", unnest( ?::").append(columns[c].castType).append("[] )");
        arrays[c].push_back('}');
        params.push_back(Value::text(std::move(arrays[c])));
    }
    sql += " ) SELECT " + unnest;
    return std::pair(std::move(sql), std::move(params));
}

std::size_t HeldWrites::groupEnd(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t rows,
                                 std::size_t params) {
    const HeldWrite& first = writes[at];
    std::size_t end = at + 1;
    if (first.rows.empty()) return end;
    std::size_t taken = first.params.size();
    while (end < writes.size() && end - at < rows && !writes[end].rows.empty() && writes[end].head == first.head &&
           writes[end].tail == first.tail &&
           static_cast<bool>(writes[end].returned) == static_cast<bool>(first.returned) &&
           taken + writes[end].params.size() <= params) {
        taken += writes[end].params.size();
        ++end;
    }
    return end;
}

HeldWrites::Group HeldWrites::nextGroup(const std::vector<HeldWrite>& writes, std::size_t at, const Join& join,
                                        std::size_t most) {
    const HeldWrite& first = writes[at];
    const auto joined = [&](std::size_t end) -> std::optional<Group> {
        if (!join) return std::nullopt;
        std::vector<const HeldWrite*> group;
        group.reserve(end - at);
        for (std::size_t i = at; i < end; ++i)
            group.push_back(&writes[i]);
        auto statement = join(first.head, group);
        if (!statement) return std::nullopt;
        return Group{end, std::move(statement->first), std::move(statement->second)};
    };
    std::optional<Group> group;
    const std::size_t arrayEnd =
        groupEnd(writes, at, std::min(most, kArrayRowsPerStatement), std::numeric_limits<std::size_t>::max());
    const std::size_t plainEnd = groupEnd(writes, at, std::min(most, kRowsPerStatement), kParamsPerStatement);
    if (arrayEnd - at < 2) return Group{arrayEnd, {}, {}};
    group = joined(arrayEnd);
    if (!group && arrayEnd != plainEnd && plainEnd - at > 1) group = joined(plainEnd);
    if (!group && plainEnd - at < 2) return Group{plainEnd, {}, {}};
    if (!group) {
        group.emplace();
        group->end = plainEnd;
        group->sql = first.head;
        for (std::size_t i = at; i < plainEnd; ++i) {
            if (i > at) group->sql += ", ";
            group->sql += writes[i].rows;
            group->params.insert(group->params.end(), writes[i].params.begin(), writes[i].params.end());
        }
    }
    group->sql += first.tail;
    return std::move(*group);
}

namespace {

// How many rows the joined insert of writes [at, end) must read back: a write whose row is read
// back is an insert of exactly one row; none for other writes.
std::size_t rowsReadBack(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t end) {
    return writes[at].returned ? end - at : 0;
}

// The rows an insert returned, to each of its writes in order (the order it inserted them in).
void deliverReturned(std::vector<HeldWrite>& writes, std::size_t at, std::size_t end, const ResultSet& stored) {
    if (!writes[at].returned) return;
    if (stored.rows.size() != end - at)
        throw std::runtime_error("an insert returned " + std::to_string(stored.rows.size()) + " rows for " +
                                 std::to_string(end - at));
    for (std::size_t i = at; i < end; ++i)
        writes[i].returned(stored.columns, &stored.rows[i - at]);
}

}  // namespace

void HeldWrites::flush(const Send& send, const Join& join) {
    constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
    std::size_t at = 0;
    // Writes [at, suspectEnd) belong to a joined insert that was refused: they go in groups of at
    // most `most`, halved at each refusal, so that the few that are refused alone are found
    // without sending all the others alone.
    std::size_t suspectEnd = std::exchange(refused_, 0);
    std::size_t most = suspectEnd > 0 ? std::max<std::size_t>(suspectEnd / 2, 1) : kAny;
    try {
        while (at < held_.size()) {
            if (at >= suspectEnd) most = kAny;
            // A write whose owner has failed meanwhile is dropped alone; the group ends before it.
            const auto wanted = [&](std::size_t i) { return !held_[i].owner || held_[i].owner->stillWanted(); };
            if (!wanted(at)) {
                sendAlone(at++, send);
                continue;
            }
            std::size_t groupMost = most;
            const std::size_t longest = held_.size() - at < most ? held_.size() : at + most;
            for (std::size_t i = at + 1; i < longest && i - at < kArrayRowsPerStatement; ++i)
                if (!wanted(i)) {
                    groupMost = i - at;
                    break;
                }
            const Group group = nextGroup(held_, at, join, groupMost);
            const std::size_t end = group.end;
            bool joinedStored = false;
            if (end - at > 1) {
                ResultSet stored;
                try {
                    send(group.sql, group.params, held_[at].returned ? &stored : nullptr, rowsReadBack(held_, at, end));
                    joinedStored = true;
                } catch (const CommitError&) {
                    throw;
                } catch (const DataError& error) {
                    if (!error.refusesRows()) throw;
                    if (end - at > kAloneAtMost) {
                        suspectEnd = end;
                        most = (end - at) / 2;
                        continue;
                    }
                    // Sent again below, each write alone.
                }
                if (joinedStored) deliverReturned(held_, at, end, stored);
            }
            // Each write alone: `at` moves past every write once it is sent, so that an error that
            // stops the flush leaves exactly the unsent writes held.
            if (!joinedStored)
                for (; at < end; ++at)
                    sendAlone(at, send);
            at = end;
        }
    } catch (...) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
        throw;
    }
    held_.clear();
}

HeldWrites::Ahead HeldWrites::takeForSendingAhead() {
    Ahead ahead;
    ahead.writes = std::exchange(held_, {});
    held_.reserve(kHeldLimit);
    refused_ = 0;
    ahead.wanted.reserve(ahead.writes.size());
    for (const HeldWrite& write : ahead.writes)
        ahead.wanted.push_back(!write.owner || write.owner->stillWanted());
    return ahead;
}

void HeldWrites::sendAhead(Ahead& ahead, const Send& send, const Join& join) {
    try {
        while (ahead.sent < ahead.writes.size()) {
            const std::size_t at = ahead.sent;
            const Group group = nextGroup(ahead.writes, at, join, std::numeric_limits<std::size_t>::max());
            const std::size_t end = group.end;
            if (end - at < 2) return;
            for (std::size_t i = at; i < end; ++i)
                if (!ahead.wanted[i]) return;
            ResultSet stored;
            ++ahead.statements;
            try {
                send(group.sql, group.params, ahead.writes[at].returned ? &stored : nullptr,
                     rowsReadBack(ahead.writes, at, end));
            } catch (const CommitError&) {
                throw;
            } catch (const DataError& error) {
                if (!error.refusesRows()) throw;
                ahead.refusedEnd = end;
                return;
            }
            if (ahead.writes[at].returned) ahead.returned.push_back({at, end, std::move(stored)});
            ahead.sent = end;
        }
    } catch (...) {
        ahead.error = std::current_exception();
    }
}

std::exception_ptr HeldWrites::giveBack(Ahead ahead) {
    for (const Ahead::Returned& returned : ahead.returned)
        deliverReturned(ahead.writes, returned.at, returned.end, returned.stored);
    std::vector<HeldWrite> rest;
    rest.reserve(ahead.writes.size() - ahead.sent + held_.size());
    std::move(ahead.writes.begin() + static_cast<std::ptrdiff_t>(ahead.sent), ahead.writes.end(),
              std::back_inserter(rest));
    std::move(held_.begin(), held_.end(), std::back_inserter(rest));
    held_ = std::move(rest);
    refused_ = ahead.refusedEnd > ahead.sent ? ahead.refusedEnd - ahead.sent : 0;
    return ahead.error;
}

void HeldWrites::sendAlone(std::size_t index, const Send& send) {
    HeldWrite& write = held_[index];
    if (write.owner && !write.owner->stillWanted()) {
        if (write.returned) write.returned({}, nullptr);
        return;
    }
    std::string sql = write.rows.empty() ? write.head : write.head + write.rows;
    sql += write.tail;
    ResultSet stored;
    try {
        const std::int64_t touched = send(sql, write.params, write.returned ? &stored : nullptr, 0);
        if (write.mustTouchRow && touched == 0) throw DataError("row to update was not found", ErrorKind::Refused);
        if (write.returned && stored.rows.size() != 1)
            throw DataError("the inserted row did not come back", ErrorKind::Refused);
    } catch (const CommitError&) {
        throw;
    } catch (const DataError& error) {
        if (!error.refusesRows()) throw;
        takeBackNumber(index);
        if (write.returned) write.returned({}, nullptr);
        if (!write.owner) throw;
        write.owner->refused(error.what(), error.kind());
        return;
    }
    if (write.returned) write.returned(stored.columns, &stored.rows.front());
}

void HeldWrites::failAll(const std::string& errorText, ErrorKind kind, bool& allOwned) {
    for (std::size_t i = 0; i < held_.size(); ++i) {
        HeldWrite& write = held_[i];
        if (write.returned) write.returned({}, nullptr);
        if (!write.owner) {
            allOwned = false;
            continue;
        }
        if (!write.owner->stillWanted()) continue;
        takeBackNumber(i);
        write.owner->refused(errorText, kind);
    }
    clear();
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
