// RunReport: what one conversion run did, per table key — records read, written, passed over by a
// rule and failed, with the first error texts — and the end message built from it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/phrase.h"
#include "run/record_result.h"
#include "run/rejected_record.h"

namespace kaven::run {

// The text of the exception being handled (call inside a catch block); "unknown error" for one
// that is not a std::exception.
std::string currentErrorText();

// An error's text with the tool's own phrase of it, when it is one (said in the interface language
// in the end message; the text, in English, is what the JSON report and the rejects file keep).
struct ErrorText {
    // A plain text stands for an error text without a phrase.
    ErrorText(const char* plain) : text(plain) {}         // NOLINT(google-explicit-constructor)
    ErrorText(std::string_view plain) : text(plain) {}    // NOLINT(google-explicit-constructor)
    ErrorText(const std::string& plain) : text(plain) {}  // NOLINT(google-explicit-constructor)
    ErrorText(std::string english, std::shared_ptr<const data::Phrase> said)
        : text(std::move(english)), phrase(std::move(said)) {}

    std::string text;
    std::shared_ptr<const data::Phrase> phrase{};
};

// The exception being handled as an error text, with its phrase when it carries one.
ErrorText currentError();

// What `verify` finds: a destination row that differs from what a run would write.
enum class DifferenceKind {
    Changed,  // the row exists and holds other values than the run would write in some columns
    Missing,  // the run would insert the row
    Extra,    // a row the tool owns that no source record gives: the run would delete it
};

constexpr std::string_view differenceName(DifferenceKind kind) {
    switch (kind) {
        case DifferenceKind::Changed:
            return "changed";
        case DifferenceKind::Missing:
            return "missing";
        case DifferenceKind::Extra:
            break;
    }
    return "extra";
}

// One column of a difference: the value the destination holds and the value a run would write
// (none: NULL, or no row on that side).
struct ColumnValues {
    std::string column{};
    std::optional<std::string> destination{};
    std::optional<std::string> run{};
    bool operator==(const ColumnValues&) const = default;
};

struct Difference {
    DifferenceKind kind = DifferenceKind::Changed;
    std::string tableKey{};             // "FinishUsers" for the closing user pass
    std::vector<KeyField> sourceKey{};  // the source fields that identify the record
    std::string table{};                // the destination table
    std::vector<KeyField> key{};        // the row's primary key columns, as far as they are known
    // Changed: each differing column; missing: every column the run would write; extra: every
    // column of the row.
    std::vector<ColumnValues> columns{};
};

// Differences of one table key, by kind.
struct DifferenceCounts {
    std::string tableKey{};
    std::int64_t changed = 0;
    std::int64_t missing = 0;
    std::int64_t extra = 0;
    std::int64_t total() const { return changed + missing + extra; }
};

// The tally of one converter.
struct TableTally {
    std::string tableKey{};
    std::int64_t total = 0;       // source records the converter's query returned
    std::int64_t read = 0;        // source records taken into the loop (each counts, whatever its end)
    std::int64_t inserted = 0;    // destination rows added (and not lost with their chunk)
    std::int64_t updated = 0;     // destination rows changed in place (and not lost with their chunk)
    std::int64_t unchanged = 0;   // records whose destination rows already held every value: nothing written
    std::int64_t passedOver = 0;  // records a rule of the converter leaves out (not a failure)
    std::map<PassOverReason, std::int64_t> passedOverBy{};  // `passedOver` by the rule that left them out
    std::int64_t failed = 0;  // records the data or the destination refused (their pending change cancelled)
    // Records a cancel kept from being written: their statement was interrupted (or gave up its
    // wait after the cancel), or they were lost with the uncommitted writes the cancel ended. Not
    // failures: nothing was wrong with them, and a rerun writes them.
    std::int64_t notWrittenCancelled = 0;
    // read == inserted + updated + unchanged + passedOver + failed + notWrittenCancelled once the
    // loop has ended.
    std::int64_t failedParts = 0;  // parts of a record (a door, a controller, a day) that failed; the record went on
    std::vector<std::string> errors{};  // the first few error texts of failed records and parts (not cancelled ones)
    std::shared_ptr<const data::Phrase> firstErrorPhrase{};  // the tool's phrase of errors.front(), if it is one
    // Of `inserted` and `updated`, those written since the destination's last commit.
    std::int64_t uncommittedInserted = 0;
    std::int64_t uncommittedUpdated = 0;
    std::string abortError{};  // set when the converter ended early on an error outside its records
    std::shared_ptr<const data::Phrase> abortPhrase{};  // the tool's phrase of abortError, if it is one
    double seconds = 0;      // wall time of the converter's call, its delete-first and closing step included
    bool cancelled = false;  // the loop was left because the user cancelled
    // Parts of records (a door, a day) that a cancel kept from being written, apart from failedParts.
    std::int64_t partsNotWrittenCancelled = 0;
    bool abortByCancel = false;  // the converter ended early because the cancel interrupted it

