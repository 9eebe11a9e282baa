// The converter frame, the field lists, the record-writing helpers and the lookup routines.
#include "run/frame.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <span>
#include <string_view>

#include "core/conversions.h"
#include "core/errors.h"
#include "db/language_texts.h"
#include "run/record_writes.h"
#include "run/statement.h"
#include "run/verify.h"

namespace kaven::run {

// ---- fields

const std::string& FieldRef::name() const { return list_->names_.at(slot_); }

std::size_t FieldRef::index() const {
    list_->resolve();
    return list_->indexes_.at(slot_);
}

data::Query& FieldRef::query() const { return list_->query(); }

const data::Value& FieldRef::value() const { return query().valueAt(index()); }

std::string FieldRef::trimmed() const { return data::trim(value().asText()); }

std::optional<data::DateTime> SourceRecord::storedDate(FieldRef field) const {
    const std::string stored = field.asStored();
    if (data::trim(stored).empty()) return std::nullopt;
    if (auto date = data::parseServerDateTime(stored)) return date;
    auto what = std::make_shared<const data::Phrase>(data::Phrase{data::PhraseId::NotValidDateTime, {{stored}}});
    throw data::DataError(
        data::Phrase{data::PhraseId::FieldValue, {{std::string(field.name())}, {{}, std::move(what)}}});
}

namespace {

std::string upperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The tables a statement reads, as its FROM clause names them (aliases and join conditions left
// out), for a message that names tables rather than the query object: "table depdata has",
// "tables HolderData, CardData have", or "the statement has" when there is no FROM clause to read.
std::string tablesRead(std::string_view sql) {
    const std::string upper = upperCase(sql);
    std::size_t from = upper.find(" FROM ");
    if (from == std::string::npos) return "the statement has";
    from += 6;
    std::size_t end = upper.size();
    for (const char* clause : {" WHERE ", " ORDER ", " GROUP "})
        end = std::min(end, upper.find(clause, from));
    std::vector<std::string> tables;
    std::size_t at = from;
    while (at < end) {
        std::size_t next = std::min({upper.find(',', at), upper.find(" JOIN ", at), end});
        const std::string_view part = sql.substr(at, next - at);
        const std::size_t first = part.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            const std::size_t last = part.find(' ', first);
            tables.emplace_back(part.substr(first, last == std::string_view::npos ? last : last - first));
        }
        at = next == end ? end : next + (sql[next] == ',' ? 1 : 6);
    }
    if (tables.empty()) return "the statement has";
    if (tables.size() == 1) return "table " + tables.front() + " has";
    return fmt::format("tables {} have", fmt::join(tables, ", "));
}

}  // namespace

FieldRef FieldList::operator()(std::string name) {
    names_.push_back(std::move(name));
    resolvedLoad_ = 0;
    return FieldRef(*this, names_.size() - 1);
}

void FieldList::resolve() const {
    const data::Query& query = *query_;
    if (!query.isOpen()) throw data::DataError(fmt::format("{} is not open", query.name()));
    // The positions hold as long as the same result set is loaded.
    if (resolvedLoad_ == query.loadCount() && indexes_.size() == names_.size()) return;
    std::vector<std::size_t> indexes;
    indexes.reserve(names_.size());
    for (const std::string& name : names_) {
        auto found = query.findField(name);
        if (!found) throw data::DataError(fmt::format("{} no field \"{}\"", tablesRead(query.sql()), name));
        indexes.push_back(*found);
    }
    indexes_ = std::move(indexes);
    resolvedLoad_ = query.loadCount();
}

std::vector<std::pair<std::string, std::size_t>> FieldList::positions() const {
    resolve();
    std::vector<std::pair<std::string, std::size_t>> positions;
    positions.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i)
        positions.emplace_back(names_[i], indexes_[i]);
    return positions;
}

Columns::Assignment& Columns::Assignment::operator=(const std::string& text) {
    data::Field(field_.query(), field_.index()).setAsString(text);
    return *this;
}

Columns::Assignment& Columns::Assignment::operator=(std::int64_t number) {
    data::Field(field_.query(), field_.index()).setAsInteger(number);
    return *this;
}

void Columns::Assignment::clear() { data::Field(field_.query(), field_.index()).clear(); }

// ---- the frame

