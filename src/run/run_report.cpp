// RunReport: tallies per table key, cleaning of error texts, the end message and the JSON form.
#include "run/run_report.h"

#include <exception>

#include "core/conversions.h"
#include "core/errors.h"
#include "db/language_texts.h"
#include "run/rejects.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kaven::run {

// Gathers the outcome of a conversion run and renders it as an end message, as JSON and as
// terminal text. The record calls find a tally by table key, raise its counts, and put failed
// records into `rejected_`. Written records stay provisional in `uncommitted_` until
// `settleWritten` forgets them or `recordLostChunk` turns them into rejected ones. Error texts are
// cleaned as they are recorded, so a secret has to be added before the first text that may quote
// it. The two functions at the top rethrow the exception being handled, and a bare `throw` outside
// a handler terminates the program.
std::string currentErrorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Handlers are tried in order, so the one that takes the phrase along stands before the general
// one, which keeps the text alone.
ErrorText currentError() {
    try {
        throw;
    } catch (const data::DataError& e) {
        return ErrorText(e.what(), e.phrase());
    } catch (const std::exception& e) {
        return ErrorText(e.what());
    } catch (...) {
        return ErrorText("unknown error");
    }
}

namespace {

constexpr std::string_view kOkText = "OK!!";

// Texts beyond the limit are dropped silently; how many errors there were is told by the counts,
// not by the size of this list.
void keepError(std::vector<std::string>& errors, std::string text) {
    if (errors.size() < RunReport::kKeptErrors) errors.push_back(std::move(text));
}

// Keeps the error among the first few of a table key, and its phrase when it is the first.
void keepError(TableTally& tally, std::string text, const std::shared_ptr<const data::Phrase>& phrase) {
    // Tested before the text is added, because afterwards the list is no longer empty. The phrase
    // then belongs to `errors.front()` for the whole run, and a first error without a phrase
    // leaves it null even if later errors have one.
    if (tally.errors.empty()) tally.firstErrorPhrase = phrase;
    keepError(tally.errors, std::move(text));
}

// Removes every "Failing row contains (...)" quotation: PostgreSQL prints the whole row there.
std::string withoutQuotedRows(std::string text) {
    static constexpr std::string_view kMarker = "Failing row contains";
    std::size_t at = 0;
    while ((at = text.find(kMarker, at)) != std::string::npos) {
        std::size_t open = text.find('(', at);
        // Stays the end of the text when no parenthesis opens or the opened one never closes: then
        // everything after the marker is removed rather than a part of the row kept.
        std::size_t end = text.size();
        if (open != std::string::npos) {
            // The row ends at the matching parenthesis.
            int depth = 0;
            for (std::size_t i = open; i < text.size(); ++i) {
                if (text[i] == '(') ++depth;
                if (text[i] == ')' && --depth == 0) {
                    end = i + 1;
                    break;
                }
            }
        }
        std::string replacement = "Failing row contains (...)";
        text.replace(at, end - at, replacement);
        // The replacement contains the marker itself, so the search has to go on behind it;
        // starting again at the same place would find it forever.
        at += replacement.size();
    }
    return text;
}

// An error text on one line of the text report: every line break (with the blanks around it)
// becomes one blank, so that a driver's message of several lines keeps the table's shape.
std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            line += text[i];
            continue;
        }
        // Takes back the blanks already copied before the break; the loop below then skips the
        // breaks and blanks after it. "x \r\n  y" thus gives "x y", with "\r\n" counting as one
        // break.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        while (i + 1 < text.size() &&
               (text[i + 1] == '\n' || text[i + 1] == '\r' || text[i + 1] == ' ' || text[i + 1] == '\t'))
            ++i;
        // Breaks at the start or the end of the text leave no blank behind.
        if (!line.empty() && i + 1 < text.size()) line += ' ';
    }
    return line;
}

}  // namespace

// Clears what the run produced, but keeps what was set up for it: the secrets, the verify choice
// with its list limit, and the dry run flag. References handed out by `table` are invalid after
// this.
void RunReport::beginRun() {
    tables_.clear();
    finishUsers_ = {};
    runErrors_.clear();
    connectionFailed_ = false;
    preflightFailed_ = false;
    preflightFindings_.clear();
    cancelled_ = false;
    stoppedAfterFailures_ = 0;
    differences_.clear();
    differenceCounts_.clear();
    rejected_.clear();
    uncommitted_.clear();
}

