// Held-back destination writes: joining consecutive inserts of one form, and sending a refused
// batch again write by write.
#include "odbc/held_writes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/errors.h"

namespace kaven::data {

Value pgInputText(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Text:
            return value;
        case Value::Kind::Integer:
            return Value::text(std::to_string(value.rawInteger()));
        case Value::Kind::Float:
            if (value.isExactDecimal()) return Value::text(value.rawText());
            return Value::text(fmt::format("{}", value.rawFloat()));
        case Value::Kind::Boolean:
            return Value::text(value.rawBoolean() ? "true" : "false");
        case Value::Kind::DateTime:
        case Value::Kind::Date:
        case Value::Kind::Time: {
            auto p = value.rawDateTime().parts();
            std::string day = fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
            std::string time = fmt::format("{:02}:{:02}:{:02}.{:03}", p.hour, p.minute, p.second, p.millisecond);
            if (value.kind() == Value::Kind::Date) return Value::text(day);
            if (value.kind() == Value::Kind::Time) return Value::text(time);
            return Value::text(day + " " + time);
        }
        case Value::Kind::Binary: {
            std::string hex = "\\x";
            for (unsigned char c : value.rawText())
                hex += fmt::format("{:02x}", c);
            return Value::text(hex);
        }
    }
    return value;
}

namespace {

// An array element as PostgreSQL reads it: NULL and whole numbers bare, a text quoted with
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
    array += '"';
    for (const char c : value.rawText()) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
    }
    array += '"';
}

// The handed-out numbers of a statement's writes: the k-th write numbered from a series gets the
// series' next number plus k.
class NumbersInStatement {
public:
    Value next(const HandedOutNumber& number) {
        for (auto& [series, taken] : taken_)
            if (series == number.next.get()) return Value::integer(*series + taken++);
        taken_.emplace_back(number.next.get(), 1);
        return Value::integer(*number.next);
    }

private:
    std::vector<std::pair<const std::int64_t*, std::int64_t>> taken_;
};

// The value of column `column` of row `row` of a write as it is sent: the held value itself, or a
// handed-out number filled in (kept in `filled`).
const Value& valueOf(const HeldWrite& write, std::size_t row, std::size_t column, NumbersInStatement& numbers,
                     Value& filled) {
    if (write.number && write.number->column == column && write.number->next) {
        filled = numbers.next(*write.number);
        return filled;
    }
    return write.values[row * write.form->columns.size() + column];
}

}  // namespace

std::optional<std::pair<std::string, std::vector<Value>>> joinedInsert(const std::vector<const HeldWrite*>& writes,
                                                                       bool asArrays) {
    const InsertForm& form = *writes.front()->form;
    const std::size_t width = form.columns.size();
    const bool cast = !form.casts.empty();
    NumbersInStatement numbers;
    Value filled, converted;  // a handed-out number, a value in its input text
    std::string sql = "INSERT INTO " + form.table + " ( ";
    for (std::size_t c = 0; c < width; ++c)
        sql.append(c == 0 ? "" : ", ").append(form.columns[c]);
    std::vector<Value> params;
    if (asArrays) {
        if (form.arrays.size() != width || width == 0) return std::nullopt;
        std::vector<std::string> arrays(width, "{");
        for (std::string& array : arrays)
            array.reserve(16 * writes.size());
        for (const HeldWrite* write : writes)
            for (std::size_t row = 0; row < write->rowCount(); ++row)
                for (std::size_t c = 0; c < width; ++c) {
                    const Value& held = valueOf(*write, row, c, numbers, filled);
                    if (cast) converted = pgInputText(held);
                    const Value& value = cast ? converted : held;
                    // A text reaches any of these columns through the column type's own input, as the
                    // untyped text of a single row's insert does.
                    const bool taken = value.isNull() || value.kind() == Value::Kind::Text ||
                                       (form.arrays[c].takes == InsertForm::ArrayColumn::Takes::Integers &&
                                        value.kind() == Value::Kind::Integer);
                    if (!taken) return std::nullopt;
                    appendElement(arrays[c], value);
                }
        // One unnest per column in the select list: the server expands them side by side, row by
        // row, where unnest in FROM first gathers all the rows in a store of its own.
        sql += " ) SELECT ";
        params.reserve(width);
        for (std::size_t c = 0; c < width; ++c) {
            sql.append(c == 0 ? "unnest( ?::" : ", unnest( ?::").append(form.arrays[c].castType).append("[] )");
            arrays[c].push_back('}');
            params.push_back(Value::text(std::move(arrays[c])));
        }
    } else {
        std::string row = "( ";
        for (std::size_t c = 0; c < width; ++c) {
            row.append(c == 0 ? "?" : ", ?");
            if (cast) row.append("::").append(form.casts[c]);
        }
        row += " )";
        sql += " ) VALUES ";
        bool first = true;
        for (const HeldWrite* write : writes)
            for (std::size_t r = 0; r < write->rowCount(); ++r) {
                sql.append(first ? "" : ", ").append(row);
                first = false;
                for (std::size_t c = 0; c < width; ++c) {
                    const Value& value = valueOf(*write, r, c, numbers, filled);
                    params.push_back(cast ? pgInputText(value) : value);
                }
            }
    }
    sql += form.returning;
    return std::pair(std::move(sql), std::move(params));
}