namespace {

int barValue(std::int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int>(value); }

// The frame of the converter that is running, so that a failed part of a record names its record.
thread_local const ConverterFrame* runningFrame = nullptr;
// The fields the running converter reads of its source query, by name and position in the result
// set it holds (by load count), for the rejects file.
using SourceFieldPositions = std::shared_ptr<const std::vector<std::pair<std::string, std::size_t>>>;
thread_local SourceFieldPositions runningSourceFields;
thread_local std::uint64_t runningSourceLoad = 0;

class RunningFrame {
public:
    explicit RunningFrame(const ConverterFrame& frame)
        : previous_(runningFrame), previousFields_(std::move(runningSourceFields)) {
        runningFrame = &frame;
        runningSourceFields = nullptr;
    }
    ~RunningFrame() {
        runningFrame = previous_;
        runningSourceFields = std::move(previousFields_);
    }
    RunningFrame(const RunningFrame&) = delete;
    RunningFrame& operator=(const RunningFrame&) = delete;

private:
    const ConverterFrame* previous_;
    SourceFieldPositions previousFields_;
};

// The current record of the running converter's source query, to be read again when needed.
SourceRow currentSourceRow() {
    if (!runningFrame || !runningFrame->source) return {};
    data::Query& source = runningFrame->source->query();
    if (!source.isOpen() || source.eof()) return {};
    if (!runningSourceFields || runningSourceLoad != source.loadCount()) {
        try {
            runningSourceFields = std::make_shared<const std::vector<std::pair<std::string, std::size_t>>>(
                runningFrame->source->positions());
            runningSourceLoad = source.loadCount();
        } catch (...) {
            return {};  // a field the result set lacks: the record's failure says so
        }
    }
    return {runningSourceFields, &source, source.recNo(), source.loadCount()};
}

// The values of the running converter's identifying fields in the current source record, as the
// source holds them. A field that cannot be read gives "?": the failure is reported all the same.
std::vector<KeyField> sourceKeyFields() {
    std::vector<KeyField> fields;
    if (!runningFrame || runningFrame->sourceKey.empty()) return fields;
    // Outside the loop (a part of the steps before or after it) there is no current source record.
    const data::Query& source = runningFrame->sourceKey.front().query();
    if (!source.isOpen() || source.eof()) return fields;
    fields.reserve(runningFrame->sourceKey.size());
    // A value that cannot be read shows as "?".
    const auto storedOrMark = [](const FieldRef& field) -> std::string {
        try {
            return field.asStored();
        } catch (...) {
            return std::string(1, '?');
        }
    };
    for (const FieldRef& field : runningFrame->sourceKey)
        fields.emplace_back(field.name(), storedOrMark(field));
    return fields;
}

// Why the running record was passed over, as its block said with passOver.
thread_local PassOverReason passReason = PassOverReason::Unspecified;

// Books how a record ended; `keyFields` identify it in the source.
void tallyResult(RunReport& report, const std::string& tableKey, RecordResult result, PassOverReason reason,
                 const std::vector<KeyField>& keyFields) {
    switch (result) {
        case RecordResult::Inserted:
            report.recordWritten(tableKey, /*inserted=*/true, keyFields);
            break;
        case RecordResult::Updated:
            report.recordWritten(tableKey, /*inserted=*/false, keyFields);
            break;
        case RecordResult::PassedOver:
            report.recordPassedOver(tableKey, reason);
            break;
        case RecordResult::Unchanged:
            ++report.table(tableKey).unchanged;
            break;
    }
}

// Takes note of chunks the destination committed meanwhile: the records written before are stored.
void noteCommits(Workspace& ws, std::uint64_t& seenCommits) {
    const std::uint64_t commits = ws.adoDestination1().committedChunks();
    if (commits != seenCommits) {
        ws.report.settleWritten();
        seenCommits = commits;
    }
}

void runLoop(Workspace& ws, const std::string& tableKey, const ConverterFrame& frame) {
    data::Query& source = ws.adqMain;
    source.first();
    std::int64_t count = 0;
    const std::int64_t total = static_cast<std::int64_t>(source.recordCount());
    ws.report.table(tableKey).total = total;
    ws.progress.setMin(0);
    ws.progress.setMax(barValue(total));
    ws.progress.setPosition(0);
    ws.progress.showWindow();

    const std::string label = db::tableLabel(tableKey);
    std::string status;  // the progress text, made in the same room for every record
    const SourceRecord record;
    std::uint64_t seenCommits = ws.adoDestination1().committedChunks();
    while (!source.eof()) {
        if ((ws.progress.windowExists() && ws.progress.CancelRequested()) || ws.failureLimitReached()) {
            ws.report.table(tableKey).cancelled = true;
            ws.report.setCancelled(true);
            // What the records before the cancel wrote is still sent, but not waited for long.
            ws.shortenLockWaitsAfterCancel();
            break;
        }
        ++count;
        ++ws.report.table(tableKey).read;
        // The record's writes may be held back and refused later: they belong to it.
        const auto writes =
            std::make_shared<RecordWrites>(ws.report, tableKey, nullptr, sourceKeyFields(), ws.cancelToken);
        writes->setSourceRow(currentSourceRow());
        try {
            const WritesOwnedBy owned(ws.adoDestination1(), writes);
            const std::uint64_t writesBefore = writesRequested(ws.adoDestination1());
            // The record may add tallies of its own (a failed part): the result is known before
            // this converter's tally is taken.
            passReason = PassOverReason::Unspecified;
            RecordResult result = frame.record(record);
            if (result == RecordResult::Updated && writesRequested(ws.adoDestination1()) == writesBefore)
                result = RecordResult::Unchanged;
            // A write refused while the record still ran has booked it as failed already.
            if (!writes->refusedAlready()) {
                tallyResult(ws.report, tableKey, result, passReason, writes->keyFields());
                writes->tallied(result, passReason);
            }
        } catch (const data::CommitError&) {
            // The chunk of earlier writes is gone: this record failed with it, and the converter
            // cannot go on as if only this record had failed.
            ws.cancelPendingChanges();
            if (!writes->refusedAlready()) {
                writes->failedOnError();
                ws.report.recordFailure(tableKey, currentError(), sourceKeyFields(), endedByCancel(ws),
                                        currentSourceRow().values());
            }
            throw;
        } catch (...) {
            ws.cancelPendingChanges();
            // A record whose held write was refused while it ran has failed already: once is enough.
            if (!writes->refusedAlready()) {
                writes->failedOnError();
                ws.report.recordFailure(tableKey, currentError(), sourceKeyFields(), endedByCancel(ws),
                                        currentSourceRow().values());
            }
        }
        // Between two records: the only place a chunk is committed, so that it never holds a part
        // of a record's writes without the rest.
        ws.adoDestination1().commitIfDue();
        noteCommits(ws, seenCommits);
        // The progress step.
        source.next();
        ws.progress.setPosition(barValue(count));
        status.clear();
        fmt::format_to(std::back_inserter(status), "{} {} / {}", label, count, total);
        ws.progress.setStatusText(status);
        ws.refresh();
    }
}

// Lets the converter see every source record once before the loop. A record that cannot be read
// is left out: its own record block will say what is wrong with it.
void scanSource(Workspace& ws, const ConverterFrame& frame) {
    if (!frame.scan) return;
    const SourceRecord record;
    for (ws.adqMain.first(); !ws.adqMain.eof(); ws.adqMain.next()) {
        try {
            frame.scan(record);
        } catch (const data::CommitError&) {
            throw;
        } catch (...) {
        }
    }
    ws.adqMain.first();
}

void resolveFields(const ConverterFrame& frame) {
    if (frame.destination && !frame.destinationSql.table.empty()) frame.destination->resolve();
    if (frame.source) frame.source->resolve();
    for (const FieldList* lookup : frame.lookups)
        lookup->resolve();
}

std::vector<data::Query*> queriesToClose(Workspace& ws, const ConverterFrame& frame) {
    std::vector<data::Query*> queries;
    if (frame.destination) queries.push_back(&frame.destination->query());
    for (const FieldList* lookup : frame.lookups)
        queries.push_back(&lookup->query());
    queries.push_back(&ws.adqMain);
    for (data::Query* query : frame.alsoClosing)
        queries.push_back(query);
    return queries;
}

}  // namespace