// Searches linearly and adds an empty tally for an unknown key, so even asking for a key makes it
// appear in the reports. `tables_` is a deque because its `push_back` leaves references to
// existing elements valid; a vector could move them.
TableTally& RunReport::table(std::string_view tableKey) {
    auto found = std::find_if(tables_.begin(), tables_.end(),
                              [&](const TableTally& tally) { return tally.tableKey == tableKey; });
    if (found != tables_.end()) return *found;
    tables_.push_back(TableTally{.tableKey = std::string(tableKey)});
    return tables_.back();
}

// Counts the failure and keeps it as a rejected record. The tally holds only the first few texts
// while `rejected_` holds every record: after 7 failures `failed` is 7, `errors` has 5 entries and
// `rejected_` has 7. A cancelled record goes to `rejected_` too, marked `byCancel`, but its text
// stays out of `errors`, so it cannot show up as the first error in the end message.
void RunReport::recordFailure(std::string_view tableKey, const ErrorText& errorText, std::vector<KeyField> keyFields,
                              bool byCancel, std::vector<SourceField> sourceFields) {
    TableTally& tally = table(tableKey);
    ++(byCancel ? tally.notWrittenCancelled : tally.failed);
    std::string cleaned = cleanError(errorText.text);
    if (!byCancel) keepError(tally, cleaned, errorText.phrase);
    // The `false` after the error marks a whole record; `recordPartFailure` passes `true` there.
    // The text may be moved here because `keepError` has already received its own copy.
    rejected_.push_back({std::string(tableKey), cleanKeyFields(std::move(keyFields)), std::move(cleaned), false,
                         byCancel, cleanSourceFields(std::move(sourceFields))});
}

// Same path as `recordFailure`, but with the counters for parts, so the sum that ties `read` to
// the outcomes of whole records is not disturbed.
void RunReport::recordPartFailure(std::string_view tableKey, const ErrorText& errorText,
                                  std::vector<KeyField> keyFields, bool byCancel,
                                  std::vector<SourceField> sourceFields) {
    TableTally& tally = table(tableKey);
    ++(byCancel ? tally.partsNotWrittenCancelled : tally.failedParts);
    std::string cleaned = cleanError(errorText.text);
    if (!byCancel) keepError(tally, cleaned, errorText.phrase);
    rejected_.push_back({std::string(tableKey), cleanKeyFields(std::move(keyFields)), std::move(cleaned), true,
                         byCancel, cleanSourceFields(std::move(sourceFields))});
}

void RunReport::recordWritten(std::string_view tableKey, bool inserted, std::vector<KeyField> keyFields) {
    // The key fields are stored uncleaned, because `withdrawWritten` looks the record up by
    // comparing them with the original values. `recordLostChunk` cleans them before they reach
    // `rejected_`.
    uncommitted_.push_back({std::string(tableKey), std::move(keyFields), {}, false});
    TableTally& tally = table(tableKey);
    if (inserted) {
        ++tally.inserted;
        ++tally.uncommittedInserted;
    } else {
        ++tally.updated;
        ++tally.uncommittedUpdated;
    }
}

// Searches from the back, so that of several records with equal key fields the latest goes. Only
// the list entry is removed: the counts of the tally are not changed here, and without a match
// nothing happens.
void RunReport::withdrawWritten(std::string_view tableKey, const std::vector<KeyField>& keyFields) {
    for (auto it = uncommitted_.rbegin(); it != uncommitted_.rend(); ++it)
        if (it->tableKey == tableKey && it->keyFields == keyFields) {
            // A reverse iterator's `base()` points one element further on, so
            // `std::next(it).base()` is the element `it` refers to. With three entries and `it` at
            // the last, `it.base()` is the end and this is index 2. The return has to follow at
            // once, since erasing invalidates `it`.
            uncommitted_.erase(std::next(it).base());
            return;
        }
}