std::size_t HeldWrites::groupEnd(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t rows,
                                 std::size_t params) {
    const HeldWrite& first = writes[at];
    std::size_t end = at + 1;
    if (!first.isInsert()) return end;
    std::size_t taken = first.values.size();
    while (end < writes.size() && end - at < rows && writes[end].isInsert() && writes[end].form->sameAs(*first.form) &&
           static_cast<bool>(writes[end].returned) == static_cast<bool>(first.returned) &&
           taken + writes[end].values.size() <= params) {
        taken += writes[end].values.size();
        ++end;
    }
    return end;
}

HeldWrites::Group HeldWrites::nextGroup(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t most) {
    const auto joined = [&](std::size_t end, bool asArrays) -> std::optional<Group> {
        std::vector<const HeldWrite*> group;
        group.reserve(end - at);
        for (std::size_t i = at; i < end; ++i)
            group.push_back(&writes[i]);
        auto statement = joinedInsert(group, asArrays);
        if (!statement) return std::nullopt;
        return Group{end, std::move(statement->first), std::move(statement->second)};
    };
    const std::size_t arrayEnd =
        groupEnd(writes, at, std::min(most, kArrayRowsPerStatement), std::numeric_limits<std::size_t>::max());
    const std::size_t plainEnd = groupEnd(writes, at, std::min(most, kRowsPerStatement), kParamsPerStatement);
    if (arrayEnd - at < 2) return Group{arrayEnd, {}, {}};
    std::optional<Group> group = joined(arrayEnd, true);
    if (!group && arrayEnd != plainEnd && plainEnd - at > 1) group = joined(plainEnd, true);
    if (!group && plainEnd - at < 2) return Group{plainEnd, {}, {}};
    if (!group) group = joined(plainEnd, false);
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

// The stored writes [at, end) used up the numbers they were sent with.
void numbersTaken(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t end) {
    for (std::size_t i = at; i < end; ++i)
        if (writes[i].number && writes[i].number->next) ++*writes[i].number->next;
}

}  // namespace

void HeldWrites::flush(const Send& send) {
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
            const Group group = nextGroup(held_, at, groupMost);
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
                    if (error.kind() == ErrorKind::Interrupted) {
                        if (!failInterrupted(held_, at, end, error)) throw;
                        at = end;
                        continue;
                    }
                    if (!error.refusesRows()) throw;
                    if (end - at > kAloneAtMost) {
                        suspectEnd = end;
                        most = (end - at) / 2;
                        continue;
                    }
                    // Sent again below, each write alone.
                }
                if (joinedStored) {
                    numbersTaken(held_, at, end);
                    deliverReturned(held_, at, end, stored);
                }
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

