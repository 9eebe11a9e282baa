// The writer of rows by key.
#include "convert/schedule_shape.h"

#include <cstdint>

#include "core/conversions.h"
#include "core/errors.h"

namespace kaven::convert {

namespace {

// The SQLSTATE of a unique-key violation.
constexpr std::string_view kUniqueViolation = "23505";

// Keys that are whole numbers compare as numbers: "03" and "3" address one row.
std::string writtenKey(const std::string& key) {
    const std::optional<std::int64_t> number = data::wholeNumber(key);
    return number ? std::to_string(*number) : key;
}

}  // namespace

run::RecordResult KeyedWriter::write(const std::string& key, const std::function<run::RecordResult()>& update,
                                     const std::string& insertSql, const run::StatementParams& insertValues) {
    if (run::LocateByKey(*ws_, keyField_, key)) return update();
    try {
        run::executeOnDestination(*ws_, insertSql, insertValues);
    } catch (const data::CommitError&) {
        throw;
    } catch (const data::DataError& error) {
        const bool writtenEarlier = insertedKeys_.contains(writtenKey(key));
        if (writtenEarlier && error.sqlState() == kUniqueViolation) {
            ws_->adqInsert().close();
            return run::RecordResult::PassedOver;  // number already written by an earlier controller
        }
        throw;
    }
    insertedKeys_.insert(writtenKey(key));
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