// The uncommitted counts and the list describe the same open chunk, so they are reset together.
void RunReport::settleWritten() {
    for (TableTally& tally : tables_)
        tally.uncommittedInserted = tally.uncommittedUpdated = 0;
    uncommitted_.clear();
}

// Moves the uncommitted part of each tally from written to failed, or to cancelled. With 120
// inserted and 30 updated, of which 20 and 5 are uncommitted, 100 and 25 remain and 25 are added
// to `failed`; the sum that makes up `read` stays the same.
void RunReport::recordLostChunk(std::string_view tableKey, const ErrorText& errorText, bool byCancel) {
    for (TableTally& tally : tables_) {
        tally.inserted -= tally.uncommittedInserted;
        tally.updated -= tally.uncommittedUpdated;
        (byCancel ? tally.notWrittenCancelled : tally.failed) += tally.uncommittedInserted + tally.uncommittedUpdated;
    }
    // One text for all lost records. It goes into `rejected_` only, not into the `errors` of the
    // tallies.
    const std::string lost =
        cleanError(fmt::format("written, then lost with the destination's uncommitted writes: {}", errorText.text));
    for (RejectedRecord& record : uncommitted_) {
        record.keyFields = cleanKeyFields(std::move(record.keyFields));
        record.error = lost;
        record.byCancel = byCancel;
        rejected_.push_back(std::move(record));
    }
    // Has to come after both loops, which still need the counts and the records. It also drops the
    // moved-from entries and keeps a second loss from subtracting the same writes again.
    settleWritten();
    recordAbort(tableKey, errorText, byCancel);
}

// A later call for the same table key replaces the earlier abort. `abortError` doubles as the flag
// that there was one, which works because `cleanError` never returns an empty text.
void RunReport::recordAbort(std::string_view tableKey, const ErrorText& errorText, bool byCancel) {
    TableTally& tally = table(tableKey);
    tally.abortError = cleanError(errorText.text);
    tally.abortPhrase = errorText.phrase;
    tally.abortByCancel = byCancel;
}

void RunReport::recordRunError(std::string_view errorText) { keepError(runErrors_, cleanError(errorText)); }

// A step the cancel interrupted goes to a list of its own, which `anyFailed` does not look at.
// Each of the two lists has its own limit of kept texts.
void RunReport::recordFinishUsersError(std::string_view errorText, bool byCancel) {
    keepError(byCancel ? finishUsers_.notDoneCancelled : finishUsers_.errors, cleanError(errorText));
}

void RunReport::addSecret(std::string secret) {
    // An empty secret would equal every empty key or source value and turn it into "***".
    if (secret.empty()) return;
    if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) secrets_.push_back(std::move(secret));
}

// The comparison is with the whole value: with the secret "abc", a key value "abc" becomes "***"
// and "abcd" stays. The field name is kept either way.
std::vector<KeyField> RunReport::cleanKeyFields(std::vector<KeyField> keyFields) const {
    // A key value that is a secret as a whole is one; a key that merely holds its letters is not.
    for (KeyField& field : keyFields)
        if (std::find(secrets_.begin(), secrets_.end(), field.second) != secrets_.end()) field.second = "***";
    return keyFields;
}

std::vector<SourceField> RunReport::cleanSourceFields(std::vector<SourceField> sourceFields) const {
    for (SourceField& field : sourceFields) {
        // A source value that is a secret as a whole is one; a value that merely holds its letters is not.
        if (field.text && std::find(secrets_.begin(), secrets_.end(), *field.text) != secrets_.end())
            field.text = "***";
        // A card's or a door's PIN is kept only as "set" or "not set".
        field = maskedCredential(std::move(field));
    }
    return sourceFields;
}

// Quoted rows are cut first, so the search for secrets runs on what is left of the text.
std::string RunReport::clean(std::string_view errorText) const {
    return data::withoutQuotedSecrets(withoutQuotedRows(std::string(errorText)), secrets_);
}

std::string RunReport::cleanError(std::string_view errorText) const {
    std::string text = clean(errorText);
    if (text.empty()) text = "unknown error";
    return text;
}

