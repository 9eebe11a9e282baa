// Verify: the session that turns a run's writes into differences, and the differences file.
#include "run/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/conversions.h"
#include "core/errors.h"
#include "run/record_writes.h"
#include "run/rejects.h"

namespace kaven::run {

namespace {

constexpr const char* kFinishUsersKey = "FinishUsers";

// A session's transactions from now on may read only: the server refuses any write.
constexpr const char* kReadOnlySession = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
// The primary key columns of a table, in column order.
constexpr const char* kPrimaryKey =
    "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
    "WHERE i.indrelid = to_regclass(?) AND i.indisprimary ORDER BY a.attnum";

std::optional<std::string> textOf(const data::Value& value) {
    if (value.isNull()) return std::nullopt;
    try {
        return value.asText();
    } catch (...) {
        return std::string(1, '?');
    }
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n;");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n;");
    return text.substr(first, last - first + 1);
}

// A table or column name as the statement writes it: quotes taken off, otherwise in lower case as
// the server folds it.
std::string plainName(std::string_view name) {
    name = trimmed(name);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        return std::string(name.substr(1, name.size() - 2));
    return lowerCase(name);
}

// The position of `word` (upper case, surrounded by blanks) outside quotes and parentheses, from `from`.
std::size_t findWord(std::string_view sql, std::string_view word, std::size_t from = 0) {
    int depth = 0;
    char quote = 0;
    for (std::size_t at = from; at < sql.size(); ++at) {
        const char c = sql[at];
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
        } else if (depth == 0 && (at == 0 || std::isspace(static_cast<unsigned char>(sql[at - 1]))) &&
                   at + word.size() <= sql.size()) {
            bool same = true;
            for (std::size_t i = 0; i < word.size() && same; ++i)
                same = std::toupper(static_cast<unsigned char>(sql[at + i])) == word[i];
            const bool ends =
                at + word.size() == sql.size() ||
                !(std::isalnum(static_cast<unsigned char>(sql[at + word.size()])) || sql[at + word.size()] == '_');
            if (same && ends) return at;
        }
    }
    return std::string_view::npos;
}

// Splits at the commas outside quotes and parentheses.
std::vector<std::string_view> splitTopLevel(std::string_view text) {
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(trimmed(text.substr(start, at - start)));
            start = at + 1;
        }
    }
    parts.push_back(trimmed(text.substr(start)));
    return parts;
}

// The "?" markers outside quotes.
std::size_t markersIn(std::string_view text) {
    std::size_t count = 0;
    char quote = 0;
    for (const char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            ++count;
        }
    }
    return count;
}

// The value one item of a VALUES list or a SET stands for: the next parameter for "?", else the
// literal it writes.
data::Value itemValue(std::string_view item, const std::vector<data::Value>& params, std::size_t& next) {
    item = trimmed(item);
    if (item == "?") return next < params.size() ? params[next++] : data::Value();
    next += markersIn(item);
    if (lowerCase(item) == "null") return data::Value();
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
        return data::Value::text(std::string(item.substr(1, item.size() - 2)));
    return data::Value::text(std::string(item));
}

std::optional<std::size_t> columnIndex(const std::vector<data::Column>& columns, std::string_view name) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (data::sameTextIgnoringCase(columns[i].name, name)) return i;
    return std::nullopt;
}

// Whether the stored value equals the value a run would write, as the column stores it.
bool storedAs(const data::Value& wanted, const data::Column& column, const data::Value& stored) {
    try {
        return data::convertForColumn(wanted, column.type) == stored;
    } catch (const data::DataError&) {
        return false;
    }
}

// A row of the destination a record's delete would remove: an extra row unless the same converter
// puts an equal row back.
struct RemovedRow {
    std::string tableKey;
    std::vector<KeyField> sourceKey;
    std::string table;
    std::shared_ptr<const std::vector<data::Column>> columns;
    data::Row values;
    std::string key;    // the table and its primary key's values; empty without a primary key
    bool gone = false;  // put back or listed
};

// The rows one delete-first statement would remove, named by their key alone (a million card
// groups stay small), until a record gives them back or the walk ends; then the statement's rows
// are read again and those still waiting are extra.
struct WaitingRows {
    std::string tableKey;
    std::string table;
    std::string where;
    std::vector<data::Value> params;
    std::vector<data::Column> columns{};     // the table's
    std::vector<std::string> keyColumns{};   // its primary key, or every column without one
    std::unordered_set<std::string> keys{};  // keyText of each row still waiting
};

constexpr char kKeySeparator = '\x1f';
constexpr char kNullInKey = '\x1e';

