// Dataset: a result set held in memory, with navigation, hash-indexed locate and write-back
// through a RowWriter.
#include "core/dataset.h"

#include "core/conversions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/errors.h"

namespace kaven::data {

namespace {

// The part of a key one value gives: equal values of one column type give equal parts (the
// integer 12 and the float 12.0 alike). A whole number is kept as a number, so that the common key
// of one numeric field is hashed and compared as one; every other value as a tagged text. NULL,
// and a value the column cannot take, give no part and so never match.
struct KeyPart {
    bool isNumber = false;
    std::int64_t number = 0;
    std::string text;
};

bool setNumber(KeyPart& part, std::int64_t number) {
    part.isNumber = true;
    part.number = number;
    return true;
}

bool setText(KeyPart& part, char tag, std::string_view text) {
    part.isNumber = false;
    part.text.clear();
    part.text += tag;
    part.text += text;
    return true;
}

// Fills `part` for a value already of its column's type; false when the value matches nothing.
bool typedKeyPart(const Value& typed, KeyPart& part) {
    switch (typed.kind()) {
        case Value::Kind::Null:
            return false;
        case Value::Kind::Text:
        case Value::Kind::Binary:
            return setText(part, 'T', typed.rawText());
        case Value::Kind::Integer:
            return setNumber(part, typed.rawInteger());
        case Value::Kind::Boolean:
            return setText(part, 'B', typed.rawBoolean() ? "1" : "0");
        case Value::Kind::Float: {
            const double d = typed.rawFloat();
            if (std::isnan(d)) return false;
            // A whole float equals the integer of the same value.
            if (d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return setNumber(part, static_cast<std::int64_t>(d));
            return setText(part, 'F', std::to_string(std::bit_cast<std::uint64_t>(d)));
        }
        case Value::Kind::DateTime:
        case Value::Kind::Date:
        case Value::Kind::Time: {
            const DateTime dt = typed.rawDateTime();
            return setText(part, 'D', std::to_string(dt.days) + ',' + std::to_string(dt.msOfDay));
        }
    }
    return false;
}

bool keyPart(const Value& value, FieldType type, KeyPart& part) {
    // Most values are of their column's type already.
    if (value.isNull()) return false;
    if ((type == FieldType::Integer && value.kind() == Value::Kind::Integer) ||
        (type == FieldType::Text && value.kind() == Value::Kind::Text))
        return typedKeyPart(value, part);
    try {
        return typedKeyPart(convertForColumn(value, type), part);
    } catch (const DataError&) {
        return false;
    }
}

bool isBlankByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The part of a searched text, as keyPart gives it for that text.
bool searchedKeyPart(std::string_view text, FieldType type, KeyPart& part) {
    if (type == FieldType::Text) return setText(part, 'T', text);
    if (type == FieldType::Integer) {
        // A text in a numeric column: blanks around it allowed, empty is NULL, else a whole number.
        while (!text.empty() && isBlankByte(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isBlankByte(text.back()))
            text.remove_suffix(1);
        if (text.empty()) return false;
        const std::optional<std::int64_t> number = wholeNumber(text);
        return number && setNumber(part, *number);
    }
    return keyPart(Value::text(std::string(text)), type, part);
}

void appendKeyPart(std::string& key, const KeyPart& part) {
    // Several parts join into one text, each with its length in front.
    const std::string text = part.isNumber ? 'N' + std::to_string(part.number) : std::string();
    const std::string& shown = part.isNumber ? text : part.text;
    key += std::to_string(shown.size());
    key += ':';
    key += shown;
}

}  // namespace

// Rows of the dataset by the values of one set of key fields; each bucket lists its rows in
// dataset order, so its first entry is the record a locate finds. The key of one field that is a
// whole number goes to `numbers`; every other key, as a text, to `texts`.
struct Dataset::KeyIndex {
    using Bucket = std::vector<std::size_t>;
    // A key as the index files it.
    struct Key {
        bool isNumber = false;
        std::int64_t number = 0;
        std::string text;
        bool operator==(const Key&) const = default;
    };

    std::vector<std::size_t> fields;
    std::unordered_map<std::int64_t, Bucket> numbers;
    std::unordered_map<std::string, Bucket> texts;
    // A held row sits in the buckets under a value that may not be the one the table stores: a
    // look-up must send the held rows first.
    bool unsure = false;

    // The key of one row; false when it matches nothing. `part` is room reused between calls.
    bool keyOf(const std::vector<Column>& columns, const Row& row, Key& key, KeyPart& part) const {
        if (fields.size() == 1) {
            if (!keyPart(row[fields.front()], columns[fields.front()].type, part)) return false;
            return fileUnder(part, key);
        }
        key.isNumber = false;
        key.text.clear();
        for (std::size_t field : fields) {
            if (!keyPart(row[field], columns[field].type, part)) return false;
            appendKeyPart(key.text, part);
        }
        return true;
    }

    // The key of one field's part (whose text it takes).
    static bool fileUnder(KeyPart& part, Key& key) {
        key.isNumber = part.isNumber;
        key.number = part.number;
        if (!part.isNumber) key.text.swap(part.text);
        return true;
    }

    Bucket* find(const Key& key) {
        if (key.isNumber) {
            auto found = numbers.find(key.number);
            return found == numbers.end() ? nullptr : &found->second;
        }
        auto found = texts.find(key.text);
        return found == texts.end() ? nullptr : &found->second;
    }

    Bucket& bucket(const Key& key) { return key.isNumber ? numbers[key.number] : texts[key.text]; }

    void add(const Key& key, std::size_t rowIndex) {
        Bucket& rows = bucket(key);
        rows.insert(std::lower_bound(rows.begin(), rows.end(), rowIndex), rowIndex);
    }

    void remove(const Key& key, std::size_t rowIndex) {
        Bucket* rows = find(key);
        if (!rows) return;
        auto at = std::lower_bound(rows->begin(), rows->end(), rowIndex);
        if (at != rows->end() && *at == rowIndex) rows->erase(at);
        if (rows->empty()) {
            if (key.isNumber)
                numbers.erase(key.number);
            else
                texts.erase(key.text);
        }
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
        KeyIndex::Key key;
        KeyPart part;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (index->keyOf(columns_, rows_[i], key, part)) index->bucket(key).push_back(i);
        slot = std::move(index);
    }
    return *slot;
}

void Dataset::reindexRow(std::size_t rowIndex, const Row* oldRow) {
    KeyIndex::Key oldKey, newKey;
    KeyPart part;
    for (auto& [name, index] : indexes_) {
        const bool hadKey = oldRow && index->keyOf(columns_, *oldRow, oldKey, part);
        const bool hasKey = index->keyOf(columns_, rows_[rowIndex], newKey, part);
        if (oldRow && hadKey == hasKey && (!hasKey || oldKey == newKey)) continue;
        if (hadKey) index->remove(oldKey, rowIndex);
        if (hasKey) index->add(newKey, rowIndex);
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

    KeyIndex::Key key;
    KeyPart part;
    if (fields.size() == 1) {
        if (!searchedKeyPart(values.front(), columns_[fields.front()].type, part)) return false;
        KeyIndex::fileUnder(part, key);
    } else {
        key.isNumber = false;
        key.text.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!searchedKeyPart(values[i], columns_[fields[i]].type, part)) return false;
            appendKeyPart(key.text, part);
        }
    }
    KeyIndex* index = &indexFor(fields);
    const KeyIndex::Bucket* found = index->find(key);
    if (found && !found->empty() && heldRow(found->front())) {
        // The first row with this key is held back: it may yet be refused.
        settleHeldRows();
        index = &indexFor(fields);
        found = index->find(key);
    }
    if (!found || found->empty()) return false;
    current_ = found->front();
    eof_ = false;
    return true;
}

}  // namespace kaven::data
