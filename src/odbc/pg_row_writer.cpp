// The PostgreSQL writer of a dataset's rows: inserts (held back with the session's other writes
// where it can), updates and deletes, each only while the row is still as the dataset read it.
#include "odbc/pg_row_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kaven::data {

bool hasPrimaryKey(const OdbcCore::TableInfo& info) {
    return std::any_of(info.columns.begin(), info.columns.end(), [](const auto& c) { return c.primaryKey; });
}

namespace {

// Types whose "=" does not tell values apart exactly, or that have none: json and xml have no
// equality, and the geometric types compare areas or allow a tolerance. Their values are compared
// as the text the dataset read.
bool comparedAsText(std::string_view typeName) {
    static const std::set<std::string, std::less<>> kTypes = {"json", "xml",  "point",   "line",  "lseg",
                                                              "box",  "path", "polygon", "circle"};
    return kTypes.contains(typeName);
}

// A condition that holds only while the column still holds the value the dataset read from it;
// its parameter, if any, is added to `params`.
std::string sameValueCondition(const OdbcCore::TableInfo::ColumnInfo& column, const Value& value,
                               std::vector<Value>& params) {
    const std::string name = quoteIdentifier(column.name);
    if (value.isNull()) return name + " IS NULL";
    switch (value.kind()) {
        case Value::Kind::DateTime:
            // The dataset keeps times to the millisecond; the table may hold microseconds.
            params.push_back(pgInputText(value));
            return fmt::format("date_trunc('milliseconds', {}) = ?::{}", name, column.castType);
        case Value::Kind::Time:
            params.push_back(pgInputText(value));
            return fmt::format("date_trunc('milliseconds', {}::interval) = ?::interval", name);
        case Value::Kind::Float:
            // A number the driver handed over as a double (numeric, money) is compared as that double;
            // float4 and float8 take the double's shortest text back as their own value.
            if (!value.isExactDecimal() && column.typeName != "float4" && column.typeName != "float8") {
                params.push_back(pgInputText(value));
                return fmt::format("{}::numeric::float8 = ?::float8", name);
            }
            break;
        case Value::Kind::Text:
            // Other texts are read back as the column's type: the driver writes some of them its own
            // way (uuid in capitals) but the value is the same.
            if (comparedAsText(column.typeName)) {
                params.push_back(value);
                return name + "::text = ?";
            }
            break;
        default:
            break;
    }
    params.push_back(pgInputText(value));
    return fmt::format("{} = ?::{}", name, column.castType);
}

// Where each dataset column stands among the columns a statement returned (nothing when it is not
// there); `first` skips leading returned columns that are not the table's.
std::vector<std::optional<std::size_t>> returnedPositions(const std::vector<Column>& columns,
                                                          const std::vector<Column>& returnedColumns,
                                                          std::size_t first) {
    std::vector<std::optional<std::size_t>> positions(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        for (std::size_t k = first; k < returnedColumns.size(); ++k)
            if (sameTextIgnoringCase(returnedColumns[k].name, columns[i].name)) {
                positions[i] = k;
                break;
            }
    return positions;
}

// A returned row in the dataset's column order; a column the row lacks keeps the value of `fallback`.
Row inDatasetOrder(const std::vector<std::optional<std::size_t>>& positions, const Row& returned, const Row& fallback) {
    Row result(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] && *positions[i] < returned.size())
            result[i] = returned[*positions[i]];
        else if (i < fallback.size())
            result[i] = fallback[i];
    }
    return result;
}

Row inDatasetOrder(const std::vector<Column>& columns, const std::vector<Column>& returnedColumns, const Row& returned,
                   std::size_t first, const Row& fallback) {
    return inDatasetOrder(returnedPositions(columns, returnedColumns, first), returned, fallback);
}

// Writes the rows of a single-table select back to that table: by primary key when the table has
// one, else by the row identity the dataset keeps for each row.
class PgRowWriter : public RowWriter {
public:
    PgRowWriter(std::weak_ptr<OdbcCore> core, std::string table) : core_(std::move(core)), table_(std::move(table)) {}