void runConverter(Workspace& ws, const ConverterFrame& frame) {
    const std::string tableKey = ws.currentTableKey;
    const RunningFrame running(frame);
    ws.refresh();  // frame step 1
    ws.report.table(tableKey);
    try {
        if (ws.options.deleteFirst() && frame.destination) {
            const DeleteFirstStatements deleteFirst(ws);
            for (const std::string& statement : frame.deleteFirst) {
                setStatement(ws.onDestination(frame.destination->query()), statement).execSql();
                frame.destination->query().close();
            }
        }
        if (frame.prepare) frame.prepare();
        if (frame.destination && !frame.destinationSql.table.empty())
            openOnDestination(ws, frame.destination->query(), frame.destinationSql);
        ws.adqMain.close();  // before its tables are indexed
        for (const auto& [table, column] : frame.sourceIndexes)
            ws.adoSource().backend().indexForReading(table, column);
        reopen(ws.onSource(ws.adqMain), frame.sourceSql());
        resolveFields(frame);
        scanSource(ws, frame);
        runLoop(ws, tableKey, frame);
        if (frame.afterLoop) frame.afterLoop();
        ws.adoDestination1().flushWrites();  // refusals are booked before the converter ends
    } catch (const data::CommitError&) {
        ws.cancelPendingChanges();
        ws.report.recordLostChunk(tableKey, currentError(), endedByCancel(ws));
    } catch (...) {
        ws.cancelPendingChanges();
        ws.report.recordAbort(tableKey, currentError(), endedByCancel(ws));
    }
    // The closing step.
    for (data::Query* query : queriesToClose(ws, frame)) {
        try {
            query->close();
        } catch (...) {
            ws.report.recordAbort(tableKey, currentErrorText());
        }
    }
    ws.commitDestination(tableKey);
}

