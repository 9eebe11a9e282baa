// Dataset: a result set held in memory, with navigation, hash-indexed locate and write-back
// through a RowWriter.
#include "core/dataset.h"

#include "core/conversions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/errors.h"

namespace kaven::data {

namespace {

// The form in which a value takes part in a key: equal values of one column type give equal
// forms (the integer 12 and the float 12.0 alike). NULL, and a value the column cannot take,
// give nothing and so never match.
std::optional<std::string> keyPart(const Value& value, FieldType type) {
    Value typed;
    try {
        typed = convertForColumn(value, type);
    } catch (const DataError&) {
        return std::nullopt;
    }
    std::string part;
    switch (typed.kind()) {
        case Value::Kind::Null:
            return std::nullopt;
        case Value::Kind::Text:
        case Value::Kind::Binary:
            part += 'T';
            part += typed.rawText();
            return part;
        case Value::Kind::Integer:
            part += 'N';
            part += std::to_string(typed.rawInteger());
            return part;
        case Value::Kind::Boolean:
            part += typed.rawBoolean() ? "B1" : "B0";
            return part;
        case Value::Kind::Float: {
            const double d = typed.rawFloat();
            if (std::isnan(d)) return std::nullopt;
            if (d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
                part += 'N';  // a whole float equals the integer of the same value
                part += std::to_string(static_cast<std::int64_t>(d));
            } else {
                part += 'F';
                part += std::to_string(std::bit_cast<std::uint64_t>(d));
            }
            return part;
        }
        case Value::Kind::DateTime:
        case Value::Kind::Date:
        case Value::Kind::Time: {
            const DateTime dt = typed.rawDateTime();
            part += 'D';
            part += std::to_string(dt.days);
            part += ',';
            part += std::to_string(dt.msOfDay);
            return part;
        }
    }
    return std::nullopt;
}

void appendKeyPart(std::string& key, const std::string& part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
}

}  // namespace

// Rows of the dataset by the values of one set of key fields; each bucket lists its rows in
// dataset order, so its first entry is the record a locate finds.
struct Dataset::KeyIndex {
    std::vector<std::size_t> fields;
    std::unordered_map<std::string, std::vector<std::size_t>> buckets;
    // A held row sits in the buckets under a value that may not be the one the table stores: a
    // look-up must send the held rows first.
    bool unsure = false;

    std::optional<std::string> keyOf(const std::vector<Column>& columns, const Row& row) const {
        std::string key;
        for (std::size_t field : fields) {
            auto part = keyPart(row[field], columns[field].type);
            if (!part) return std::nullopt;
            appendKeyPart(key, *part);
        }
        return key;
    }

    void add(const std::string& key, std::size_t rowIndex) {
        auto& bucket = buckets[key];
        bucket.insert(std::lower_bound(bucket.begin(), bucket.end(), rowIndex), rowIndex);
    }

    void remove(const std::string& key, std::size_t rowIndex) {
        auto found = buckets.find(key);
        if (found == buckets.end()) return;
        auto& bucket = found->second;
        auto at = std::lower_bound(bucket.begin(), bucket.end(), rowIndex);
        if (at != bucket.end() && *at == rowIndex) bucket.erase(at);
        if (bucket.empty()) buckets.erase(found);
    }
};

// ---- Field ----------------------------------------------------------------------------------

const std::string& Field::name() const { return owner_->columns_.at(index_).name; }

FieldType Field::type() const { return owner_->columns_.at(index_).type; }

const Value& Field::value() const { return owner_->valueAt(index_); }

void Field::setAsString(std::string text) { owner_->setPending(index_, Value::text(std::move(text))); }

void Field::setAsInteger(std::int64_t number) { owner_->setPending(index_, Value::integer(number)); }

void Field::clear() { owner_->setPending(index_, Value{}); }

// ---- Dataset --------------------------------------------------------------------------------

Dataset::Dataset() = default;
Dataset::~Dataset() = default;

void Dataset::load(std::vector<Column> columns, std::vector<Row> rows, std::shared_ptr<RowWriter> writer,
                   std::vector<std::string> identities) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].size() != columns.size())
            throw DataError(fmt::format("row {} has {} values for {} columns", i, rows[i].size(), columns.size()));
    if (!identities.empty() && identities.size() != rows.size())
        throw DataError(fmt::format("{} row identities for {} rows", identities.size(), rows.size()));
    columns_ = std::move(columns);
    ++loadCount_;
    rows_ = std::move(rows);
    identities_ = std::move(identities);
    writer_ = std::move(writer);
    indexes_.clear();
    held_.clear();
    pending_.clear();
    assigned_.clear();
    state_ = State::Browse;
    current_ = 0;
    eof_ = rows_.empty();
}