    Row insertRow(const std::vector<Column>& columns, const Row& row, const std::vector<bool>& assigned) override {
        std::string identity;
        return insertIdentifiedRow(columns, row, assigned, identity);
    }

    void updateRow(const std::vector<Column>& columns, const Row& before, const Row& after,
                   const std::vector<bool>& changed) override {
        std::string identity;
        updateIdentifiedRow(columns, before, after, changed, identity);
    }

    Row insertIdentifiedRow(const std::vector<Column>& columns, const Row& row, const std::vector<bool>& assigned,
                            std::string& identity) override {
        auto core = lockCore();
        core->countWrite();
        const auto& info = core->tableInfo(table_);
        const InsertOfRow insert = insertOf(info, columns, row, assigned);
        const bool identified = !hasPrimaryKey(info);
        // A dataset's immediate writes follow what is held.
        core->flushHeld();
        const std::string sql = insert.names.empty()
                                    ? fmt::format("INSERT INTO {} DEFAULT VALUES{}", info.qualifiedName, insert.tail)
                                    : insert.head + insert.rows + insert.tail;
        const std::vector<Value>& params = insert.params;
        odbc::Statement statement(core->session());
        core->run([&] {
            statement.execute(sql, params);
            return 0;
        });
        auto storedColumns = statement.resultColumns();
        auto stored = statement.fetchAll(storedColumns);
        if (stored.empty()) throw DataError(Phrase{PhraseId::InsertedRowNotBack});
        std::size_t first = 0;
        if (identified) {
            identity = stored.front().front().asText();
            first = 1;
        }
        return inDatasetOrder(columns, storedColumns, stored.front(), first, row);
    }

    // An insert goes with the session's other held writes while the session holds writes back;
    // it is sent as the same statement an immediate insert is, or joined with the inserts of the
    // same columns. Its HeldRow gets the row as the table returns it.
    std::shared_ptr<HeldRow> holdInsert(const std::vector<Column>& columns, const Row& row,
                                        const std::vector<bool>& assigned, std::vector<bool>& storedAsGiven) override {
        auto core = lockCore();
        if (!core->holding()) return nullptr;
        const auto& info = core->tableInfo(table_);
        const std::shared_ptr<HeldInsertForm> form = heldInsertForm(info, columns, assigned);
        if (form->columns.empty()) return nullptr;
        core->countWrite();
        storedAsGiven = form->storedAsGiven;
        std::vector<Value> values;
        values.reserve(form->columns.size());
        for (const auto& [field, column] : form->columns)
            values.push_back(convertForColumn(row[field], column->type));
        auto held = std::make_shared<HeldRow>();
        HeldWrite write{.form = form->insert, .values = std::move(values)};
        write.returned = [held, form, provisional = row](const std::vector<Column>& returnedColumns,
                                                         const Row* stored) {
            if (!stored) {
                held->state = HeldRow::State::Refused;
                return;
            }
            held->state = HeldRow::State::Stored;
            held->identity = form->identified && !stored->empty() ? stored->front().asText() : std::string();
            held->stored = form->inDatasetOrder(returnedColumns, *stored, provisional);
        };
        core->hold(std::move(write));
        return held;
    }

    void sendHeld() override { lockCore()->flushHeld(); }

