// The stored rows a converter keeps: the paged read, the batches of held-back writes, and the rows
// of one key in subkey order.
#include "run/stored_rows.h"

#include <algorithm>
#include <utility>

#include "connect/query.h"
#include "run/run_report.h"
#include "run/statement.h"

namespace kaven::run {

StoredRows::StoredRows(Workspace& ws, const StoredRowsSource& source)
    : ws_(ws), source_(source), batched_(ws.adoDestination1().batchedWrites()) {}

// Clearing the map destroys every entry, so references from `meet` and pointers from `stored` or
// `find` no longer hold after this call. The batch marks go too: each key starts again at batch 0.
void StoredRows::read() {
    byKey_.clear();
    data::Query& query = source_.fields->query();
    std::optional<std::pair<std::int64_t, std::int64_t>> after;  // the last key and subkey of the page before
    for (;;) {
        StatementParams params;
        if (after)
            params = {{source_.key.name(), data::Value::integer(after->first)},
                      {source_.subkey.name(), data::Value::integer(after->second)}};
        // Each page starts after the last row seen, not at an offset. If a page ends at key 7,
        // subkey 3, the next statement receives 7 and 3. Only an empty page ends the loop, so a
        // final query that finds nothing is normal.
        reopen(ws_.onDestination(query), after ? source_.nextPage : source_.firstPage, params, source_.fields);
        if (query.isEmpty()) break;
        for (query.first(); !query.eof(); query.next()) {
            const std::int64_t key = source_.key.value().asInteger();
            const std::int64_t subkey = source_.subkey.value().asInteger();
            const bool hasValue = !source_.value.value().isNull();
            // Appending keeps `KeyRows` sorted only because the statements deliver subkey order;
            // the binary search in `find` and `set` depends on it.
            byKey_[key].rows.push_back({static_cast<std::int32_t>(subkey),
                                        hasValue ? static_cast<std::int32_t>(source_.value.value().asInteger()) : 0,
                                        hasValue});
            after = {key, subkey};
        }
    }
    query.close();
}

StoredRows::KeyRows& StoredRows::meet(std::int64_t key) {
    if (!batched_) return byKey_[key].rows;
    Entry& entry = byKey_[key];
    // Stamps the key with the current batch and looks at the old stamp. With `batch_` at 1, a new
    // key goes from 0 to 1 and returns at once; met again, 1 equals 1, so the held writes are
    // flushed and batch 2 begins.
    if (std::exchange(entry.batch, batch_) != batch_) return entry.rows;
    ws_.adoDestination1().flushWrites();
    ++batch_;
    // Compared after the flush, so that refusals counted during it are included.
    if (failures() != failuresSeen_) {
        read();
        failuresSeen_ = failures();
    }
    // `entry` may refer to an element that `read` destroyed, so the key is looked up again.
    Entry& again = byKey_[key];  // a new entry when the rows were read again
    again.batch = batch_;
    return again.rows;
}

const StoredRows::KeyRows* StoredRows::stored(std::int64_t key) const {
    const auto found = byKey_.find(key);
    // `meet` creates an entry even for a key without rows, so an empty list counts as none.
    return found == byKey_.end() || found->second.rows.empty() ? nullptr : &found->second.rows;
}

std::int64_t StoredRows::failures() const {
    const TableTally& tally = ws_.report.table(ws_.currentTableKey);
    return tally.failed + tally.failedParts;
}

namespace {

template <typename Rows>
auto firstNotBefore(Rows& rows, std::int64_t subkey) {
    return std::lower_bound(rows.begin(), rows.end(), subkey,
                            [](const StoredRows::Row& row, std::int64_t wanted) { return row.subkey < wanted; });
}

}  // namespace

const StoredRows::Row* StoredRows::find(const KeyRows& rows, std::int64_t subkey) {
    const auto at = firstNotBefore(rows, subkey);
    return at != rows.end() && at->subkey == subkey ? &*at : nullptr;
}

void StoredRows::set(KeyRows& rows, std::int64_t subkey, const std::optional<std::int64_t>& value) {
    const Row row{static_cast<std::int32_t>(subkey), static_cast<std::int32_t>(value.value_or(0)), value.has_value()};
    const auto at = firstNotBefore(rows, subkey);
    if (at != rows.end() && at->subkey == subkey)
        *at = row;
    else
        rows.insert(at, row);
}

bool StoredRows::holds(const Row& row, const std::optional<std::int64_t>& value) {
    // A NULL row stores 0 as a placeholder, so `hasValue` is compared first: such a row holds no
    // value, and does not hold 0.
    return row.hasValue == value.has_value() && (!row.hasValue || row.value == *value);
}

}  // namespace kaven::run