// The values of a row's key columns in one text, as the rows waiting are named.
std::optional<std::string> keyText(const std::vector<std::string>& keyColumns, const std::vector<data::Column>& columns,
                                   const std::function<const data::Value&(std::size_t)>& valueAt) {
    std::string text;
    for (const std::string& name : keyColumns) {
        const std::optional<std::size_t> at = columnIndex(columns, name);
        if (!at) return std::nullopt;
        if (!text.empty() || &name != &keyColumns.front()) text += kKeySeparator;
        const std::optional<std::string> value = textOf(valueAt(*at));
        text += value ? *value : std::string(1, kNullInKey);
    }
    return text;
}

// Whether a converter (by table key) writes a table (inserts or updates its rows).
using WritesTable = std::function<bool(const std::string& tableKey, const std::string& table)>;

// What the session and the writers of its datasets share.
class Verifier {
public:
    Verifier(std::unique_ptr<data::Backend> inner, RunReport& report, const std::string& currentTableKey,
             WritesTable writesTable)
        : inner_(std::move(inner)),
          report_(report),
          currentTableKey_(currentTableKey),
          writesTable_(std::move(writesTable)) {
        inner_->commitPending();
        inner_->execute(kReadOnlySession, {});
        inner_->commitPending();
    }

    data::Backend& inner() { return *inner_; }
    std::shared_ptr<data::WriteOwner> owner;
    std::uint64_t writes = 0;

