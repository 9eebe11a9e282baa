// The converter frame, written once: refresh, delete-first, the destination dataset, the source
// query, the check that every field a converter names exists, the counted loop with its cancel
// check, the protected record block, the progress step and the closing step. A converter passes
// its statements, its fields and its mapping; the lookups `LocateByKey` / `LocateByKeys2` and the
// helpers for writing a record live here too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connect/query.h"
#include "core/dataset.h"
#include "run/record_result.h"
#include "run/workspace.h"

namespace kaven::run {

class FieldList;

// A lookup that ran into an error (not a "not found"): the record that asked fails.
class LookupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One field of a query, named once by the converter and resolved to its position when the query
// opens; reading or writing it needs no name lookup.
class FieldRef {
public:
    const std::string& name() const;
    // The field's position in the open query (resolves the list on first use).
    std::size_t index() const;
    data::Query& query() const;
    // The field of the query's current record: its value, its text, its text trimmed.
    const data::Value& value() const;
    std::string asStored() const { return value().asText(); }
    std::string trimmed() const;

private:
    friend class FieldList;
    FieldRef(const FieldList& list, std::size_t slot) : list_(&list), slot_(slot) {}
    const FieldList* list_;
    std::size_t slot_;
};

// The fields a converter uses of one query. The frame resolves the lists it is given right after
// the queries open: a field the result set lacks ends the converter with an error naming it.
class FieldList {
public:
    explicit FieldList(data::Query& query) : query_(&query) {}
    FieldList(const FieldList&) = delete;
    FieldList& operator=(const FieldList&) = delete;

    // Declares a field; names compare without letter case.
    FieldRef operator()(std::string name);
    // Finds every declared field in the open query (DataError naming the first one missing).
    void resolve() const;
    // The declared fields by name and their positions in the open query (resolves the list).
    std::vector<std::pair<std::string, std::size_t>> positions() const;
    data::Query& query() const { return *query_; }

private:
    friend class FieldRef;
    data::Query* query_;
    std::vector<std::string> names_;
    mutable std::vector<std::size_t> indexes_;
    mutable std::uint64_t resolvedLoad_ = 0;  // the result set (by load count) the positions belong to
};

// Reading fields of the current record of the source query (or of any open query).
class SourceRecord {
public:
    // The field's text with blanks and control characters removed at both ends.
    std::string trimmed(FieldRef field) const { return field.trimmed(); }
    // The field's text as stored.
    std::string asStored(FieldRef field) const { return field.asStored(); }
    const data::Value& value(FieldRef field) const { return field.value(); }
    bool isNull(FieldRef field) const { return field.value().isNull(); }
    // The field's stored date: nothing when it is NULL or holds only blanks; otherwise its text read
    // as a short date or as a server writes a date and time (data::parseServerDateTime). Any other
    // text is a DataError naming the field and the text: a date the source holds is never taken for
    // no date.
    std::optional<data::DateTime> storedDate(FieldRef field) const;
};

// The fields of the destination record being written: `out[depid] = key;`. Every value is
// assigned as text (or a whole number); the data layer converts it to the column's type.
class Columns {
public:
    class Assignment {
    public:
        explicit Assignment(FieldRef field) : field_(field) {}
        Assignment& operator=(const std::string& text);
        Assignment& operator=(const char* text) { return *this = std::string(text); }
        Assignment& operator=(std::int64_t number);
        Assignment& operator=(int number) { return *this = static_cast<std::int64_t>(number); }
        void clear();  // NULL

    private:
        FieldRef field_;
    };

    Assignment operator[](FieldRef field) const { return Assignment(field); }
};

using Mapping = std::function<void(Columns&)>;

// What a converter hands to the frame. The table key comes from the driver's table.
struct ConverterFrame {
    // The converter's destination query (delete-first statements and its dataset) with the fields
    // it uses of that dataset; nullptr when it has none.
    FieldList* destination = nullptr;
    std::vector<std::string> deleteFirst{};  // fixed statements, run in order when delete-first is set
    data::TableSelect destinationSql{};      // opened on the destination query when it names a table
    // Steps between delete-first and the source (snapshots, group rows, counters, lookup datasets).
    std::function<void()> prepare{};
    // The fields the converter reads of the source query `adqMain`.
    FieldList* source = nullptr;
    // The fields of `source` that identify a source row to a person (a department number, a
    // controller and door number): a failed record is kept in the run report with their values.
    std::vector<FieldRef> sourceKey{};
    // The source statement, chosen at the moment it is needed (it may depend on the options).
    std::function<std::string()> sourceSql{};
    // Table and column pairs the source statement joins on where the source cannot help itself:
    // an in-memory copy of an Access file indexes them before the statement runs (it returns the
    // same rows in the same order, only sooner).
    std::vector<std::pair<std::string, std::string>> sourceIndexes{};
    // Further datasets opened by `prepare`: their fields are checked with the others, and their
    // queries are closed in the closing step.
    std::vector<FieldList*> lookups{};
    // Called for every source record before the loop, in the order of the loop (to note which
    // records write which rows: LaterWrites). A record whose scan fails is left out of it.
    std::function<void(const SourceRecord&)> scan{};
    // The record block of one source record; an exception is a failed record.
    std::function<RecordResult(const SourceRecord&)> record{};
    // Steps after the loop, also after a cancel (for example a closing update).
    std::function<void()> afterLoop{};
    // Queries the converter uses besides `adqMain`, the destination and the lookups, closed in the
    // closing step.
    std::vector<data::Query*> alsoClosing{};
};

// Which source records of a run write which destination rows, noted before the loop: a record
// can tell whether a later record of the same run gives its row values again. A row that exists
// already is then left to the last record that writes it, so a run over an unchanged source
// changes nothing where the rows of two records meet (two departments of one number, one period
// number under two controllers) instead of writing each row twice and back.
class LaterWrites {
public:
    // Notes that the source record at `record` (its position in the source query) writes `row`.
    void note(const std::string& row, std::size_t record);
    // Whether a record after `record` writes `row`.
    bool writtenAfter(const std::string& row, std::size_t record) const;
    // The same for the record the source query stands on.
    bool writtenAfterCurrent(const Workspace& ws, const std::string& row) const;

