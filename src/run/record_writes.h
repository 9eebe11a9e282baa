// The owners of the destination writes a record makes: a write the destination held back and
// refused later books the failure of its record (or of its part) as if it had failed at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "run/record_result.h"
#include "run/run_report.h"

namespace kaven::run {

// Where the values of a source record can be read again once the loop has moved on (for a refusal
// that comes later): the source query, the record's position in it and the fields the converter
// reads, by name and position.
struct SourceRow {
    std::shared_ptr<const std::vector<std::pair<std::string, std::size_t>>> fields{};
    data::Query* query = nullptr;
    std::size_t row = 0;
    std::uint64_t load = 0;  // the result set (by load count) the position belongs to
    // The fields' values as the source gave them; none when the query holds another result set now.
    std::vector<SourceField> values() const;
};

// The writes of one source record, or of one protected part of it (with the record as `whole`).
class RecordWrites : public data::WriteOwner {
public:
    // `keyFields`: the source fields that identify the record, kept for the report of a refusal.
    // `cancelToken`: the run's; a write interrupted after it was cancelled failed by the cancel.
    RecordWrites(RunReport& report, std::string tableKey, std::shared_ptr<RecordWrites> whole,
                 std::vector<KeyField> keyFields = {}, std::shared_ptr<const data::CancelToken> cancelToken = nullptr)
        : report_(report),
          tableKey_(std::move(tableKey)),
          whole_(std::move(whole)),
          keyFields_(std::move(keyFields)),
          cancelToken_(std::move(cancelToken)) {}
    const std::vector<KeyField>& keyFields() const { return keyFields_; }
    // The source record, read again for the rejects file when a refusal comes.
    void setSourceRow(SourceRow row) { sourceRow_ = std::move(row); }

    // A refused record makes no further writes; a record that failed on an error of its own did
    // make those it had made before.
    bool stillWanted() const override;
    // A refused record's tally moves to failed; a refused part is a failed part. Only the first
    // refusal counts, and none once the record failed on an error of its own.
    void refused(const std::string& errorText, data::ErrorKind kind) override;

    // How the record was tallied, so that a refusal coming later can take that back.
    void tallied(RecordResult result, PassOverReason reason = PassOverReason::Unspecified) {
        tallied_ = result;
        passReason_ = reason;
    }
    // The record (or the part) failed on an error of its own, already booked.
    void failedOnError() { failedOnError_ = true; }
    // Refused by the destination (already booked).
    bool refusedAlready() const { return refused_; }
    // The record this is a part of (itself for a record).
    const RecordWrites& record() const;

private:
    RunReport& report_;
    std::string tableKey_;
    std::shared_ptr<RecordWrites> whole_;
    std::vector<KeyField> keyFields_;
    std::shared_ptr<const data::CancelToken> cancelToken_;
    SourceRow sourceRow_{};
    std::optional<RecordResult> tallied_;
    PassOverReason passReason_ = PassOverReason::Unspecified;
    bool refused_ = false;
    bool failedOnError_ = false;
};

// Makes `owner` the owner of the destination's writes for the length of a scope.
class WritesOwnedBy {
public:
    WritesOwnedBy(data::Connection& destination, std::shared_ptr<data::WriteOwner> owner);
    ~WritesOwnedBy();
    WritesOwnedBy(const WritesOwnedBy&) = delete;
    WritesOwnedBy& operator=(const WritesOwnedBy&) = delete;

private:
    data::Connection& destination_;
    std::shared_ptr<data::WriteOwner> previous_;
};

// The write owner of the record being converted on `destination`, if any.
std::shared_ptr<RecordWrites> currentRecordWrites(data::Connection& destination);

// How many writes the destination has been asked for so far (0 when it is not connected).
std::uint64_t writesRequested(data::Connection& destination);

}  // namespace kaven::run