    // An insert of one row: `columns` and `values` side by side; `typed`: the values are of the
    // table's column types already (a dataset's row), else they are compared as the columns store
    // them.
    void inserted(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<data::Value>& values, bool typed) {
        ++writes;
        // A row a delete removed comes back: no difference when it is equal, a changed row when only
        // columns outside its key differ. A row a delete of the same converter removed, or one a
        // delete-first statement removed from a table this converter writes.
        const std::vector<std::string>& key = primaryKey(table);
        const bool keyWritten = !key.empty() && std::all_of(key.begin(), key.end(), [&](const std::string& name) {
            return std::find(columns.begin(), columns.end(), name) != columns.end();
        });
        if (waitingCount_ > 0) giveBackWritten(table, columns, values, typed);
        std::vector<std::size_t> candidates;
        if (keyWritten) {
            // Only the row of the same key can be equal or take the changes.
            if (const std::optional<std::string> written = keyOfWritten(table, columns, values, typed)) {
                const auto found = removedByKey_.find(*written);
                if (found != removedByKey_.end()) candidates.push_back(found->second);
            }
        } else if (const auto found = removedOfTable_.find(table); found != removedOfTable_.end()) {
            candidates = found->second;
        }
        std::optional<std::size_t> sameKey;
        std::vector<ColumnValues> differingOfSameKey;
        for (const std::size_t at : candidates) {
            const RemovedRow& removed = removed_[at];
            if (removed.gone || removed.table != table || removed.tableKey != tableKey()) continue;
            std::vector<ColumnValues> differing;
            bool keyDiffers = !keyWritten;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const std::optional<std::size_t> column = columnIndex(*removed.columns, columns[i]);
                if (!column) continue;
                const data::Value& stored = removed.values[*column];
                if (typed ? values[i] == stored : storedAs(values[i], (*removed.columns)[*column], stored)) continue;
                if (std::find(key.begin(), key.end(), columns[i]) != key.end()) keyDiffers = true;
                differing.push_back({columns[i], textOf(stored), textOf(values[i])});
            }
            if (differing.empty()) {
                forget(at);
                return;
            }
            if (!keyDiffers && !sameKey) {
                sameKey = at;
                differingOfSameKey = std::move(differing);
            }
        }
        if (sameKey) {
            const RemovedRow& removed = removed_[*sameKey];
            record(DifferenceKind::Changed, table, keyOf(table, *removed.columns, removed.values),
                   std::move(differingOfSameKey));
            forget(*sameKey);
            return;
        }
        added_[table].push_back({columns, values});
        std::vector<KeyField> rowKey;
        for (const std::string& name : key)
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (columns[i] == name) rowKey.emplace_back(name, textOf(values[i]).value_or(""));
        std::vector<ColumnValues> written;
        written.reserve(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i)
            written.push_back({columns[i], std::nullopt, textOf(values[i])});
        record(DifferenceKind::Missing, table, std::move(rowKey), std::move(written));
    }

    // An update of the rows of `table` that `where` (with its parameters) selects, setting
    // `columns` to `values`; returns the number of rows it would touch.
    std::int64_t updated(const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<data::Value>& values, std::string_view where,
                         const std::vector<data::Value>& whereParams) {
        ++writes;
        const data::ResultSet rows = selectRows(table, where, whereParams);
        for (const data::Row& row : rows.rows) {
            giveBack(table, rows.columns, [&](std::size_t at) -> const data::Value& { return row[at]; });
            std::vector<ColumnValues> differing;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const std::optional<std::size_t> at = columnIndex(rows.columns, columns[i]);
                if (!at || storedAs(values[i], rows.columns[*at], row[*at])) continue;
                differing.push_back({columns[i], textOf(row[*at]), textOf(values[i])});
            }
            if (!differing.empty())
                record(DifferenceKind::Changed, table, keyOf(table, rows.columns, row), std::move(differing));
        }
        return static_cast<std::int64_t>(rows.rows.size());
    }

    // A dataset's update of one stored row.
    void updatedRow(const std::string& table, const std::vector<data::Column>& columns, const data::Row& before,
                    const data::Row& after, const std::vector<bool>& changed) {
        ++writes;
        giveBack(table, columns, [&](std::size_t at) -> const data::Value& { return before[at]; });
        std::vector<ColumnValues> differing;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (changed[i]) differing.push_back({columns[i].name, textOf(before[i]), textOf(after[i])});
        if (!differing.empty())
            record(DifferenceKind::Changed, table, keyOf(table, columns, before), std::move(differing));
    }

    // A delete of the rows `where` selects: each is extra unless the converter puts it back.
    std::int64_t deleted(const std::string& table, std::string_view where, const std::vector<data::Value>& params) {
        ++writes;
        if (deleteFirst_) return wait(table, where, params);
        data::ResultSet rows = selectRows(table, where, params);
        const auto columns = std::make_shared<const std::vector<data::Column>>(std::move(rows.columns));
        for (data::Row& row : rows.rows)
            addRemoved(table, columns, std::move(row));
        return static_cast<std::int64_t>(rows.rows.size());
    }

    // The delete-first statements of a converter run between these two calls.
    void setDeleteFirst(bool running) { deleteFirst_ = running; }

    // A record found this row of a destination dataset: a row a delete-first statement removed
    // from a table the converter writes comes back.
    void located(const std::vector<data::Column>& columns, data::Dataset& dataset) {
        if (waitingCount_ == 0) return;
        for (WaitingRows& rows : waiting_) {
            if (rows.keys.empty() || !sameColumns(rows.columns, columns)) continue;
            giveBack(rows, keyText(rows.keyColumns, columns,
                                   [&](std::size_t at) -> const data::Value& { return dataset.valueAt(at); }));
        }
    }

    // A record gives back the rows of `table` whose columns hold these values (their text): at once
    // when they name its key, else found by a read.
    void givenBack(const std::string& table, const std::vector<KeyField>& values) {
        if (waitingCount_ == 0) return;
        for (WaitingRows& rows : waiting_) {
            if (rows.table != table || rows.keys.empty()) continue;
            const bool byKey =
                rows.keyColumns.size() == values.size() &&
                std::equal(rows.keyColumns.begin(), rows.keyColumns.end(), values.begin(),
                           [](const std::string& name, const KeyField& value) { return name == value.first; });
            if (byKey) {
                std::string text;
                for (const KeyField& value : values)
                    text.append(text.empty() && &value == &values.front() ? "" : std::string(1, kKeySeparator))
                        .append(value.second);
                giveBack(rows, text);
                continue;
            }
            std::string sql = "SELECT * FROM " + table + " WHERE ";
            std::vector<data::Value> params;
            for (const KeyField& value : values) {
                const std::optional<std::size_t> at = columnIndex(rows.columns, value.first);
                if (!at) return;
                if (!params.empty()) sql += " AND ";
                sql += value.first + " = ?";
                try {
                    params.push_back(data::convertForColumn(data::Value::text(value.second), rows.columns[*at].type));
                } catch (const data::DataError&) {
                    return;
                }
            }
            const data::ResultSet found = inner_->select(sql, params);
            for (const data::Row& row : found.rows)
                giveBack(rows, keyText(rows.keyColumns, found.columns,
                                       [&](std::size_t at) -> const data::Value& { return row[at]; }));
        }
    }

    // A later read of a whole table shows the rows a run would have inserted into it before, as
    // it would after a run (a department the holders then find, say).
    void addInserted(const std::string& table, data::ResultSet& result) const {
        const auto found = added_.find(table);
        if (found == added_.end()) return;
        for (const auto& [columns, values] : found->second) {
            data::Row row(result.columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (const std::optional<std::size_t> at = columnIndex(result.columns, columns[i])) {
                    try {
                        row[*at] = data::convertForColumn(values[i], result.columns[*at].type);
                    } catch (const data::DataError&) {
                        row[*at] = values[i];
                    }
                }
            result.rows.push_back(std::move(row));
            if (!result.identities.empty()) result.identities.emplace_back();
        }
    }

    // The rows removed and not put back are extra: told once the converter's writes are over, and
    // at the end of the walk (`endOfWalk`) those a delete-first statement removed and no record gave
    // back.
    void settleRemoved(bool endOfWalk = false) {
        if (endOfWalk) listWaiting();
        bool anyGone = false;
        for (std::size_t at = 0; at < removed_.size(); ++at) {
            RemovedRow& removed = removed_[at];
            if (removed.gone) {
                anyGone = true;
                continue;
            }
            std::vector<ColumnValues> columns;
            for (std::size_t i = 0; i < removed.columns->size(); ++i)
                columns.push_back({(*removed.columns)[i].name, textOf(removed.values[i]), std::nullopt});
            report_.recordDifference({.kind = DifferenceKind::Extra,
                                      .tableKey = removed.tableKey,
                                      .sourceKey = removed.sourceKey,
                                      .table = removed.table,
                                      .key = keyOf(removed.table, *removed.columns, removed.values),
                                      .columns = std::move(columns)});
            forget(at);
            anyGone = true;
        }
        if (!anyGone) return;
        // Only the rows still waiting stay.
        std::vector<RemovedRow> waiting;
        for (RemovedRow& removed : removed_)
            if (!removed.gone) waiting.push_back(std::move(removed));
        removed_.clear();
        removedOfTable_.clear();
        removedByKey_.clear();
        for (RemovedRow& removed : waiting) {
            if (!removed.key.empty()) removedByKey_.emplace(removed.key, removed_.size());
            removedOfTable_[removed.table].push_back(removed_.size());
            removed_.push_back(std::move(removed));
        }
    }

private:
    std::string tableKey() const { return currentTableKey_.empty() ? std::string(kFinishUsersKey) : currentTableKey_; }

    std::vector<KeyField> sourceKey() const {
        if (const auto writes = std::dynamic_pointer_cast<RecordWrites>(owner)) return writes->record().keyFields();
        return {};
    }

    const std::vector<std::string>& primaryKey(const std::string& table) {
        auto found = primaryKeys_.find(table);
        if (found != primaryKeys_.end()) return found->second;
        std::vector<std::string> names;
        try {
            for (const data::Row& row : inner_->select(kPrimaryKey, {data::Value::text(table)}).rows)
                names.push_back(row.at(0).asText());
        } catch (const data::CommitError&) {
            throw;
        } catch (...) {
            // A table without a known key: its rows are named by their values alone.
        }
        return primaryKeys_.emplace(table, std::move(names)).first->second;
    }

    // The table and the primary key's values of a row, as the rows a record's delete removed are
    // found again; empty when the table has no primary key or the row lacks one of its columns.
    std::string rowKey(const std::string& table, const std::vector<data::Column>& columns, const data::Row& row) {
        const std::vector<std::string>& key = primaryKey(table);
        if (key.empty()) return {};
        const std::optional<std::string> text =
            keyText(key, columns, [&](std::size_t at) -> const data::Value& { return row[at]; });
        return text ? table + kKeySeparator + *text : std::string();
    }

    // The same for a row a run would write (`typed`: its values are of the column types already),
    // compared as the table stores it; nothing when no removed row of the table tells the types.
    std::optional<std::string> keyOfWritten(const std::string& table, const std::vector<std::string>& names,
                                            const std::vector<data::Value>& values, bool typed) {
        const auto rows = removedOfTable_.find(table);
        if (rows == removedOfTable_.end() || rows->second.empty()) return std::nullopt;
        const std::vector<data::Column>& columns = *removed_[rows->second.front()].columns;
        const std::optional<data::Row> row = rowOfWritten(columns, names, values, typed);
        if (!row) return std::nullopt;
        return rowKey(table, columns, *row);
    }

    // A written row in the order of `columns`, its values as the table stores them.
    static std::optional<data::Row> rowOfWritten(const std::vector<data::Column>& columns,
                                                 const std::vector<std::string>& names,
                                                 const std::vector<data::Value>& values, bool typed) {
        data::Row row(columns.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::optional<std::size_t> at = columnIndex(columns, names[i]);
            if (!at) continue;
            try {
                row[*at] = typed ? values[i] : data::convertForColumn(values[i], columns[*at].type);
            } catch (const data::DataError&) {
                return std::nullopt;
            }
        }
        return row;
    }

    void addRemoved(const std::string& table, const std::shared_ptr<const std::vector<data::Column>>& columns,
                    data::Row row) {
        // A record's own delete of a row a delete-first statement removed: the row is now the
        // record's to put back.
        if (waitingCount_ > 0)
            for (WaitingRows& rows : waiting_)
                if (rows.table == table && !rows.keys.empty())
                    if (const auto key = keyText(rows.keyColumns, *columns,
                                                 [&](std::size_t at) -> const data::Value& { return row[at]; });
                        key && rows.keys.erase(*key) > 0)
                        --waitingCount_;
        std::string key = rowKey(table, *columns, row);
        if (!key.empty()) {
            if (removedByKey_.contains(key)) return;
            removedByKey_.emplace(key, removed_.size());
        }
        removedOfTable_[table].push_back(removed_.size());
        removed_.push_back({.tableKey = tableKey(),
                            .sourceKey = sourceKey(),
                            .table = table,
                            .columns = columns,
                            .values = std::move(row),
                            .key = std::move(key)});
    }

    void forget(std::size_t at) {
        RemovedRow& removed = removed_[at];
        if (removed.gone) return;
        removed.gone = true;
        if (!removed.key.empty()) removedByKey_.erase(removed.key);
    }

    // A delete-first statement: its rows wait, by key. Returns how many it would remove.
    std::int64_t wait(const std::string& table, std::string_view where, const std::vector<data::Value>& params) {
        WaitingRows rows{
            .tableKey = tableKey(), .table = table, .where = std::string(trimmed(where)), .params = params};
        rows.columns = inner_->select("SELECT * FROM " + table + " WHERE 1 = 0", {}).columns;
        rows.keyColumns = primaryKey(table);
        if (rows.keyColumns.empty())
            for (const data::Column& column : rows.columns)
                rows.keyColumns.push_back(column.name);
        std::string columnList;
        for (const std::string& name : rows.keyColumns)
            columnList += (columnList.empty() ? "" : ", ") + name;
        std::string sql = "SELECT " + columnList + " FROM " + table;
        if (!rows.where.empty()) sql += " WHERE " + rows.where;
        const data::ResultSet found = inner_->select(sql, params);
        for (const data::Row& row : found.rows)
            if (const auto key = keyText(rows.keyColumns, found.columns,
                                         [&](std::size_t at) -> const data::Value& { return row[at]; }))
                rows.keys.insert(*key);
        waitingCount_ += static_cast<std::int64_t>(rows.keys.size());
        waiting_.push_back(std::move(rows));
        return static_cast<std::int64_t>(found.rows.size());
    }

    // Whether the running converter gives back rows of `table` a delete-first statement of `tableKey`
    // removed: it is that converter, or it writes the table.
    bool givesBack(const std::string& rowsTableKey, const std::string& table) {
        if (rowsTableKey == tableKey()) return true;
        if (!writesTable_) return false;
        const auto pair = std::make_pair(tableKey(), table);
        auto found = writes_.find(pair);
        if (found == writes_.end()) found = writes_.emplace(pair, writesTable_(pair.first, pair.second)).first;
        return found->second;
    }

    void giveBack(WaitingRows& rows, const std::optional<std::string>& key) {
        if (key && givesBack(rows.tableKey, rows.table) && rows.keys.erase(*key) > 0) --waitingCount_;
    }

    // A row of `table` (its columns, and its values by position) a record finds or writes.
    void giveBack(const std::string& table, const std::vector<data::Column>& columns,
                  const std::function<const data::Value&(std::size_t)>& valueAt) {
        if (waitingCount_ == 0) return;
        for (WaitingRows& rows : waiting_)
            if (rows.table == table && !rows.keys.empty()) giveBack(rows, keyText(rows.keyColumns, columns, valueAt));
    }

    // An insert a run would send gives back the waiting row of the same key.
    void giveBackWritten(const std::string& table, const std::vector<std::string>& names,
                         const std::vector<data::Value>& values, bool typed) {
        for (WaitingRows& rows : waiting_) {
            if (rows.table != table || rows.keys.empty()) continue;
            const std::optional<data::Row> row = rowOfWritten(rows.columns, names, values, typed);
            if (row)
                giveBack(rows, keyText(rows.keyColumns, rows.columns,
                                       [&](std::size_t at) -> const data::Value& { return (*row)[at]; }));
        }
    }

    // The rows still waiting at the end of the walk, read again with their statement's condition:
    // extra, under the table key of the converter whose statement removes them.
    void listWaiting() {
        for (WaitingRows& rows : waiting_) {
            if (rows.keys.empty()) continue;
            std::string sql = "SELECT * FROM " + rows.table;
            if (!rows.where.empty()) sql += " WHERE " + rows.where;
            const data::ResultSet found = inner_->select(sql, rows.params);
            for (const data::Row& row : found.rows) {
                const auto key = keyText(rows.keyColumns, found.columns,
                                         [&](std::size_t at) -> const data::Value& { return row[at]; });
                if (!key || rows.keys.erase(*key) == 0) continue;
                std::vector<ColumnValues> columns;
                for (std::size_t i = 0; i < found.columns.size(); ++i)
                    columns.push_back({found.columns[i].name, textOf(row[i]), std::nullopt});
                report_.recordDifference({.kind = DifferenceKind::Extra,
                                          .tableKey = rows.tableKey,
                                          .sourceKey = {},
                                          .table = rows.table,
                                          .key = keyOf(rows.table, found.columns, row),
                                          .columns = std::move(columns)});
            }
        }
        waiting_.clear();
        waitingCount_ = 0;
    }

    static bool sameColumns(const std::vector<data::Column>& a, const std::vector<data::Column>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](const data::Column& x, const data::Column& y) { return x.name == y.name; });
    }

    std::vector<KeyField> keyOf(const std::string& table, const std::vector<data::Column>& columns,
                                const data::Row& row) {
        std::vector<KeyField> key;
        for (const std::string& name : primaryKey(table))
            if (const std::optional<std::size_t> at = columnIndex(columns, name))
                key.emplace_back(name, textOf(row[*at]).value_or(""));
        return key;
    }

    data::ResultSet selectRows(const std::string& table, std::string_view where,
                               const std::vector<data::Value>& params) {
        std::string sql = "SELECT * FROM " + table;
        if (!trimmed(where).empty()) sql.append(" WHERE ").append(trimmed(where));
        return inner_->select(sql, params);
    }

    void record(DifferenceKind kind, const std::string& table, std::vector<KeyField> key,
                std::vector<ColumnValues> columns) {
        report_.recordDifference({.kind = kind,
                                  .tableKey = tableKey(),
                                  .sourceKey = sourceKey(),
                                  .table = table,
                                  .key = std::move(key),
                                  .columns = std::move(columns)});
    }

    std::unique_ptr<data::Backend> inner_;
    RunReport& report_;
    const std::string& currentTableKey_;
    std::map<std::string, std::vector<std::string>> primaryKeys_;
    WritesTable writesTable_;
    std::map<std::pair<std::string, std::string>, bool> writes_;  // writesTable_'s answers
    bool deleteFirst_ = false;
    std::vector<RemovedRow> removed_;
    std::map<std::string, std::vector<std::size_t>> removedOfTable_;  // positions in removed_
    std::unordered_map<std::string, std::size_t> removedByKey_;       // the rows not gone, by key
    std::vector<WaitingRows> waiting_;
    std::int64_t waitingCount_ = 0;  // the keys of waiting_
    // The rows a run would have inserted, by table: their columns and values.
    std::map<std::string, std::vector<std::pair<std::vector<std::string>, std::vector<data::Value>>>> added_;
};

