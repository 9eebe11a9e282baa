// The owners of a record's destination writes and what a late refusal books.
#include "run/record_writes.h"

namespace kaven::run {

std::vector<SourceField> SourceRow::values() const {
    std::vector<SourceField> values;
    if (!fields || !query || !query->isOpen() || query->loadCount() != load || row >= query->recordCount())
        return values;
    const data::Row& stored = query->row(row);
    values.reserve(fields->size());
    for (const auto& [name, index] : *fields) {
        if (index >= stored.size()) continue;
        const data::Value& value = stored[index];
        std::optional<std::string> text;
        try {
            if (!value.isNull()) text = value.asText();
        } catch (...) {
            text = std::string(1, '?');  // a value that cannot be read as text: the failure is reported all the same
        }
        values.push_back({name, std::move(text)});
    }
    return values;
}

bool RecordWrites::stillWanted() const {
    // A part is wanted while neither it nor anything it is a part of was refused.
    for (const RecordWrites* owner = this; owner; owner = owner->whole_.get())
        if (owner->refused_) return false;
    return true;
}

const RecordWrites& RecordWrites::record() const {
    const RecordWrites* owner = this;
    while (owner->whole_)
        owner = owner->whole_.get();
    return *owner;
}

void RecordWrites::refused(const std::string& errorText, data::ErrorKind kind) {
    if (refused_ || failedOnError_) return;
    for (const RecordWrites* owner = whole_.get(); owner; owner = owner->whole_.get())
        if (owner->refused_ || owner->failedOnError_) return;
    refused_ = true;
    const bool byCancel = kind == data::ErrorKind::Interrupted && cancelToken_ && cancelToken_->cancelled();
    if (whole_) {
        // A part inside a part is still a part of the record: the record's key fields name it.
        report_.recordPartFailure(tableKey_, errorText, record().keyFields_, byCancel, record().sourceRow_.values());
        return;
    }
    TableTally& tally = report_.table(tableKey_);
    if (tallied_) {
        // The record had been counted by how it ended; it failed instead.
        switch (*tallied_) {
            case RecordResult::Inserted:
                --tally.inserted;
                if (tally.uncommittedInserted > 0) --tally.uncommittedInserted;
                report_.withdrawWritten(tableKey_, keyFields_);
                break;
            case RecordResult::Updated:
                --tally.updated;
                if (tally.uncommittedUpdated > 0) --tally.uncommittedUpdated;
                report_.withdrawWritten(tableKey_, keyFields_);
                break;
            case RecordResult::Unchanged:
                --tally.unchanged;
                break;
            case RecordResult::PassedOver:
                report_.withdrawPassedOver(tableKey_, passReason_);
                break;
        }
    }
    report_.recordFailure(tableKey_, errorText, keyFields_, byCancel, sourceRow_.values());
}

WritesOwnedBy::WritesOwnedBy(data::Connection& destination, std::shared_ptr<data::WriteOwner> owner)
    : destination_(destination) {
    if (!destination_.connected()) return;
    previous_ = destination_.backend().writeOwner();
    destination_.backend().setWriteOwner(std::move(owner));
}

WritesOwnedBy::~WritesOwnedBy() {
    if (destination_.connected()) destination_.backend().setWriteOwner(std::move(previous_));
}

std::shared_ptr<RecordWrites> currentRecordWrites(data::Connection& destination) {
    if (!destination.connected()) return nullptr;
    return std::dynamic_pointer_cast<RecordWrites>(destination.backend().writeOwner());
}

std::uint64_t writesRequested(data::Connection& destination) {
    return destination.connected() ? destination.backend().writesRequested() : 0;
}

}  // namespace kaven::run
