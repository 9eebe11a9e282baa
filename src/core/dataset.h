// Dataset: a result set held in memory, with navigation, hash-indexed locate and write-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"

namespace kaven::data {

struct Column {
    std::string name;
    FieldType type = FieldType::Text;
};

using Row = std::vector<Value>;

// A dataset's insert that its writer holds back and sends later: the writer fills in what became
// of it once it has been sent.
struct HeldRow {
    enum class State { Waiting, Stored, Refused };
    State state = State::Waiting;
    Row stored;            // the row as the table stored it, in the dataset's column order
    std::string identity;  // its hidden identity, when the writer keeps one
};

// Writes one new or changed record of a dataset back to its database table. Implemented by the
// destination backend; a dataset without a writer cannot post.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Inserts the assigned fields of `row` (unassigned ones keep the table's defaults) and returns
    // the row as the database stored it, in the dataset's column order.
    virtual Row insertRow(const std::vector<Column>& columns, const Row& row, const std::vector<bool>& assigned) = 0;
    // Updates exactly the one stored row that `before` describes, setting the changed fields.
    // Throws DataError when that row cannot be found any more.
    virtual void updateRow(const std::vector<Column>& columns, const Row& before, const Row& after,
                           const std::vector<bool>& changed) = 0;

    // The same for writers that tell stored rows apart by a hidden identity the dataset keeps
    // beside each row (empty when it has none): an insert sets the new row's identity, an update
    // finds the row by it and replaces it with the identity the row has afterwards.
    virtual Row insertIdentifiedRow(const std::vector<Column>& columns, const Row& row,
                                    const std::vector<bool>& assigned, std::string& /*identity*/) {
        return insertRow(columns, row, assigned);
    }
    virtual void updateIdentifiedRow(const std::vector<Column>& columns, const Row& before, const Row& after,
                                     const std::vector<bool>& changed, std::string& /*identity*/) {
        updateRow(columns, before, after, changed);
    }

    // A writer may hold an insert back and send it later together with others: it then returns
    // the HeldRow it fills in once the row has been sent, and sets `storedAsGiven` to say, column
    // by column, whether the table stores an assigned value exactly as given (so that the row can
    // be found by that value before it is sent). Nothing when the insert must go at once
    // (insertIdentifiedRow then stores it).
    virtual std::shared_ptr<HeldRow> holdInsert(const std::vector<Column>& /*columns*/, const Row& /*row*/,
                                                const std::vector<bool>& /*assigned*/,
                                                std::vector<bool>& /*storedAsGiven*/) {
        return nullptr;
    }
    // Sends every insert held back (and whatever else the session holds), filling in their HeldRows.
    virtual void sendHeld() {}
};

class Dataset;

// A field of the current record (or of the pending new or changed record). Reading follows the
// rules of Value; writing stores text or an integer that the writer converts to the column type.
class Field {
public:
    Field(Dataset& owner, std::size_t index) : owner_(&owner), index_(index) {}

    const std::string& name() const;
    FieldType type() const;
    const Value& value() const;
    bool isNull() const { return value().isNull(); }

    std::string asString() const { return value().asText(); }
    std::int64_t asInteger() const { return value().asInteger(); }
    bool asBoolean() const { return value().asBoolean(); }
    DateTime asDateTime() const { return value().asDateTime(); }

    // Writing needs an append or an edit in progress (DataError otherwise). The text is converted
    // to the column's type when the record is posted.
    void setAsString(std::string text);
    void setAsInteger(std::int64_t number);
    void clear();  // NULL

private:
    Dataset* owner_;
    std::size_t index_;
};

class Dataset {
public:
    enum class State { Inactive, Browse, Insert, Edit };

    Dataset();  // defined with ~Dataset where KeyIndex is complete
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    // Fills the dataset with a result set; the current record is the first one. `identities`, when
    // not empty, holds the hidden identity of each row for the writer.
    void load(std::vector<Column> columns, std::vector<Row> rows, std::shared_ptr<RowWriter> writer = nullptr,
              std::vector<std::string> identities = {});
    // Discards the result set and any pending change.
    void unload();

    bool isOpen() const { return state_ != State::Inactive; }
    State state() const { return state_; }
    const std::vector<Column>& columns() const { return columns_; }

    // Navigation. `next` past the last record sets the end flag; an empty result is at its end at once.
    void first();
    void next();
    bool eof() const;
    bool isEmpty() const;
    std::size_t recordCount();
    std::size_t recNo() const { return current_; }  // 0-based index of the current record

    // A name the result set does not have is a DataError. Names compare without letter case.
    Field fieldByName(std::string_view name);
    std::optional<std::size_t> findField(std::string_view name) const;

    // append: a new empty record; edit: change the current record; post: store it through the
    // writer (which may hold the write back and send it later); an edit writes only the fields
    // whose value differs from the stored one, and nothing when none does; cancel: discard the
    // pending record (the database keeps what it held).
    // A failed post throws and leaves nothing pending. An insert the writer holds back shows at
    // once as the last record; reading any value of it, finding it by a field whose stored value
    // is not known yet, or counting the records sends it first (and a record the database
    // refused then disappears, as if its post had failed).
    void append();
    void edit();
    void post();
    void cancel();

    // Finds the first record, in dataset order, whose key fields (names joined with ";") equal the
    // values. Each value is converted to its column's type first: a numeric column finds "00012"
    // as 12, a date column finds "2012-07-18" as that day, a value that does not convert matches
    // nothing. Texts compare exactly. On success the record becomes the current one.
    bool locate(std::string_view keyFields, const std::vector<std::string>& values);
    // The same with the key fields given by position.
    bool locate(const std::vector<std::size_t>& keyFields, const std::vector<std::string>& values);
    bool locate(std::span<const std::size_t> keyFields, std::span<const std::string_view> values);

    // Grows by one every time a result set is loaded: positions of fields found in one result set
    // hold while it stays the same.
    std::uint64_t loadCount() const { return loadCount_; }

    // Read access used by Field and writers.
    const Value& valueAt(std::size_t field);
    const Row& row(std::size_t index);

    // Sends the inserts held back and puts the rows as stored in their place.
    void settleHeldRows();

private:
    friend class Field;
    void setPending(std::size_t field, Value value);
    bool heldRow(std::size_t index) const { return !held_.empty() && index >= heldFrom_; }
    // A posted new row becomes the last record and the current one.
    void addPostedRow(Row row);

    struct KeyIndex;
    KeyIndex& indexFor(std::span<const std::size_t> fields);
    void reindexRow(std::size_t rowIndex, const Row* oldRow);

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::vector<std::string> identities_;  // empty, or one per row
    std::shared_ptr<RowWriter> writer_;
    State state_ = State::Inactive;
    std::size_t current_ = 0;
    bool eof_ = true;
    Row pending_;
    std::vector<bool> assigned_;
    std::unordered_map<std::string, std::unique_ptr<KeyIndex>> indexes_;
    std::uint64_t loadCount_ = 0;
    // Inserts held back by the writer: the rows from heldFrom_ on, one HeldRow each.
    std::size_t heldFrom_ = 0;
    std::vector<std::shared_ptr<HeldRow>> held_;
};

}  // namespace kaven::data
