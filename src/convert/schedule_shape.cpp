// The writer of rows by key.
#include "convert/schedule_shape.h"

#include <cstdint>
#include <optional>

#include "core/conversions.h"

namespace kaven::convert {

// Keys that are not whole numbers, such as holiday dates, stand for themselves. Notes in
// `laterWrites` must use this same form, or the lookup in `write` misses them.
std::string KeyedWriter::rowOf(const std::string& key) {
    const std::optional<std::int64_t> number = data::wholeNumber(key);
    return number ? std::to_string(*number) : key;
}

run::RecordResult KeyedWriter::write(const std::string& key, const std::function<run::RecordResult(RowFound)>& update,
                                     const std::string& insertSql, const run::StatementParams& insertValues) {
    const std::string row = rowOf(key);
    if (run::LocateByKey(*ws_, keyField_, key)) {
        // Asked before `update`, so a record that gives way to a later one changes nothing.
        if (laterWrites_->writtenAfterCurrent(*ws_, row)) return run::passOver(run::PassOverReason::LaterRecordSameRow);
        return update(RowFound::InDataset);
    }
    if (insertedKeys_.contains(row)) return update(RowFound::InsertedThisRun);
    run::executeOnDestination(*ws_, insertSql, insertValues);
    // Noted only once the insert has returned: if it throws, a later record with this key tries
    // the insert again instead of updating a missing row.
    insertedKeys_.insert(row);
    return run::RecordResult::Inserted;
}

run::StatementParams textValues(const std::vector<std::pair<std::string, std::string>>& values) {
    run::StatementParams bound;
    bound.reserve(values.size());
    for (const auto& [name, text] : values)
        bound.emplace_back(name, data::Value::text(text));
    return bound;
}

}  // namespace kaven::convert