    void updateIdentifiedRow(const std::vector<Column>& columns, const Row& before, const Row& after,
                             const std::vector<bool>& changed, std::string& identity) override {
        auto core = lockCore();
        core->countWrite();
        const auto& info = core->tableInfo(table_);
        std::string assignments;
        std::vector<Value> params;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i >= changed.size() || !changed[i]) continue;
            const auto& column = columnOf(info, columns[i].name);
            if (!assignments.empty()) assignments += ", ";
            assignments += quoteIdentifier(column.name) + " = ?::" + column.castType;
            params.push_back(pgInputText(convertForColumn(after[i], column.type)));
        }
        if (assignments.empty()) return;

        std::string condition;
        const bool identified = !hasPrimaryKey(info);
        if (identified) {
            // The identity alone may be stale: once another session has changed or deleted the row
            // and the table was vacuumed, a new row can take its place. The row must also still
            // hold every value it was located with, else nothing is updated and the record fails.
            if (identity.empty()) throw DataError(Phrase{PhraseId::RowToUpdateNotFound});
            condition = "ctid = ?::tid";
            params.push_back(Value::text(identity));
            auto stored = storedRows_.find(identity);
            const Row& located = stored != storedRows_.end() ? stored->second : before;
            for (std::size_t i = 0; i < columns.size() && i < located.size(); ++i)
                condition += " AND " + sameValueCondition(columnOf(info, columns[i].name), located[i], params);
        } else {
            for (const auto& column : info.columns) {
                if (!column.primaryKey) continue;
                auto index = indexOf(columns, column.name);
                if (!index) throw DataError(fmt::format("the key column {} is not in the dataset", column.name));
                if (!condition.empty()) condition += " AND ";
                condition += quoteIdentifier(column.name) + " = ?::" + column.castType;
                params.push_back(pgInputText(convertForColumn(before[*index], column.type)));
            }
        }
        core->flushHeld();
        odbc::Statement statement(core->session());
        if (!identified) {
            std::string sql = fmt::format("UPDATE {} SET {} WHERE {}", info.qualifiedName, assignments, condition);
            std::int64_t updated = core->run([&] {
                statement.execute(sql, params);
                return statement.rowCount();
            });
            if (updated == 0) throw DataError(Phrase{PhraseId::RowToUpdateNotFound});
            return;
        }
        // An updated row has a new identity, which the dataset keeps for its next update, and the
        // values as the table stored them (a numeric rounds, a text may be normalised), which that
        // update compares with.
        std::string sql = fmt::format("UPDATE {} SET {} WHERE {} RETURNING ctid::text AS {}, *", info.qualifiedName,
                                      assignments, condition, kIdentityColumn);
        std::int64_t updated = core->run([&] {
            statement.execute(sql, params);
            return statement.rowCount();
        });
        std::vector<Column> returnedColumns;
        std::vector<Row> rows;
        if (updated > 0 && statement.hasResult()) {
            returnedColumns = statement.resultColumns();
            rows = statement.fetchAll(returnedColumns);
        }
        if (rows.empty()) throw DataError(Phrase{PhraseId::RowToUpdateNotFound});
        storedRows_.erase(identity);
        identity = rows.front().front().asText();
        storedRows_[identity] = inDatasetOrder(columns, returnedColumns, rows.front(), 1, after);
    }