    // The same for a row named by two whole numbers (a card, a card and a controller), which is
    // never the row of any text: a converter names each of its rows one way only.
    void note(std::int64_t row, std::int64_t part, std::size_t record);
    bool writtenAfter(std::int64_t row, std::int64_t part, std::size_t record) const;
    bool writtenAfterCurrent(const Workspace& ws, std::int64_t row, std::int64_t part) const;

private:
    struct NumbersHash {
        std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& numbers) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(numbers.first) * 1000003u +
                                              static_cast<std::uint64_t>(numbers.second));
        }
    };
    std::unordered_map<std::string, std::size_t> lastWriter_;
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::size_t, NumbersHash> lastNumberWriter_;
};

// Runs a converter through the frame under the table key of the running converter
// (`Workspace::currentTableKey`, set by the driver). Returns normally whatever happens to its
// records; a failure before or after the loop, or a lost chunk of writes, ends the converter early
// and is booked against its table key in the run report.
void runConverter(Workspace& ws, const ConverterFrame& frame);

// The record block of a dataset converter with one key field: look the key up in the field's
// dataset, edit the found record or append one, let `mapping` set the fields, post.
RecordResult writeByKey(Workspace& ws, FieldRef keyField, const std::string& key, const Mapping& mapping);
// The same with two key fields of one dataset.
RecordResult writeByKeys2(Workspace& ws, FieldRef keyField1, FieldRef keyField2, const std::string& key1,
                          const std::string& key2, const Mapping& mapping);

// Whether the error being handled (call inside a catch block) is a statement that the run's cancel
// interrupted, or a lock wait given up after the cancel: what it kept from being written is no
// fault of the data.
bool endedByCancel(const Workspace& ws);

// A smaller protected block inside a record (a door, a controller of a card, a day): a failure
// cancels the pending change, is booked under the running converter, and the record goes on.
// Returns whether the unit succeeded. A lost chunk of writes is not a unit's failure: it ends the
// converter.
bool protectUnit(Workspace& ws, const std::function<void()>& unit);

// Finds the first record of the field's dataset whose key field equals `value`; it becomes the
// current record. A dataset that is not open shows "Active=false" and gives false; an empty one
// gives false. Any other error is a LookupError: the record that asked fails, never taken as
// "not found".
bool LocateByKey(Workspace& ws, FieldRef field, const std::string& value);
bool LocateByKeys2(Workspace& ws, FieldRef field1, FieldRef field2, const std::string& value1,
                   const std::string& value2);

// The named parameters of a statement, in any order: {{"id", data::Value::text("3")}}.
using StatementParams = std::vector<std::pair<std::string, data::Value>>;

// Whether the current record of `row` (a destination dataset found by its key) holds every value
// of `params` that names one of its columns, as the column stores it. A value the column cannot
// take counts as a difference: the statement then goes and the destination says what it makes of
// it.
bool storedRowHolds(data::Dataset& row, const StatementParams& params);

// Runs a statement without result rows on `adqInsert` with the given named parameters; returns the
// number of rows it touched.
std::int64_t executeOnDestination(Workspace& ws, const std::string& sql, const StatementParams& params = {});

// The same, but the destination may hold the statement back and send it later, as it stands, with
// others while a record is being converted (a refusal then fails that record or part as if it had
// failed at once).
void queueOnDestination(Workspace& ws, const std::string& sql, const StatementParams& params);

// An insert a converter makes: its statement, and the rows it stores as the table, its columns and
// the parameter that carries each value (row after row; none: each column's parameter has the
// column's name). The same insert goes as that statement when it is sent at once, and as rows,
// joined with others, when it is held back.
struct DestinationInsert {
    std::string sql;
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> params{};
};

// Stores the rows of `insert` with the values of `params`, held back as queueOnDestination holds
// its statement. `numberParam`, when given, takes a number handed out from `*numbers`: the next one
// when the row is stored, so a refused row uses none.
void insertOnDestination(Workspace& ws, const DestinationInsert& insert, const StatementParams& params,
                         const std::string& numberParam = {}, const std::shared_ptr<std::int64_t>& numbers = nullptr);

// Opens a fixed statement on a destination query (bound to `adoDestination1` first) and checks
// the fields of `fields`, when given, against it.
void openOnDestination(Workspace& ws, data::Query& query, const std::string& sql, const FieldList* fields = nullptr);
// The same for the rows of one table, which the query can write back.
void openOnDestination(Workspace& ws, data::Query& query, const data::TableSelect& rows,
                       const FieldList* fields = nullptr);

}  // namespace kaven::run
