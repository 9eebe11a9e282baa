// Rows of a destination table that a converter keeps in memory while it writes that table: one
// small whole number (or none) for each key and subkey, read before the loop and kept current by
// the converter's own writes. A row takes 12 bytes, so a million rows stay small.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "run/frame.h"
#include "run/workspace.h"

namespace kaven::run {

// Where the rows come from: the converter's query with its key, subkey and value fields, and its
// two statements that read them a page at a time in key and subkey order: the first page, and the
// page after a key and subkey, which that statement takes as parameters named as the two fields.
struct StoredRowsSource {
    FieldList* fields;
    FieldRef key;
    FieldRef subkey;
    FieldRef value;
    const char* firstPage;
    const char* nextPage;
};

class StoredRows {
public:
    struct Row {
        std::int32_t subkey;
        std::int32_t value;
        bool hasValue;
    };
    using KeyRows = std::vector<Row>;  // ordered by subkey

    // Whether writes are held back is the destination's answer when the converter starts.
    StoredRows(Workspace& ws, const StoredRowsSource& source);
    StoredRows(const StoredRows&) = delete;
    StoredRows& operator=(const StoredRows&) = delete;

    // Reads every stored row afresh, page by page, so that only one page is held as a result set
    // at a time.
    void read();

    // The rows of `key` for the record that meets it now. With held-back writes, a key met again
    // while the writes of the same batch are held has them sent first (a new batch begins); when
    // something was refused meanwhile, the stored rows are read again, so that a refused row is
    // not taken for a stored one.
    KeyRows& meet(std::int64_t key);

    // The rows of `key` as they stand, without meeting the key; nullptr when it has none.
    const KeyRows* stored(std::int64_t key) const;

    // The row of `subkey` among a key's rows; nullptr when there is none.
    static const Row* find(const KeyRows& rows, std::int64_t subkey);
    // Notes the row the converter wrote: the value of `subkey` (none: NULL).
    static void set(KeyRows& rows, std::int64_t subkey, const std::optional<std::int64_t>& value);
    // Whether the row holds `value` (none: NULL).
    static bool holds(const Row& row, const std::optional<std::int64_t>& value);

private:
    struct Entry {
        KeyRows rows;
        std::uint64_t batch = 0;  // the batch in which the key was last met
    };

    // The failed records and parts of the running converter so far.
    std::int64_t failures() const;

    Workspace& ws_;
    StoredRowsSource source_;
    const bool batched_;
    std::uint64_t batch_ = 1;        // the batch of writes held since the last flush, counted from 1
    std::int64_t failuresSeen_ = 0;  // the failures when the rows were last read
    std::unordered_map<std::int64_t, Entry> byKey_;
};

}  // namespace kaven::run