// Adds records and parts, so one record with two failed parts counts twice here even though it may
// itself have been written. With `failed` 3 and `failedParts` 2 the result is 5.
std::int64_t RunReport::failuresOf(const TableTally& tally) const { return tally.failed + tally.failedParts; }

// An abort is excused only if the cancel caused it and the run is marked as cancelled.
// `cancelled_` is read when the question is asked, so it may be set after the abort was recorded.
bool RunReport::abortCounts(const TableTally& tally) const {
    return !tally.abortError.empty() && !(cancelled_ && tally.abortByCancel);
}

// A failed connection test is not considered here; `toJson` and `toText` check `connectionFailed_`
// themselves.
bool RunReport::anyFailed() const {
    if (preflightFailed_ || !runErrors_.empty() || !finishUsers_.errors.empty()) return true;
    return std::any_of(tables_.begin(), tables_.end(),
                       [this](const TableTally& tally) { return failuresOf(tally) > 0 || abortCounts(tally); });
}

std::int64_t RunReport::failedRecords() const {
    std::int64_t failed = 0;
    for (const TableTally& tally : tables_)
        failed += failuresOf(tally);
    return failed;
}

// Includes rows not yet committed; they leave the sum only when `recordLostChunk` takes them out.
std::int64_t RunReport::writtenRecords() const {
    std::int64_t written = 0;
    for (const TableTally& tally : tables_)
        written += tally.inserted + tally.updated;
    return written;
}

// Builds the headline first and then one line per problem. A run that was cancelled without
// failures gets just the headline with the number of written records, because the conditions below
// are then all false.
std::string RunReport::endMessage() const {
    using db::toolText;
    using db::ToolTextId;
    const bool failed = anyFailed();
    if (!failed && !cancelled_) return std::string(kOkText);
    std::string text;
    if (cancelled_) {
        // The format text depends on the interface language and is known only at run time, hence
        // `fmt::runtime`, which gives up the compile-time check. The arguments here and below must
        // therefore fit the placeholders of the text in every language.
        text = fmt::format(fmt::runtime(toolText(ToolTextId::RunCancelled)), writtenRecords());
        if (failed) text += "\n" + toolText(ToolTextId::NotEverythingWrittenBefore);
    } else {
        text = toolText(ToolTextId::NotEverythingWritten);
    }
    for (const TableTally& tally : tables_) {
        const std::string label = db::tableLabel(tally.tableKey);
        // The error list can be empty although failures were counted, since `recordLostChunk`
        // raises `failed` without keeping a text; the line then uses the `UnknownError` text. A
        // phrase is rendered anew here and so has to be cleaned, while `errors.front()` was
        // cleaned when it was stored.
        if (failuresOf(tally) > 0) {
            const std::int64_t records = tally.failed;
            const std::int64_t parts = tally.failedParts;
            // The first error of the data (what the cancel interrupted is not kept among them).
            const std::string firstError = tally.errors.empty()     ? std::string()
                                           : tally.firstErrorPhrase ? clean(db::phraseText(*tally.firstErrorPhrase))
                                                                    : tally.errors.front();
            text += "\n" + fmt::format(fmt::runtime(toolText(ToolTextId::FailedRecordsLine)), label, records,
                                       parts > 0 ? fmt::format(fmt::runtime(toolText(ToolTextId::PartsFailed)), parts)
                                                 : std::string(),
                                       firstError.empty() ? toolText(ToolTextId::UnknownError) : firstError);
        }
        // Independent of the line above: a table key with failed records that also ended early
        // gets both lines.
        if (abortCounts(tally))
            text +=
                "\n" + fmt::format(fmt::runtime(toolText(ToolTextId::StoppedEarlyLine)), label,
                                   tally.abortPhrase ? clean(db::phraseText(*tally.abortPhrase)) : tally.abortError);
    }
    if (!finishUsers_.errors.empty())
        text += "\n" + fmt::format(fmt::runtime(toolText(ToolTextId::FinishUsersLine)), finishUsers_.errors.front());
    if (!runErrors_.empty())
        text += "\n" + fmt::format(fmt::runtime(toolText(ToolTextId::RunErrorLine)), runErrors_.front());
    return text;
}