private:
    // The single-row insert of a dataset's new row: "INSERT INTO t (a, b) VALUES " + "(?::x, ?::y)"
    // + " RETURNING ...", with the assigned fields as input texts of their columns.
    struct InsertOfRow {
        std::vector<const OdbcCore::TableInfo::ColumnInfo*> columns;  // the assigned ones
        std::string names;
        std::string head;
        std::string rows;
        std::string tail;
        std::vector<Value> params;
    };
    InsertOfRow insertOf(const OdbcCore::TableInfo& info, const std::vector<Column>& columns, const Row& row,
                         const std::vector<bool>& assigned) const {
        InsertOfRow insert;
        std::string markers;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i >= assigned.size() || !assigned[i]) continue;
            const auto* column = &columnOf(info, columns[i].name);
            if (!insert.names.empty()) {
                insert.names += ", ";
                markers += ", ";
            }
            insert.columns.push_back(column);
            insert.names += quoteIdentifier(column->name);
            markers += "?::" + column->castType;
            insert.params.push_back(pgInputText(convertForColumn(row[i], column->type)));
        }
        insert.head = fmt::format("INSERT INTO {} ({}) VALUES ", info.qualifiedName, insert.names);
        insert.rows = "(" + markers + ")";
        insert.tail = " RETURNING " +
                      (hasPrimaryKey(info) ? std::string("*") : fmt::format("ctid::text AS {}, *", kIdentityColumn));
        return insert;
    }

    // What every held insert of the same assigned fields shares: its insert form (each marker cast
    // to its column's type, every column an array of that type), and the way a returned row goes
    // back into the dataset's column order.
    struct HeldInsertForm {
        std::vector<std::pair<std::size_t, const OdbcCore::TableInfo::ColumnInfo*>> columns;  // assigned
        std::shared_ptr<const InsertForm> insert;
        std::vector<bool> storedAsGiven;
        bool identified = false;
        std::vector<Column> datasetColumns;
        // Where each dataset column stands among the returned ones, for the returned columns last seen.
        std::vector<std::string> returnedNames;
        std::vector<std::optional<std::size_t>> returnedAt;

        Row inDatasetOrder(const std::vector<Column>& returned, const Row& stored, const Row& fallback) {
            bool same = returnedNames.size() == returned.size();
            for (std::size_t k = 0; same && k < returned.size(); ++k)
                same = returnedNames[k] == returned[k].name;
            if (!same) {
                returnedNames.clear();
                for (const Column& column : returned)
                    returnedNames.push_back(column.name);
                returnedAt = returnedPositions(datasetColumns, returned, identified ? 1 : 0);
            }
            return data::inDatasetOrder(returnedAt, stored, fallback);
        }
    };

    std::shared_ptr<HeldInsertForm> heldInsertForm(const OdbcCore::TableInfo& info, const std::vector<Column>& columns,
                                                   const std::vector<bool>& assigned) {
        std::string key;
        for (std::size_t i = 0; i < columns.size(); ++i)
            key += i < assigned.size() && assigned[i] ? '1' : '0';
        auto& form = heldForms_[key];
        if (form && form->datasetColumns.size() == columns.size()) {
            bool same = true;
            for (std::size_t i = 0; same && i < columns.size(); ++i)
                same = form->datasetColumns[i].name == columns[i].name;
            if (same) return form;
        }
        auto made = std::make_shared<HeldInsertForm>();
        made->datasetColumns = columns;
        made->identified = !hasPrimaryKey(info);
        const InsertOfRow insert = insertOf(info, columns, Row(columns.size()), assigned);
        std::size_t next = 0;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (i < assigned.size() && assigned[i]) made->columns.emplace_back(i, insert.columns[next++]);
        auto insertForm = std::make_shared<InsertForm>();
        insertForm->table = info.qualifiedName;
        insertForm->returning = insert.tail;
        for (const auto* column : insert.columns) {
            insertForm->columns.push_back(quoteIdentifier(column->name));
            insertForm->casts.push_back(column->castType);
            const bool integer = column->typeName == "int2" || column->typeName == "int4" || column->typeName == "int8";
            insertForm->arrays.push_back({column->castType, integer ? InsertForm::ArrayColumn::Takes::Integers
                                                                    : InsertForm::ArrayColumn::Takes::Texts});
        }
        made->insert = std::move(insertForm);
        made->storedAsGiven.assign(columns.size(), false);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto* column = info.column(columns[i].name);
            const std::string type = column ? column->typeName : std::string();
            // Whole numbers and texts without padding are stored exactly as sent.
            made->storedAsGiven[i] =
                type == "int2" || type == "int4" || type == "int8" || type == "varchar" || type == "text";
        }
        form = std::move(made);
        return form;
    }

    // The session for one write; the dataset never keeps its connection open.
    std::shared_ptr<OdbcCore> lockCore() const {
        auto core = core_.lock();
        if (!core) throw DataError("the connection of this dataset is closed");
        return core;
    }

    static std::optional<std::size_t> indexOf(const std::vector<Column>& columns, std::string_view name) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (sameTextIgnoringCase(columns[i].name, name)) return i;
        return std::nullopt;
    }

    const OdbcCore::TableInfo::ColumnInfo& columnOf(const OdbcCore::TableInfo& info, std::string_view name) const {
        const auto* column = info.column(name);
        if (!column) throw DataError(fmt::format("table {} has no column {}", table_, name));
        return *column;
    }

    std::weak_ptr<OdbcCore> core_;
    std::string table_;
    // Rows this writer updated, by their new identity, as the table stored them.
    std::map<std::string, Row> storedRows_;
    // The form of its held inserts, by the fields they assign.
    std::map<std::string, std::shared_ptr<HeldInsertForm>> heldForms_;
};

}  // namespace

std::shared_ptr<RowWriter> makePgRowWriter(std::weak_ptr<OdbcCore> core, std::string table) {
    return std::make_shared<PgRowWriter>(std::move(core), std::move(table));
}

}  // namespace kaven::data
