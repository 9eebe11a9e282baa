// The per-controller walk and the writer of rows by key.
#include "convert/schedule_shape.h"

#include <cstdint>

#include "convert/controller_lookup.h"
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

std::optional<run::FieldRef> controllerNumber(run::Workspace& ws, run::FieldList& source) {
    if (!ws.options.ornix4()) return std::nullopt;
    return source("ControllerNo");
}

void walkControllers(run::Workspace& ws, const ControllerWalk& walk) {
    const bool perController = walk.controllerNo.has_value();
    ControllerLookup controllers(ws);
    std::vector<run::FieldList*> lookups;
    if (perController) lookups.push_back(controllers.fields());
    std::vector<run::FieldRef> sourceKey;
    if (perController) sourceKey.push_back(*walk.controllerNo);
    sourceKey.insert(sourceKey.end(), walk.sourceKey.begin(), walk.sourceKey.end());
    run::runConverter(ws, {
                              .destination = walk.destination,
                              .deleteFirst = {walk.deleteFirst},
                              .destinationSql = walk.destinationSql,
                              .prepare =
                                  [&] {
                                      if (walk.prepare) walk.prepare();
                                      if (perController) controllers.open();
                                  },
                              .source = walk.source,
                              .sourceKey = sourceKey,
                              .sourceSql = walk.sourceSql,
                              .lookups = lookups,
                              .record =
                                  [&](const run::SourceRecord& r) {
                                      if (perController && !controllers.contains(r.trimmed(*walk.controllerNo)))
                                          return run::RecordResult::PassedOver;
                                      return walk.record(r);
                                  },
                              .alsoClosing = {&ws.adqInsert()},
                          });
}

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