// Counts first and lists afterwards, so the counts stay complete when the list is full: with a
// limit of 2 and five differences, `differenceCount` gives 5 and `differences_` holds 2.
void RunReport::recordDifference(Difference difference) {
    auto counts = std::find_if(differenceCounts_.begin(), differenceCounts_.end(),
                               [&](const DifferenceCounts& c) { return c.tableKey == difference.tableKey; });
    if (counts == differenceCounts_.end()) {
        differenceCounts_.push_back({.tableKey = difference.tableKey});
        // Taken anew because `push_back` may reallocate the vector and invalidate the iterator.
        counts = std::prev(differenceCounts_.end());
    }
    switch (difference.kind) {
        case DifferenceKind::Changed:
            ++counts->changed;
            break;
        case DifferenceKind::Missing:
            ++counts->missing;
            break;
        case DifferenceKind::Extra:
            ++counts->extra;
            break;
    }
    // No limit lists everything, a limit of 0 nothing. Leaving here also spares the cleaning of
    // values that would not be kept.
    if (maxListedDifferences_ && static_cast<std::int64_t>(differences_.size()) >= *maxListedDifferences_) return;
    difference.sourceKey = cleanKeyFields(std::move(difference.sourceKey));
    difference.key = cleanKeyFields(std::move(difference.key));
    for (ColumnValues& column : difference.columns)
        for (std::optional<std::string>* value : {&column.destination, &column.run}) {
            if (!*value) continue;
            // A credential is listed only as set or not set: the column shows that it differs.
            if (!(*value)->empty() && isCredentialColumn(column.column))
                *value = std::string(kMaskedCredential);
            else
                *value = clean(**value);
        }
    differences_.push_back(std::move(difference));
}

std::int64_t RunReport::differenceCount() const {
    std::int64_t total = 0;
    for (const DifferenceCounts& counts : differenceCounts_)
        total += counts.total();
    return total;
}

void RunReport::recordPassedOver(std::string_view tableKey, PassOverReason reason) {
    TableTally& tally = table(tableKey);
    ++tally.passedOver;
    ++tally.passedOverBy[reason];
}

// The counterpart of `recordPassedOver`, to be called with the same table key and reason;
// otherwise `passedOver` and the sum of `passedOverBy` drift apart.
void RunReport::withdrawPassedOver(std::string_view tableKey, PassOverReason reason) {
    TableTally& tally = table(tableKey);
    --tally.passedOver;
    // A reason that falls to 0 is removed, so the reports do not list it and `toText` can tell
    // from the empty map that its line is not needed.
    if (auto found = tally.passedOverBy.find(reason); found != tally.passedOverBy.end() && --found->second == 0)
        tally.passedOverBy.erase(found);
}

namespace {

nlohmann::json passedOverReasons(const TableTally& tally) {
    // Created as an object explicitly: a default `json` is null, and a table key without reasons
    // would then show null instead of {}.
    nlohmann::json reasons = nlohmann::json::object();
    for (const auto& [reason, count] : tally.passedOverBy)
        reasons[std::string(passOverName(reason))] = count;
    return reasons;
}

std::string passedOverLine(const TableTally& tally) {
    std::string line;
    for (const auto& [reason, count] : tally.passedOverBy)
        line += fmt::format("{}{} {}", line.empty() ? "" : ", ", passOverName(reason), count);
    return line;
}

}  // namespace

namespace {

// A name that occurs twice keeps its last value, and the order of the fields is lost, because
// `nlohmann::json` sorts the keys of an object.
nlohmann::json keyFieldsJson(const std::vector<KeyField>& fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : fields)
        object[name] = value;
    return object;
}

// None becomes JSON null, which keeps it apart from an empty string.
nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

nlohmann::json differenceJson(const Difference& difference) {
    nlohmann::json columns = nlohmann::json::array();
    for (const ColumnValues& column : difference.columns)
        columns.push_back({{"column", column.column},
                           {"destination", optionalText(column.destination)},
                           {"run", optionalText(column.run)}});
    // The library turns a braced list into an object only if each element is a pair that starts
    // with a string; an element of another shape would make the whole an array.
    return {{"kind", std::string(differenceName(difference.kind))},
            {"tableKey", difference.tableKey},
            {"sourceKey", keyFieldsJson(difference.sourceKey)},
            {"table", difference.table},
            {"key", keyFieldsJson(difference.key)},
            {"columns", std::move(columns)}};
}

}  // namespace