void Dataset::unload() {
    columns_.clear();
    rows_.clear();
    identities_.clear();
    writer_.reset();
    indexes_.clear();
    held_.clear();
    pending_.clear();
    assigned_.clear();
    state_ = State::Inactive;
    current_ = 0;
    eof_ = true;
}

void Dataset::first() {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    cancel();
    current_ = 0;
    eof_ = rows_.empty();
}

void Dataset::next() {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    cancel();
    if (eof_) return;
    if (current_ + 1 < rows_.size())
        ++current_;
    else
        eof_ = true;
}

bool Dataset::eof() const { return state_ == State::Inactive || eof_; }

bool Dataset::isEmpty() const { return rows_.empty(); }

std::size_t Dataset::recordCount() {
    settleHeldRows();
    return rows_.size();
}

std::optional<std::size_t> Dataset::findField(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (sameTextIgnoringCase(columns_[i].name, name)) return i;
    return std::nullopt;
}

Field Dataset::fieldByName(std::string_view name) {
    if (auto index = findField(name)) return Field(*this, *index);
    throw DataError(fmt::format("field '{}' not found", name));
}

const Value& Dataset::valueAt(std::size_t field) {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    if (field >= columns_.size()) throw DataError(fmt::format("field number {} does not exist", field));
    if (state_ == State::Insert || state_ == State::Edit) return pending_[field];
    if (heldRow(current_)) settleHeldRows();
    if (rows_.empty()) throw DataError(fmt::format("field '{}': the dataset is empty", columns_[field].name));
    if (eof_) throw DataError(fmt::format("field '{}': the dataset is at its end", columns_[field].name));
    return rows_[current_][field];
}

void Dataset::setPending(std::size_t field, Value value) {
    if (state_ != State::Insert && state_ != State::Edit) throw DataError("dataset is not in insert or edit mode");
    if (field >= columns_.size()) throw DataError(fmt::format("field number {} does not exist", field));
    pending_[field] = std::move(value);
    assigned_[field] = true;
}

void Dataset::append() {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    cancel();
    pending_.assign(columns_.size(), Value{});
    assigned_.assign(columns_.size(), false);
    state_ = State::Insert;
}

const Row& Dataset::row(std::size_t index) {
    if (heldRow(index)) settleHeldRows();
    return rows_.at(index);
}

void Dataset::edit() {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    if (state_ == State::Insert || state_ == State::Edit) return;  // already changing a record
    if (heldRow(current_)) settleHeldRows();
    if (rows_.empty() || eof_) throw DataError("no current record to edit");
    pending_ = rows_[current_];
    assigned_.assign(columns_.size(), false);
    state_ = State::Edit;
}

void Dataset::cancel() {
    if (state_ != State::Insert && state_ != State::Edit) return;
    pending_.clear();
    assigned_.clear();
    state_ = State::Browse;
}