    bool hasFailures() const { return failed > 0 || failedParts > 0 || !abortError.empty(); }
};

// The closing user pass.
struct FinishUsersTally {
    bool ran = false;
    // Steps a cancel left undone (their statement interrupted, or a locked table not waited for).
    std::vector<std::string> notDoneCancelled{};
    bool departmentCreated = false;
    std::int64_t usersGivenDepartment = 0;
    std::int64_t usersGivenOnboardDate = 0;
    std::vector<std::string> errors{};
};

class RunReport {
public:
    static constexpr std::size_t kKeptErrors = 5;

    // Starts a new run: forgets everything of the last one.
    void beginRun();

    // The tally of a table key, created in the order of first use. The reference stays valid while
    // further keys are added (until the next `beginRun`).
    TableTally& table(std::string_view tableKey);
    const std::deque<TableTally>& tables() const { return tables_; }

    // Records a failed record (or part of one) under a table key, keeping its text among the first
    // few. Texts pass through `clean` first. Every failed record is also kept among the rejected
    // ones, with the source fields that identify it. `byCancel`: the run's cancel interrupted the
    // statement it failed on: the record was not written because of the cancel, which is no
    // failure (it is counted apart, and the rejects file leaves it out).
    // `sourceFields`: every field the converter read of the source record, for the rejects file.
    void recordFailure(std::string_view tableKey, const ErrorText& errorText, std::vector<KeyField> keyFields = {},
                       bool byCancel = false, std::vector<SourceField> sourceFields = {});
    // Records a failed part of a record (the record itself goes on).
    void recordPartFailure(std::string_view tableKey, const ErrorText& errorText, std::vector<KeyField> keyFields = {},
                           bool byCancel = false, std::vector<SourceField> sourceFields = {});
    // Records a record that wrote a destination row (added or changed); it counts as written for
    // good once the destination commits it. Until then its key fields are kept: if the destination
    // loses its open chunk, the record becomes a rejected one.
    void recordWritten(std::string_view tableKey, bool inserted, std::vector<KeyField> keyFields = {});
    // Records a record that a rule of its converter left out, with the rule's reason.
    void recordPassedOver(std::string_view tableKey, PassOverReason reason);
    // A record counted as passed over turned out refused (a write it made after all).
    void withdrawPassedOver(std::string_view tableKey, PassOverReason reason);
    // A record counted as written turned out refused: it is no longer among those the destination
    // may still lose (the last one of the table key with these key fields).
    void withdrawWritten(std::string_view tableKey, const std::vector<KeyField>& keyFields);
    // The destination committed: every record written so far is stored.
    void settleWritten();
    // The destination lost its open chunk: the records written since the last commit, of every
    // table key, become failed ones, and the converter of `tableKey` is booked as ended early.
    void recordLostChunk(std::string_view tableKey, const ErrorText& errorText, bool byCancel = false);
    // Records that a converter ended early on an error outside its record blocks.
    void recordAbort(std::string_view tableKey, const ErrorText& errorText, bool byCancel = false);
    // Records an error of the run itself (outside every converter).
    void recordRunError(std::string_view errorText);
    // An error of a step of the closing user pass; `byCancel`: the run's cancel ended the step's
    // statement (no failure: the step is left undone).
    void recordFinishUsersError(std::string_view errorText, bool byCancel = false);

    // A verify: nothing is written, and what each record would write that the destination does not
    // hold is a difference. At most `maxListed` differences are kept in the list (none: all); every
    // one is counted. Chosen before the run (beginRun keeps it).
    void setVerify(bool verify, std::optional<std::int64_t> maxListed = std::nullopt) {
        verify_ = verify;
        maxListedDifferences_ = maxListed;
    }
    bool verify() const { return verify_; }
    // Counts a difference under its table key and lists it while the list is not full; its values
    // pass through `clean` first.
    void recordDifference(Difference difference);
    const std::vector<Difference>& differences() const { return differences_; }
    const std::vector<DifferenceCounts>& differenceCounts() const { return differenceCounts_; }
    std::int64_t differenceCount() const;