// The table a statement reads whole ("SELECT * FROM table", nothing after it); empty otherwise.
std::string wholeTableRead(std::string_view sql) {
    sql = trimmed(sql);
    constexpr std::string_view kStart = "SELECT * FROM ";
    if (sql.size() <= kStart.size() || !data::sameTextIgnoringCase(sql.substr(0, kStart.size()), kStart)) return {};
    const std::string_view table = trimmed(sql.substr(kStart.size()));
    if (table.empty() || table.find_first_of(" \t\r\n(,") != std::string_view::npos) return {};
    return plainName(table);
}

// The writer of a destination dataset in a verify: its posts become differences.
class VerifyingWriter : public data::RowWriter {
public:
    VerifyingWriter(std::shared_ptr<Verifier> verifier, std::string table)
        : verifier_(std::move(verifier)), table_(std::move(table)) {}

    data::Row insertRow(const std::vector<data::Column>& columns, const data::Row& row,
                        const std::vector<bool>& assigned) override {
        std::vector<std::string> names;
        std::vector<data::Value> values;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (assigned[i]) {
                names.push_back(columns[i].name);
                values.push_back(row[i]);
            }
        verifier_->inserted(table_, names, values, /*typed=*/true);
        return row;
    }

    void updateRow(const std::vector<data::Column>& columns, const data::Row& before, const data::Row& after,
                   const std::vector<bool>& changed) override {
        verifier_->updatedRow(table_, columns, before, after, changed);
    }

private:
    std::shared_ptr<Verifier> verifier_;
    std::string table_;
};