void Dataset::post() {
    if (state_ != State::Insert && state_ != State::Edit) return;
    try {
        if (!writer_) throw DataError("dataset is read-only");
        Row typed = state_ == State::Edit ? rows_[current_] : Row(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (assigned_[i]) {
                try {
                    typed[i] = convertForColumn(pending_[i], columns_[i].type);
                } catch (const DataError& error) {
                    // The tool's own words about the value stay a phrase, to be said in the
                    // interface language; other words are kept as they are.
                    PhraseArg what{error.what(), error.phrase()};
                    throw DataError(Phrase{PhraseId::FieldValue, {PhraseArg{columns_[i].name}, std::move(what)}});
                }
            }
        if (state_ == State::Insert) {
            std::vector<bool> storedAsGiven;
            if (std::shared_ptr<HeldRow> held = writer_->holdInsert(columns_, typed, assigned_, storedAsGiven)) {
                if (held_.empty()) heldFrom_ = rows_.size();
                // Until it is sent the row shows the assigned values; the others are not known yet.
                for (auto& [name, index] : indexes_)
                    for (std::size_t field : index->fields)
                        if (!assigned_[field] || field >= storedAsGiven.size() || !storedAsGiven[field])
                            index->unsure = true;
                if (!identities_.empty()) identities_.emplace_back();
                held_.push_back(std::move(held));
                addPostedRow(std::move(typed));
                return;
            }
            settleHeldRows();  // the rows held back stay the last ones
            std::string identity;
            Row stored = writer_->insertIdentifiedRow(columns_, typed, assigned_, identity);
            if (stored.size() != columns_.size())
                throw DataError(
                    fmt::format("the stored row has {} values for {} columns", stored.size(), columns_.size()));
            if (!identities_.empty() || !identity.empty()) {
                identities_.resize(rows_.size());
                identities_.push_back(std::move(identity));
            }
            addPostedRow(std::move(stored));
        } else {
            // Only fields whose value differs from the stored one are written; an edit that changes
            // nothing sends nothing.
            std::vector<bool> changed(columns_.size(), false);
            bool anyChanged = false;
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                changed[i] = assigned_[i] && !(typed[i] == rows_[current_][i]);
                anyChanged = anyChanged || changed[i];
            }
            if (anyChanged) {
                std::string identity = identities_.empty() ? std::string() : identities_[current_];
                writer_->updateIdentifiedRow(columns_, rows_[current_], typed, changed, identity);
                if (!identities_.empty()) identities_[current_] = std::move(identity);
            }
            Row before = std::exchange(rows_[current_], std::move(typed));
            cancel();
            reindexRow(current_, &before);
        }
    } catch (...) {
        cancel();  // a failed post leaves nothing pending
        throw;
    }
}

void Dataset::addPostedRow(Row row) {
    rows_.push_back(std::move(row));
    cancel();
    current_ = rows_.size() - 1;
    eof_ = false;
    reindexRow(current_, nullptr);
}

void Dataset::settleHeldRows() {
    if (held_.empty()) return;
    if (writer_) writer_->sendHeld();
    const std::size_t from = heldFrom_;
    const std::vector<std::shared_ptr<HeldRow>> held = std::move(held_);
    held_.clear();
    // Stored rows take the place of the held ones; a refused row goes, and the rows after it move up.
    std::size_t kept = from;
    bool anyRefused = false;
    std::optional<std::size_t> current;
    if (current_ < from) current = current_;
    std::size_t refusedCurrentAt = 0;
    for (std::size_t k = 0; k < held.size(); ++k) {
        const std::size_t at = from + k;
        const HeldRow& outcome = *held[k];
        if (outcome.state == HeldRow::State::Refused) {
            anyRefused = true;
            if (at == current_) refusedCurrentAt = kept;
            continue;
        }
        if (at == current_) current = kept;
        // A row never sent (its chunk went with a failed commit) stays as it was held.
        const bool stored = outcome.state == HeldRow::State::Stored;
        std::string identity = identities_.empty() ? std::string() : std::move(identities_[at]);
        if (stored && !outcome.identity.empty()) identity = outcome.identity;
        if (!identity.empty() && identities_.empty()) identities_.resize(rows_.size());
        Row row = stored ? outcome.stored : std::move(rows_[at]);
        Row before = std::exchange(rows_[kept], std::move(row));
        if (!identities_.empty()) identities_[kept] = std::move(identity);
        if (stored && !anyRefused) reindexRow(kept, &before);  // kept == at while nothing was refused
        ++kept;
    }
    rows_.resize(kept);
    if (!identities_.empty()) identities_.resize(kept);
    if (anyRefused) {
        indexes_.clear();  // built again as they are needed
    } else {
        for (auto& [name, index] : indexes_)
            index->unsure = false;
    }
    if (rows_.empty()) {
        current_ = 0;
        eof_ = true;
    } else if (current) {
        current_ = *current;
    } else {
        // The current record was refused: the one now in its place, or the last.
        current_ = std::min(refusedCurrentAt, rows_.size() - 1);
        eof_ = false;
    }
}