void HeldWrites::sendAhead(Ahead& ahead, const Send& send) {
    try {
        while (ahead.sent < ahead.writes.size()) {
            const std::size_t at = ahead.sent;
            const Group group = nextGroup(ahead.writes, at, std::numeric_limits<std::size_t>::max());
            if (group.end - at < 2) return;
            for (std::size_t i = at; i < group.end; ++i)
                if (!ahead.wanted[i]) return;
            ResultSet stored;
            ++ahead.statements;
            try {
                send(group.sql, group.params, ahead.writes[at].returned ? &stored : nullptr,
                     rowsReadBack(ahead.writes, at, group.end));
            } catch (const CommitError&) {
                throw;
            } catch (const DataError& error) {
                if (error.kind() == ErrorKind::Interrupted) {
                    ahead.interruptedEnd = group.end;
                    ahead.interruption = error;
                    return;
                }
                if (!error.refusesRows()) throw;
                ahead.refusedEnd = group.end;
                return;
            }
            numbersTaken(ahead.writes, at, group.end);
            if (ahead.writes[at].returned) ahead.returned.push_back({at, group.end, std::move(stored)});
            ahead.sent = group.end;
        }
    } catch (...) {
        ahead.error = std::current_exception();
    }
}

std::exception_ptr HeldWrites::giveBack(Ahead ahead) {
    for (const Ahead::Returned& returned : ahead.returned)
        deliverReturned(ahead.writes, returned.at, returned.end, returned.stored);
    if (ahead.interruption && ahead.interruptedEnd > ahead.sent) {
        if (failInterrupted(ahead.writes, ahead.sent, ahead.interruptedEnd, *ahead.interruption))
            ahead.sent = ahead.interruptedEnd;
        else if (!ahead.error)
            ahead.error = std::make_exception_ptr(*ahead.interruption);
    }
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
    ResultSet stored;
    try {
        if (write.isInsert()) {
            const auto statement = joinedInsert({&write}, false);
            send(statement->first, statement->second, write.returned ? &stored : nullptr, 0);
        } else {
            send(write.statement, write.params, nullptr, 0);
        }
        if (write.returned && stored.rows.size() != 1)
            throw DataError(Phrase{PhraseId::InsertedRowNotBack}, ErrorKind::Refused);
    } catch (const CommitError&) {
        throw;
    } catch (const DataError& error) {
        // An interrupted write fails as a refused one does; it is not sent again either.
        if (!error.refusesRows() && error.kind() != ErrorKind::Interrupted) throw;
        if (write.returned) write.returned({}, nullptr);
        if (!write.owner) throw;
        write.owner->refused(error.what(), error.kind());
        return;
    }
    numbersTaken(held_, index, index + 1);
    if (write.returned) write.returned(stored.columns, &stored.rows.front());
}

bool HeldWrites::failInterrupted(std::vector<HeldWrite>& writes, std::size_t at, std::size_t end,
                                 const DataError& error) {
    for (std::size_t i = at; i < end; ++i)
        if (!writes[i].owner) return false;
    for (std::size_t i = at; i < end; ++i) {
        HeldWrite& write = writes[i];
        if (write.returned) write.returned({}, nullptr);
        if (write.owner->stillWanted()) write.owner->refused(error.what(), error.kind());
    }
    return true;
}

void HeldWrites::failAll(const std::string& errorText, ErrorKind kind, bool& allOwned) {
    for (HeldWrite& write : held_) {
        if (write.returned) write.returned({}, nullptr);
        if (!write.owner) {
            allOwned = false;
            continue;
        }
        if (!write.owner->stillWanted()) continue;
        write.owner->refused(errorText, kind);
    }
    clear();
}

}  // namespace kaven::data