class VerifyingBackend : public data::Backend {
public:
    explicit VerifyingBackend(std::shared_ptr<Verifier> verifier) : verifier_(std::move(verifier)) {}

    Verifier& verifier() { return *verifier_; }

    data::ResultSet select(const std::string& sql, const std::vector<data::Value>& params) override {
        data::ResultSet result = verifier_->inner().select(sql, params);
        if (const std::string table = wholeTableRead(sql); !table.empty()) verifier_->addInserted(table, result);
        return result;
    }
    data::ResultSet selectRowsOf(const data::TableSelect& rows, const std::string& sql,
                                 const std::vector<data::Value>& params) override {
        data::ResultSet result = verifier_->inner().selectRowsOf(rows, sql, params);
        if (result.writer) result.writer = std::make_shared<VerifyingWriter>(verifier_, plainName(rows.table));
        if (trimmed(rows.rest).empty()) verifier_->addInserted(plainName(rows.table), result);
        return result;
    }

    std::int64_t execute(const std::string& sql, const std::vector<data::Value>& params) override {
        const std::string_view text = trimmed(sql);
        if (findWord(text, "INSERT") == 0) return insertStatement(text, params);
        if (findWord(text, "UPDATE") == 0) return updateStatement(text, params);
        if (findWord(text, "DELETE") == 0) return deleteStatement(text, params);
        return verifier_->inner().execute(sql, params);
    }
    void executeLater(const std::string& sql, std::vector<data::Value> params) override { execute(sql, params); }