nlohmann::json RunReport::toJson() const {
    nlohmann::json tables = nlohmann::json::array();
    for (const TableTally& tally : tables_) {
        // The seconds are rounded to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
        // The fields from `read` on allow a reader to check the sum of the outcomes.
        nlohmann::json entry = {
            {"tableKey", tally.tableKey},
            {"total", tally.total},
            {"read", tally.read},
            {"inserted", tally.inserted},
            {"updated", tally.updated},
            {"written", tally.inserted + tally.updated},
            {"unchanged", tally.unchanged},
            {"passedOver", tally.passedOver},
            {"passedOverBy", passedOverReasons(tally)},
            {"failed", tally.failed},
            {"failedParts", tally.failedParts},
            {"errors", tally.errors},
            {"cancelled", tally.cancelled},
            {"notWrittenCancelled", tally.notWrittenCancelled},
            {"partsNotWrittenCancelled", tally.partsNotWrittenCancelled},
            {"seconds", std::round(tally.seconds * 1000) / 1000},
        };
        // Present only when the converter ended early, so a reader has to expect the key to be
        // absent.
        if (!tally.abortError.empty()) entry["abortError"] = tally.abortError;
        tables.push_back(std::move(entry));
    }
    // The first condition that holds decides `result`. A cancelled run without failures is "ok"
    // here and is recognised by `cancelled`; `stoppedAfterFailures` is null unless the limit of
    // failures ended the run.
    nlohmann::json report = {
        {"result", connectionFailed_  ? "connection failed"
                   : preflightFailed_ ? "preflight failed"
                   : anyFailed()      ? "failures"
                                      : "ok"},
        {"connectionFailed", connectionFailed_},
        {"preflightFailed", preflightFailed_},
        {"preflight", preflightFindings_},
        {"cancelled", cancelled_},
        {"stoppedAfterFailures", stoppedAfterFailures_ > 0 ? nlohmann::json(stoppedAfterFailures_) : nlohmann::json()},
        {"dryRun", dryRun_},
        {"failedRecords", failedRecords()},
        {"tables", std::move(tables)},
        {"finishUsers",
         {{"ran", finishUsers_.ran},
          {"departmentCreated", finishUsers_.departmentCreated},
          {"usersGivenDepartment", finishUsers_.usersGivenDepartment},
          {"usersGivenOnboardDate", finishUsers_.usersGivenOnboardDate},
          {"errors", finishUsers_.errors},
          {"notDoneCancelled", finishUsers_.notDoneCancelled}}},
        {"runErrors", runErrors_},
    };
    if (verify_) {
        nlohmann::json byTableKey = nlohmann::json::array();
        std::int64_t changed = 0, missing = 0, extra = 0;
        for (const DifferenceCounts& counts : differenceCounts_) {
            byTableKey.push_back({{"tableKey", counts.tableKey},
                                  {"changed", counts.changed},
                                  {"missing", counts.missing},
                                  {"extra", counts.extra}});
            changed += counts.changed;
            missing += counts.missing;
            extra += counts.extra;
        }
        nlohmann::json listed = nlohmann::json::array();
        for (const Difference& difference : differences_)
            listed.push_back(differenceJson(difference));
        // `differences` is the full count and `listed` the length of the list, which is smaller
        // when the limit cut it off.
        report["verify"] = {{"differences", differenceCount()},
                            {"changed", changed},
                            {"missing", missing},
                            {"extra", extra},
                            {"byTableKey", std::move(byTableKey)},
                            {"listed", differences_.size()},
                            {"list", std::move(listed)}};
        // Replaces "ok" or "failures" as well: in a verify, `result` speaks of differences only,
        // and failures are to be read from `failedRecords`, the tables and `runErrors`. A failed
        // connection or preflight keeps its own result, since nothing was compared.
        if (!connectionFailed_ && !preflightFailed_)
            report["result"] = differenceCount() > 0 ? "differences" : "no differences";
    }
    return report;
}

