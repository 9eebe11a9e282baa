// PostgreSQL's catalogue as the session reads it: a table's quoted name, its columns with their
// types and primary key, and the form of an insert of some of its columns.
#include <fmt/format.h>

#include <map>

#include "odbc/odbc_session.h"

namespace kaven::data {

namespace {

// PostgreSQL's name of a column type, as the catalogue gives it, to the type a field converts to.
FieldType fieldTypeOfPgType(std::string_view typeName) {
    // The transparent comparison std::less<> lets find() take the string_view without building a
    // std::string.
    static const std::map<std::string, FieldType, std::less<>> kTypes = {
        {"int2", FieldType::Integer}, {"int4", FieldType::Integer},       {"int8", FieldType::Integer},
        {"oid", FieldType::Integer},  {"numeric", FieldType::Float},      {"float4", FieldType::Float},
        {"float8", FieldType::Float}, {"money", FieldType::Text},         {"bool", FieldType::Boolean},
        {"date", FieldType::Date},    {"timestamp", FieldType::DateTime}, {"timestamptz", FieldType::DateTime},
        {"time", FieldType::Time},    {"timetz", FieldType::Time},        {"bytea", FieldType::Binary},
    };
    auto found = kTypes.find(typeName);
    // A type not listed, such as uuid or varchar, is handled as text.
    return found == kTypes.end() ? FieldType::Text : found->second;
}

}  // namespace

// Results are cached under the name exactly as given, so "users" and "public.users" are two
// entries. A failed lookup throws before the emplace and is asked again next time. Map nodes do
// not move, so the returned reference survives later insertions.
const OdbcCore::TableInfo& OdbcCore::tableInfo(const std::string& table) {
    auto cached = tables_.find(table);
    if (cached != tables_.end()) return cached->second;
    finishSendingAhead();
    TableInfo info;
    odbc::Statement statement(session());
    run([&] {
        statement.execute(
            "SELECT format('%I.%I', n.nspname, c.relname) FROM pg_catalog.pg_class c "
            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass(?)",
            {Value::text(table)});
        // run() stores what the work returns, so the lambda must return some value.
        return 0;
    });
    auto names = statement.fetchAll({{"name", FieldType::Text}});
    if (names.empty()) throw DataError(fmt::format("table {} was not found", table));
    info.qualifiedName = names.front().front().rawText();
    run([&] {
        // attnum > 0 leaves out system columns such as ctid, and dropped columns keep a catalogue
        // row that must be skipped. Each column of a composite primary key is flagged, since
        // attnum is compared with every entry of indkey.
        statement.execute(
            "SELECT a.attname::text, format('%I.%I', tn.nspname, t.typname), t.typname::text, "
            "CASE WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = a.attrelid "
            "AND i.indisprimary AND a.attnum = ANY (i.indkey)) THEN 1 ELSE 0 END "
            "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
            "JOIN pg_catalog.pg_namespace tn ON tn.oid = t.typnamespace "
            "WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
            {Value::text(table)});
        return 0;
    });
    auto rows = statement.fetchAll({{"attname", FieldType::Text},
                                    {"casttype", FieldType::Text},
                                    {"typname", FieldType::Text},
                                    {"pk", FieldType::Integer}});
    // The raw type name is kept beside the field type because the latter is coarser: int4 and oid
    // are both Integer, yet formOf allows arrays for int4 only.
    for (const auto& row : rows)
        info.columns.push_back({row[0].rawText(), row[1].rawText(), fieldTypeOfPgType(row[2].rawText()),
                                row[3].rawInteger() != 0, row[2].rawText()});
    return tables_.emplace(table, std::move(info)).first->second;
}

std::shared_ptr<const InsertForm> OdbcCore::formOf(const std::string& table, const std::vector<std::string>& columns) {
    std::string key = table;
    // The zero byte keeps different column lists apart: for table t, columns "ab", "c" and "a",
    // "bc" would otherwise both give "tabc".
    for (const std::string& column : columns)
        key.append(1, '\0').append(column);
    auto known = forms_.find(key);
    if (known != forms_.end()) return known->second;
    const TableInfo* info = nullptr;
    try {
        info = &tableInfo(table);
    } catch (const CommitError&) {
        // This handler must stand before the one for DataError: a CommitError means that the
        // chunk's earlier writes are gone, which the caller has to learn.
        throw;
    } catch (const DataError&) {
        // Nothing is cached for a failure, so the next call looks the table up again.
        return nullptr;
    }
    auto form = std::make_shared<InsertForm>();
    form->table = info->qualifiedName;
    bool arrays = true;
    for (const std::string& name : columns) {
        const TableInfo::ColumnInfo* column = info->column(name);
        if (!column) return nullptr;
        form->columns.push_back(quoteIdentifier(column->name));
        const std::string& type = column->typeName;
        if (type == "int2" || type == "int4" || type == "int8")
            form->arrays.push_back({column->castType, InsertForm::ArrayColumn::Takes::Integers});
        else if (type == "text" || type == "varchar" || type == "bpchar" || type == "date" || type == "timestamp" ||
                 type == "timestamptz" || type == "time")
            form->arrays.push_back({column->castType, InsertForm::ArrayColumn::Takes::Texts});
        else
            arrays = false;
    }
    // Arrays are all or nothing: with int4 and numeric columns the first adds an entry, the second
    // clears the flag, and the list ends empty.
    if (!arrays) form->arrays.clear();
    return forms_.emplace(std::move(key), std::move(form)).first->second;
}

}  // namespace kaven::data