    bool holdRows(data::TableRows rows) override {
        const std::size_t width = rows.columns.size();
        if (width == 0) return true;
        for (std::size_t at = 0; at + width <= rows.values.size(); at += width) {
            std::vector<data::Value> values(rows.values.begin() + static_cast<std::ptrdiff_t>(at),
                                            rows.values.begin() + static_cast<std::ptrdiff_t>(at + width));
            if (rows.number && rows.number->next)
                values[rows.number->column] = data::Value::integer((*rows.number->next)++);
            verifier_->inserted(plainName(rows.table), rows.columns, values, /*typed=*/false);
        }
        return true;
    }

    void commitPending() override {
        verifier_->settleRemoved();
        verifier_->inner().commitPending();
    }
    void rollbackPending() override { verifier_->inner().rollbackPending(); }
    void commitIfDue() override { verifier_->inner().commitIfDue(); }
    std::uint64_t committedChunks() const override { return verifier_->inner().committedChunks(); }
    void setWaitLimits(int lockTimeoutMs, int statementTimeoutMs) override {
        verifier_->inner().setWaitLimits(lockTimeoutMs, statementTimeoutMs);
    }
    bool tryAdvisoryLock(std::int64_t key) override { return verifier_->inner().tryAdvisoryLock(key); }
    std::optional<data::ServerSession> advisoryLockHolder(std::int64_t key) override {
        return verifier_->inner().advisoryLockHolder(key);
    }
    void indexForReading(const std::string& table, const std::string& column) override {
        verifier_->inner().indexForReading(table, column);
    }
    void setBatchedWrites(bool batched) override { verifier_->inner().setBatchedWrites(batched); }
    void setCommitPolicy(double maxSeconds, int maxStatements) override {
        verifier_->inner().setCommitPolicy(maxSeconds, maxStatements);
    }
    void setWriteOwner(std::shared_ptr<data::WriteOwner> owner) override { verifier_->owner = std::move(owner); }
    std::shared_ptr<data::WriteOwner> writeOwner() const override { return verifier_->owner; }
    void flushWrites() override { verifier_->inner().flushWrites(); }
    std::uint64_t writesRequested() const override { return verifier_->inner().writesRequested() + verifier_->writes; }
    void setCancelToken(std::shared_ptr<data::CancelToken> token) override {
        verifier_->inner().setCancelToken(std::move(token));
    }

private:
    // INSERT INTO table ( columns ) VALUES ( ... ), ( ... )
    std::int64_t insertStatement(std::string_view sql, const std::vector<data::Value>& params) {
        const std::size_t into = findWord(sql, "INTO");
        const std::size_t open = sql.find('(', into);
        const std::size_t close = sql.find(')', open);
        const std::size_t values = findWord(sql, "VALUES", close == std::string_view::npos ? 0 : close + 1);
        if (into == std::string_view::npos || open == std::string_view::npos || close == std::string_view::npos ||
            values == std::string_view::npos)
            throw data::DataError(fmt::format("verify cannot read the insert \"{}\"", sql));
        const std::string table = plainName(sql.substr(into + 4, open - into - 4));
        std::vector<std::string> columns;
        for (std::string_view column : splitTopLevel(sql.substr(open + 1, close - open - 1)))
            columns.push_back(plainName(column));
        std::size_t next = 0;
        std::int64_t rows = 0;
        for (std::string_view tuple : splitTopLevel(sql.substr(values + 6))) {
            if (tuple.size() < 2 || tuple.front() != '(' || tuple.back() != ')') continue;
            std::vector<data::Value> rowValues;
            for (std::string_view item : splitTopLevel(tuple.substr(1, tuple.size() - 2)))
                rowValues.push_back(itemValue(item, params, next));
            rowValues.resize(columns.size());
            verifier_->inserted(table, columns, rowValues, /*typed=*/false);
            ++rows;
        }
        return rows;
    }