Dataset::KeyIndex& Dataset::indexFor(std::span<const std::size_t> fields) {
    std::string name;
    for (std::size_t field : fields) {
        name += std::to_string(field);
        name += ';';
    }
    auto found = indexes_.find(name);
    // A new index reads every row; one that may have a held row under a wrong value is not used.
    if (found == indexes_.end() || found->second->unsure) {
        settleHeldRows();
        found = indexes_.find(name);
        if (found != indexes_.end()) return *found->second;
    } else {
        return *found->second;
    }
    auto& slot = indexes_[name];
    if (!slot) {
        auto index = std::make_unique<KeyIndex>();
        index->fields.assign(fields.begin(), fields.end());
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (auto key = index->keyOf(columns_, rows_[i])) index->buckets[*key].push_back(i);
        slot = std::move(index);
    }
    return *slot;
}

void Dataset::reindexRow(std::size_t rowIndex, const Row* oldRow) {
    for (auto& [name, index] : indexes_) {
        auto oldKey = oldRow ? index->keyOf(columns_, *oldRow) : std::nullopt;
        auto newKey = index->keyOf(columns_, rows_[rowIndex]);
        if (oldKey == newKey && oldRow) continue;
        if (oldKey) index->remove(*oldKey, rowIndex);
        if (newKey) index->add(*newKey, rowIndex);
    }
}

bool Dataset::locate(std::string_view keyFields, const std::vector<std::string>& values) {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    std::vector<std::size_t> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(keyFields.find(';', start), keyFields.size());
        const std::string_view name = keyFields.substr(start, end - start);
        auto field = findField(name);
        if (!field) throw DataError(fmt::format("field '{}' not found", name));
        fields.push_back(*field);
        if (end == keyFields.size()) break;
        start = end + 1;
    }
    return locate(fields, values);
}

bool Dataset::locate(const std::vector<std::size_t>& fields, const std::vector<std::string>& values) {
    const std::vector<std::string_view> views(values.begin(), values.end());
    return locate(std::span<const std::size_t>(fields), std::span<const std::string_view>(views));
}

bool Dataset::locate(std::span<const std::size_t> fields, std::span<const std::string_view> values) {
    if (state_ == State::Inactive) throw DataError("dataset is not open");
    cancel();
    if (fields.size() != values.size())
        throw DataError(
            fmt::format("locate on {} fields needs {} values, got {}", fields.size(), fields.size(), values.size()));
    for (std::size_t field : fields)
        if (field >= columns_.size()) throw DataError(fmt::format("locate on field {} of {}", field, columns_.size()));

    std::string key;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto part = keyPart(Value::text(std::string(values[i])), columns_[fields[i]].type);
        if (!part) return false;
        appendKeyPart(key, *part);
    }
    const KeyIndex* index = &indexFor(fields);
    auto found = index->buckets.find(key);
    if (found != index->buckets.end() && !found->second.empty() && heldRow(found->second.front())) {
        // The first row with this key is held back: it may yet be refused.
        settleHeldRows();
        index = &indexFor(fields);
        found = index->buckets.find(key);
    }
    if (found == index->buckets.end() || found->second.empty()) return false;
    current_ = found->second.front();
    eof_ = false;
    return true;
}

}  // namespace kaven::data