// A failed connection or preflight returns early, without a table. Texts that can span several
// lines go through `oneLine`.
std::string RunReport::toText() const {
    if (connectionFailed_) return "The connection test failed: nothing was converted.\n";
    if (preflightFailed_) {
        std::string text = "The preflight failed: nothing was converted.\n";
        for (const std::string& finding : preflightFindings_)
            text += "    " + oneLine(finding) + "\n";
        return text;
    }
    // The column widths must match those of the row format below. They are minimum widths, so a
    // table key longer than 16 characters shifts the rest of its row instead of being cut.
    std::string text = fmt::format("{:<16} {:>8} {:>8} {:>8} {:>9} {:>8} {:>8} {:>8}\n", "table", "read", "inserted",
                                   "updated", "unchanged", "passed", "failed", "seconds");
    for (const TableTally& tally : tables_) {
        text += fmt::format("{:<16} {:>8} {:>8} {:>8} {:>9} {:>8} {:>8} {:>8.2f}{}\n", tally.tableKey, tally.read,
                            tally.inserted, tally.updated, tally.unchanged, tally.passedOver, tally.failed,
                            tally.seconds, tally.cancelled ? "  (cancelled)" : "");
        if (!tally.passedOverBy.empty()) text += "    passed over: " + passedOverLine(tally) + "\n";
        // Shown if either count is above 0, so it can read "cancelled 0 (and 2 part(s) of
        // records)".
        if (tally.notWrittenCancelled > 0 || tally.partsNotWrittenCancelled > 0)
            text += fmt::format("    not written: cancelled {}{}\n", tally.notWrittenCancelled,
                                tally.partsNotWrittenCancelled > 0
                                    ? fmt::format(" (and {} part(s) of records)", tally.partsNotWrittenCancelled)
                                    : std::string());
        if (tally.failedParts > 0) text += fmt::format("    {} part(s) of records failed\n", tally.failedParts);
        for (const std::string& error : tally.errors)
            text += "    error: " + oneLine(error) + "\n";
        // Unlike the end message, this also shows an abort that the cancel caused.
        if (!tally.abortError.empty()) text += "    stopped early: " + oneLine(tally.abortError) + "\n";
    }
    if (finishUsers_.ran)
        text += fmt::format("FinishUsers: {} user(s) given a department, {} an onboard date{}\n",
                            finishUsers_.usersGivenDepartment, finishUsers_.usersGivenOnboardDate,
                            finishUsers_.departmentCreated ? ", default department created" : "");
    for (const std::string& error : finishUsers_.errors)
        text += "    error: " + oneLine(error) + "\n";
    for (const std::string& step : finishUsers_.notDoneCancelled)
        text += "    not done: cancelled: " + oneLine(step) + "\n";
    for (const std::string& error : runErrors_)
        text += "run error: " + oneLine(error) + "\n";
    // Checked before `cancelled_`, because `setStoppedAfterFailures` sets that flag too and the
    // more precise sentence would otherwise never appear.
    if (stoppedAfterFailures_ > 0)
        text += fmt::format(
            "The run stopped after {} failed records (the limit of failures was {}): the records after them were "
            "not read, and the closing pass ran as after a cancel.\n",
            failedRecords(), stoppedAfterFailures_);
    else if (cancelled_)
        text += "The run was cancelled.\n";
    if (dryRun_) text += "Dry run: nothing was kept in the destination.\n";
    if (verify_) {
        text += "Verify: nothing was written; inserted and updated count the records a run would write.\n";
        for (const DifferenceCounts& counts : differenceCounts_)
            text += fmt::format("{:<16} differences: changed {}, missing {}, extra {}\n", counts.tableKey,
                                counts.changed, counts.missing, counts.extra);
        // The total comes from the counts and not from the list, which a limit of 0 leaves empty
        // even when there are differences.
        const std::int64_t total = differenceCount();
        if (total == 0)
            text += "No differences: the destination holds what a run would write.\n";
        else
            text += fmt::format("{} difference(s), {} listed.\n", total, differences_.size());
    }
    return text;
}

}  // namespace kaven::run