    // UPDATE table SET column = ?, ... WHERE condition
    std::int64_t updateStatement(std::string_view sql, const std::vector<data::Value>& params) {
        const std::size_t set = findWord(sql, "SET");
        if (set == std::string_view::npos)
            throw data::DataError(fmt::format("verify cannot read the update \"{}\"", sql));
        const std::size_t where = findWord(sql, "WHERE", set);
        const std::string table = plainName(sql.substr(6, set - 6));
        const std::string_view assignments =
            sql.substr(set + 3, where == std::string_view::npos ? std::string_view::npos : where - set - 3);
        std::vector<std::string> columns;
        std::vector<data::Value> values;
        std::size_t next = 0;
        for (std::string_view assignment : splitTopLevel(assignments)) {
            const std::size_t equals = assignment.find('=');
            if (equals == std::string_view::npos) continue;
            columns.push_back(plainName(assignment.substr(0, equals)));
            values.push_back(itemValue(assignment.substr(equals + 1), params, next));
        }
        const std::vector<data::Value> whereParams(
            params.begin() + static_cast<std::ptrdiff_t>(std::min(next, params.size())), params.end());
        return verifier_->updated(table, columns, values,
                                  where == std::string_view::npos ? std::string_view() : sql.substr(where + 5),
                                  whereParams);
    }