// ---- writing records

bool endedByCancel(const Workspace& ws) {
    if (!ws.cancelToken->cancelled()) return false;
    try {
        throw;
    } catch (const data::DataError& error) {
        return error.kind() == data::ErrorKind::Interrupted;
    } catch (...) {
        return false;
    }
}

RecordResult passOver(PassOverReason reason) {
    passReason = reason;
    return RecordResult::PassedOver;
}

PassOverReason lastPassOverReason() { return passReason; }

void LaterWrites::note(const std::string& row, std::size_t record) { lastWriter_[row] = record; }

bool LaterWrites::writtenAfter(const std::string& row, std::size_t record) const {
    const auto found = lastWriter_.find(row);
    return found != lastWriter_.end() && found->second > record;
}

bool LaterWrites::writtenAfterCurrent(const Workspace& ws, const std::string& row) const {
    return writtenAfter(row, ws.adqMain.recNo());
}

void LaterWrites::note(std::int64_t row, std::int64_t part, std::size_t record) {
    lastNumberWriter_[{row, part}] = record;
}

bool LaterWrites::writtenAfter(std::int64_t row, std::int64_t part, std::size_t record) const {
    const auto found = lastNumberWriter_.find({row, part});
    return found != lastNumberWriter_.end() && found->second > record;
}

bool LaterWrites::writtenAfterCurrent(const Workspace& ws, std::int64_t row, std::int64_t part) const {
    return writtenAfter(row, part, ws.adqMain.recNo());
}

bool storedRowHolds(data::Dataset& row, const StatementParams& params) {
    if (!row.isOpen() || row.eof()) return false;
    for (const auto& [name, value] : params) {
        const std::optional<std::size_t> column = row.findField(name);
        if (!column) continue;
        try {
            if (!(data::convertForColumn(value, row.columns()[*column].type) == row.valueAt(*column))) return false;
        } catch (const data::DataError&) {
            return false;
        }
    }
    return true;
}

namespace {

// Edits the found record or appends one, lets `mapping` set the fields, posts.
RecordResult writeRecord(data::Dataset& target, bool found, const Mapping& mapping) {
    if (found)
        target.edit();
    else
        target.append();
    Columns out;
    mapping(out);
    target.post();
    return found ? RecordResult::Updated : RecordResult::Inserted;
}

}  // namespace

RecordResult writeByKey(Workspace& ws, FieldRef keyField, const std::string& key, const Mapping& mapping) {
    return writeRecord(keyField.query(), LocateByKey(ws, keyField, key), mapping);
}

RecordResult writeByKeys2(Workspace& ws, FieldRef keyField1, FieldRef keyField2, const std::string& key1,
                          const std::string& key2, const Mapping& mapping) {
    return writeRecord(keyField1.query(), LocateByKeys2(ws, keyField1, keyField2, key1, key2), mapping);
}

bool protectUnit(Workspace& ws, const std::function<void()>& unit) {
    // The unit's held-back writes belong to it, as a part of the running record.
    std::shared_ptr<RecordWrites> part;
    if (auto whole = currentRecordWrites(ws.adoDestination1()))
        part = std::make_shared<RecordWrites>(ws.report, ws.currentTableKey, std::move(whole), std::vector<KeyField>{},
                                              ws.cancelToken);
    try {
        const WritesOwnedBy owned(ws.adoDestination1(), part ? part : currentRecordWrites(ws.adoDestination1()));
        unit();
        return true;
    } catch (const data::CommitError&) {
        ws.cancelPendingChanges();
        throw;
    } catch (...) {
        ws.cancelPendingChanges();
        if (part) part->failedOnError();
        ws.report.recordPartFailure(ws.currentTableKey.empty() ? std::string("run") : ws.currentTableKey,
                                    currentError(), sourceKeyFields(), endedByCancel(ws), currentSourceRow().values());
        return false;
    }
}

// ---- lookups

