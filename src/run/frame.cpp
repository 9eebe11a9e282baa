// The converter frame, the record-writing helpers and the lookup routines.
#include "run/frame.h"

#include <fmt/format.h>

#include <exception>

#include "data/conversions.h"
#include "data/errors.h"
#include "db/language_texts.h"

namespace kaven::run {

namespace {

int barValue(std::int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int>(value); }

// Books how a record ended.
void tallyResult(TableTally& tally, RecordResult result) {
    switch (result) {
        case RecordResult::Inserted: ++tally.inserted; break;
        case RecordResult::Updated: ++tally.updated; break;
        case RecordResult::PassedOver: ++tally.passedOver; break;
    }
}

void runLoop(Workspace& ws, const ConverterFrame& frame) {
    data::Query& source = ws.adqMain;
    source.first();
    std::int64_t count = 0;
    const std::int64_t total = static_cast<std::int64_t>(source.recordCount());
    ws.report.table(frame.tableKey).total = total;
    ws.progress.setMin(0);
    ws.progress.setMax(barValue(total));
    ws.progress.setPosition(0);
    ws.progress.showWindow();

    const std::string label = db::tableLabel(frame.tableKey);
    const SourceRecord record(source);
    while (!source.eof()) {
        if (ws.progress.windowExists() && ws.progress.CancelRequested()) {
            ws.report.table(frame.tableKey).cancelled = true;
            ws.report.setCancelled(true);
            break;
        }
        ++count;
        ++ws.report.table(frame.tableKey).read;
        try {
            // The record may add tallies of its own (a lookup note, a failed part): the result is
            // known before this converter's tally is taken.
            const RecordResult result = frame.record(record);
            tallyResult(ws.report.table(frame.tableKey), result);
        } catch (const data::CommitError&) {
            // The chunk of earlier writes is gone: the converter cannot go on as if only this
            // record had failed.
            ws.cancelPendingChanges();
            throw;
        } catch (...) {
            ws.cancelPendingChanges();
            ws.report.recordFailure(frame.tableKey, currentErrorText());
        }
        // The progress step.
        source.next();
        ws.progress.setPosition(barValue(count));
        ws.progress.setStatusText(fmt::format("{} {} / {}", label, count, total));
        ws.refresh();
    }
}

}  // namespace

std::string SourceRecord::trimmed(std::string_view field) const {
    return data::trim(source_->fieldByName(field).asString());
}

std::string SourceRecord::asStored(std::string_view field) const { return source_->fieldByName(field).asString(); }

Columns::Assignment& Columns::Assignment::operator=(const std::string& text) {
    target_->fieldByName(name_).setAsString(text);
    return *this;
}

Columns::Assignment& Columns::Assignment::operator=(std::int64_t number) {
    target_->fieldByName(name_).setAsInteger(number);
    return *this;
}

void Columns::Assignment::clear() { target_->fieldByName(name_).clear(); }

void runConverter(Workspace& ws, const ConverterFrame& frame) {
    ws.refresh();  // frame step 1
    ws.currentTableKey = frame.tableKey;
    ws.report.table(frame.tableKey);
    try {
        if (ws.options.deleteFirst() && frame.destination) {
            for (const std::string& statement : frame.deleteFirst) {
                data::Query& query = ws.onDestination(*frame.destination);
                query.close();
                query.setSql(statement);
                query.execSql();
                query.close();
            }
        }
        if (frame.prepare) frame.prepare();
        if (frame.destination && !frame.destinationSql.empty()) {
            data::Query& destination = ws.onDestination(*frame.destination);
            destination.setSql(frame.destinationSql);
            destination.open();
        }
        ws.adqMain.close();
        ws.onSource(ws.adqMain).setSql(frame.sourceSql());
        ws.adqMain.open();
        runLoop(ws, frame);
        if (frame.afterLoop) frame.afterLoop();
    } catch (...) {
        ws.cancelPendingChanges();
        ws.report.recordAbort(frame.tableKey, currentErrorText());
    }
    // The closing step.
    for (data::Query* query : frame.closing) {
        try {
            query->close();
        } catch (...) {
            ws.report.recordAbort(frame.tableKey, currentErrorText());
        }
    }
    ws.commitDestination();
    ws.currentTableKey.clear();
}

namespace {

// Edits the found record or appends one, lets `mapping` set the fields, posts.
RecordResult writeRecord(data::Dataset& target, bool found, const Mapping& mapping) {
    if (found)
        target.edit();
    else
        target.append();
    Columns out(target);
    mapping(out);
    target.post();
    return found ? RecordResult::Updated : RecordResult::Inserted;
}

}  // namespace

RecordResult writeByKey(Workspace& ws, data::Dataset& target, std::string_view keyField, const std::string& key,
                        const Mapping& mapping) {
    return writeRecord(target, LocateByKey(ws, target, keyField, key), mapping);
}

RecordResult writeByKeys2(Workspace& ws, data::Dataset& target, std::string_view keyField1,
                          std::string_view keyField2, const std::string& key1, const std::string& key2,
                          const Mapping& mapping) {
    return writeRecord(target, LocateByKeys2(ws, target, keyField1, keyField2, key1, key2), mapping);
}

bool protectUnit(Workspace& ws, const std::function<void()>& unit) {
    try {
        unit();
        return true;
    } catch (const data::CommitError&) {
        ws.cancelPendingChanges();
        throw;
    } catch (...) {
        ws.cancelPendingChanges();
        ws.report.recordPartFailure(ws.currentTableKey.empty() ? std::string("run") : ws.currentTableKey,
                                    currentErrorText());
        return false;
    }
}

namespace {

bool locateKeys(Workspace& ws, data::Dataset& dataset, std::string_view keyFields,
                const std::vector<std::string>& values) {
    try {
        ws.refresh();
        if (!dataset.isOpen()) {
            ws.showMessage("Active=false", "Wrong Message", db::MessageIcon::Error);
            return false;
        }
        if (dataset.isEmpty()) return false;
        ws.refresh();
        dataset.first();
        return dataset.locate(keyFields, values);
    } catch (...) {
        // The lookup answers "not found" (the record is then appended). The error is kept as a note
        // of the converter, not as a failed record: the record itself goes on.
        ws.report.recordLookupError(ws.currentTableKey.empty() ? std::string("run") : ws.currentTableKey,
                                    currentErrorText());
        return false;
    }
}

}  // namespace

bool LocateByKey(Workspace& ws, data::Dataset& dataset, std::string_view fieldName, const std::string& value) {
    return locateKeys(ws, dataset, fieldName, {value});
}

bool LocateByKeys2(Workspace& ws, data::Dataset& dataset, std::string_view fieldName1, std::string_view fieldName2,
                   const std::string& value1, const std::string& value2) {
    const std::string keyFields = std::string(fieldName1) + ";" + std::string(fieldName2);
    return locateKeys(ws, dataset, keyFields, {value1, value2});
}

std::int64_t executeOnDestination(Workspace& ws, const std::string& sql,
                                  const std::vector<std::pair<std::string, data::Value>>& params) {
    data::Query& insert = ws.adqInsert();
    insert.close();
    if (insert.connection() == nullptr) insert.setConnection(ws.adoDestination1());
    insert.setSql(sql);
    for (const auto& [name, value] : params) insert.setParam(name, value);
    insert.execSql();
    const std::int64_t touched = insert.rowsAffected();
    insert.close();
    return touched;
}

}  // namespace kaven::run