    // DELETE FROM table WHERE condition
    std::int64_t deleteStatement(std::string_view sql, const std::vector<data::Value>& params) {
        const std::size_t from = findWord(sql, "FROM");
        if (from == std::string_view::npos)
            throw data::DataError(fmt::format("verify cannot read the delete \"{}\"", sql));
        const std::size_t where = findWord(sql, "WHERE", from);
        const std::string table = plainName(
            sql.substr(from + 4, where == std::string_view::npos ? std::string_view::npos : where - from - 4));
        return verifier_->deleted(table, where == std::string_view::npos ? std::string_view() : sql.substr(where + 5),
                                  params);
    }

    std::shared_ptr<Verifier> verifier_;
};

std::string keyText(const std::vector<KeyField>& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += "; ";
        text += escapeRejectText(name, true) + "=" + escapeRejectText(value, true);
    }
    return text;
}

std::string valueText(const std::optional<std::string>& value) {
    return value ? escapeRejectText(*value) : std::string("\\N");
}

// The verify's own session of the run; nullptr outside a verify.
Verifier* verifierOf(Workspace& ws) {
    if (!ws.report.verify() || !ws.adoDestination1().connected()) return nullptr;
    auto* backend = dynamic_cast<VerifyingBackend*>(&ws.adoDestination1().backend());
    return backend ? &backend->verifier() : nullptr;
}

}  // namespace

std::unique_ptr<data::Backend> verifyingBackend(
    std::unique_ptr<data::Backend> inner, RunReport& report, const std::string& currentTableKey,
    std::function<bool(const std::string& tableKey, const std::string& table)> writesTable) {
    return std::make_unique<VerifyingBackend>(
        std::make_shared<Verifier>(std::move(inner), report, currentTableKey, std::move(writesTable)));
}

DeleteFirstStatements::DeleteFirstStatements(Workspace& ws) : ws_(ws) {
    if (Verifier* verifier = verifierOf(ws_)) verifier->setDeleteFirst(true);
}

DeleteFirstStatements::~DeleteFirstStatements() {
    if (Verifier* verifier = verifierOf(ws_)) verifier->setDeleteFirst(false);
}

void noteRowLocated(Workspace& ws, data::Dataset& dataset) {
    if (Verifier* verifier = verifierOf(ws)) verifier->located(dataset.columns(), dataset);
}

void noteRowGivenBack(Workspace& ws, const std::string& table, const std::vector<KeyField>& values) {
    if (Verifier* verifier = verifierOf(ws)) verifier->givenBack(table, values);
}

void listRowsNotGivenBack(Workspace& ws) {
    if (Verifier* verifier = verifierOf(ws)) verifier->settleRemoved(/*endOfWalk=*/true);
}

void listExtraRow(Workspace& ws, const std::string& table, std::vector<KeyField> key, std::vector<ColumnValues> columns,
                  std::optional<std::vector<KeyField>> sourceKey) {
    // A row a delete-first statement removed is listed once, here.
    noteRowGivenBack(ws, table, key);
    if (!sourceKey) {
        sourceKey.emplace();
        if (const std::shared_ptr<RecordWrites> writes = currentRecordWrites(ws.adoDestination1()))
            sourceKey = writes->keyFields();
    }
    ws.report.recordDifference({.kind = DifferenceKind::Extra,
                                .tableKey = ws.currentTableKey,
                                .sourceKey = std::move(*sourceKey),
                                .table = table,
                                .key = std::move(key),
                                .columns = std::move(columns)});
}

bool writeDifferencesFile(const RunReport& report, const std::string& path, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error) *error = fmt::format("cannot create {}: {}", path, std::strerror(errno));
        return false;
    }
    out << "# kind\ttable key\tsource key fields\tdestination table\tdestination key\tcolumn\tdestination value\t"
           "run value\t(column, destination value, run value again for each further column)\n";
    for (const Difference& difference : report.differences()) {
        std::string line =
            fmt::format("{}\t{}\t{}\t{}\t{}", differenceName(difference.kind), escapeRejectText(difference.tableKey),
                        keyText(difference.sourceKey), escapeRejectText(difference.table), keyText(difference.key));
        for (const ColumnValues& column : difference.columns)
            line += "\t" + escapeRejectText(column.column) + "\t" + valueText(column.destination) + "\t" +
                    valueText(column.run);
        out << line << '\n';
    }
    out.close();
    if (!out) {
        if (error) *error = fmt::format("cannot write {}", path);
        return false;
    }
    return true;
}

}  // namespace kaven::run