    FinishUsersTally& finishUsers() { return finishUsers_; }
    const FinishUsersTally& finishUsers() const { return finishUsers_; }

    void setConnectionFailed(bool failed) { connectionFailed_ = failed; }
    bool connectionFailed() const { return connectionFailed_; }
    // The preflight found what the run would miss (`findings`, one line each): nothing was converted.
    void setPreflightFailed(std::vector<std::string> findings) {
        preflightFailed_ = true;
        preflightFindings_ = std::move(findings);
    }
    bool preflightFailed() const { return preflightFailed_; }
    const std::vector<std::string>& preflightFindings() const { return preflightFindings_; }
    void setCancelled(bool cancelled) { cancelled_ = cancelled; }
    // The run stopped, as a cancel stops it, once `limit` records had failed (0: it did not).
    void setStoppedAfterFailures(std::int64_t limit) {
        stoppedAfterFailures_ = limit;
        cancelled_ = true;
    }
    std::int64_t stoppedAfterFailures() const { return stoppedAfterFailures_; }
    bool cancelled() const { return cancelled_; }
    void setDryRun(bool dryRun) { dryRun_ = dryRun; }
    bool dryRun() const { return dryRun_; }
    const std::vector<std::string>& runErrors() const { return runErrors_; }

    // A text that must never appear in the report (a password, a template user's hash or salt).
    void addSecret(std::string secret);
    // Removes the places that quote a secret (a connection string's password, a secret as a whole
    // value in quotes or parentheses: data::withoutQuotedSecrets) and the rows PostgreSQL quotes in
    // its details ("Failing row contains (...)", which may carry a password hash) from an error
    // text; the letters of a secret elsewhere are ordinary words and stay. An empty text stays empty.
    std::string clean(std::string_view errorText) const;

    // Every failed record and part of a record of the run, in the order they failed (records lost
    // with a chunk of writes come at the moment of the loss).
    const std::vector<RejectedRecord>& rejected() const { return rejected_; }

    // True when a record, a converter, the closing pass or the run failed. In a cancelled run, what
    // the cancel itself interrupted does not count.
    bool anyFailed() const;
    // Failed records and failed parts of records, over all table keys (in a cancelled run without
    // those the cancel interrupted).
    std::int64_t failedRecords() const;
    // Destination rows added or changed, over all table keys.
    std::int64_t writtenRecords() const;

    // In the current interface language: "OK!!" when nothing failed and the run was not
    // cancelled; after a cancel, that it was cancelled and how many records had been written; and
    // when something failed, one line per table key that failed: its count and its first error
    // (the tool's own phrase in the interface language, a server's words as it sent them).
    std::string endMessage() const;

    nlohmann::json toJson() const;
    // A few aligned lines for a terminal; an error text of several lines is put on one (the JSON
    // keeps it exactly).
    std::string toText() const;

private:
    // `clean`, with "unknown error" for a text that says nothing.
    std::string cleanError(std::string_view errorText) const;
    // Failed records and parts of one table key that count as failures.
    std::int64_t failuresOf(const TableTally& tally) const;
    bool abortCounts(const TableTally& tally) const;
    std::vector<KeyField> cleanKeyFields(std::vector<KeyField> keyFields) const;
    std::vector<SourceField> cleanSourceFields(std::vector<SourceField> sourceFields) const;

    std::deque<TableTally> tables_;
    FinishUsersTally finishUsers_;
    std::vector<std::string> runErrors_;
    std::vector<std::string> secrets_;
    std::vector<RejectedRecord> rejected_;
    bool verify_ = false;
    std::optional<std::int64_t> maxListedDifferences_;
    std::vector<Difference> differences_;
    std::vector<DifferenceCounts> differenceCounts_;
    std::vector<RejectedRecord> uncommitted_;  // records written since the last commit
    bool connectionFailed_ = false;
    bool preflightFailed_ = false;
    std::vector<std::string> preflightFindings_;
    bool cancelled_ = false;
    std::int64_t stoppedAfterFailures_ = 0;
    bool dryRun_ = false;
};

}  // namespace kaven::run