namespace {

bool locateKeys(Workspace& ws, data::Query& dataset, std::span<const FieldRef> fields,
                std::span<const std::string_view> values) {
    try {
        ws.refresh();
        if (!dataset.isOpen()) {
            ws.showMessage("Active=false", "Wrong Message", db::MessageIcon::Error);
            return false;
        }
        if (dataset.isEmpty()) return false;
        ws.refresh();
        // One or two key fields: their positions need no room of their own.
        std::array<std::size_t, 2> positions{};
        if (fields.size() > positions.size()) throw data::DataError("a lookup takes at most two key fields");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (&fields[i].query() != &dataset) throw data::DataError("the key fields belong to different datasets");
            positions[i] = fields[i].index();
        }
        dataset.first();
        const bool found = dataset.locate(std::span<const std::size_t>(positions.data(), fields.size()), values);
        // A verify with delete-first: the record gives back the row it found.
        if (found && dataset.connection() == &ws.adoDestination1()) noteRowLocated(ws, dataset);
        return found;
    } catch (const data::CommitError&) {
        throw;
    } catch (...) {
        // Taking an error for "not found" would append a duplicate: the record fails instead.
        std::string names;
        for (const FieldRef& field : fields)
            names += (names.empty() ? "" : ";") + field.name();
        throw LookupError(fmt::format("lookup of {} in {} failed: {}", names, dataset.name(), currentErrorText()));
    }
}

}  // namespace

bool LocateByKey(Workspace& ws, FieldRef field, const std::string& value) {
    const std::array<std::string_view, 1> values{value};
    return locateKeys(ws, field.query(), std::span<const FieldRef>(&field, 1), values);
}

bool LocateByKeys2(Workspace& ws, FieldRef field1, FieldRef field2, const std::string& value1,
                   const std::string& value2) {
    const std::array<FieldRef, 2> fields{field1, field2};
    const std::array<std::string_view, 2> values{value1, value2};
    return locateKeys(ws, field1.query(), fields, values);
}

namespace {

// `adqInsert` on the destination with the statement and its parameters set.
data::Query& statementOnDestination(Workspace& ws, const std::string& sql, const StatementParams& params) {
    data::Query& insert = ws.adqInsert();
    if (insert.connection() == nullptr) insert.setConnection(ws.adoDestination1());
    return setStatement(insert, sql, params);
}

}  // namespace

std::int64_t executeOnDestination(Workspace& ws, const std::string& sql, const StatementParams& params) {
    data::Query& insert = statementOnDestination(ws, sql, params);
    insert.execSql();
    const std::int64_t touched = insert.rowsAffected();
    insert.close();
    return touched;
}

void queueOnDestination(Workspace& ws, const std::string& sql, const StatementParams& params) {
    data::Query& insert = statementOnDestination(ws, sql, params);
    insert.execSqlLater();
    insert.close();
}

void insertOnDestination(Workspace& ws, const DestinationInsert& insert, const StatementParams& params,
                         const std::string& numberParam, const std::shared_ptr<std::int64_t>& numbers) {
    const std::vector<std::string>& names = insert.params.empty() ? insert.columns : insert.params;
    const auto valueOf = [&](const std::string& name) -> const data::Value& {
        for (const auto& [param, value] : params)
            if (param == name) return value;
        throw data::DataError(fmt::format("the insert into {} has no value for \"{}\"", insert.table, name));
    };
    data::TableRows rows{.table = insert.table, .columns = insert.columns, .values = {}};
    rows.values.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (numbers && names[i] == numberParam) {
            rows.number = data::HandedOutNumber{numbers, i % insert.columns.size()};
            rows.values.emplace_back();
            continue;
        }
        rows.values.push_back(valueOf(names[i]));
    }
    data::Connection& destination = ws.adoDestination1();
    if (destination.connected() && destination.backend().holdRows(std::move(rows))) return;
    if (!numbers) {
        executeOnDestination(ws, insert.sql, params);
        return;
    }
    // Nothing may be held when a number is taken here: the held rows take theirs as they are sent.
    destination.flushWrites();
    StatementParams numbered = params;
    numbered.emplace_back(numberParam, data::Value::integer(*numbers));
    executeOnDestination(ws, insert.sql, numbered);
    ++*numbers;
}

void openOnDestination(Workspace& ws, data::Query& query, const std::string& sql, const FieldList* fields) {
    reopen(ws.onDestination(query), sql, {}, fields);
}

void openOnDestination(Workspace& ws, data::Query& query, const data::TableSelect& rows, const FieldList* fields) {
    reopen(ws.onDestination(query), rows, {}, fields);
}

}  // namespace kaven::run
