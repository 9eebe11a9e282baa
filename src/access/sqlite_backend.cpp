// SQLite backend: statements on the in-memory copy of an Access file, read with the reading rules
// of the Access provider (Yes/No as booleans, Date/Time serials as date-times).
#include "access/sqlite_backend.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversions.h"
#include "core/decimal_text.h"
#include "core/errors.h"

namespace kaven::data {
namespace {

// Runs SQL on an owned SQLite connection and turns the stored cells into typed values. A select
// prepares the text, binds the parameters, notes what each result column was declared as, and then
// steps through the rows. Each cell is first read by its storage class and then reinterpreted by
// the column's declared type, because SQLite itself has no boolean or date storage. Statements
// live only inside one call, so they are finalised before the connection that the backend holds
// can close.
class PreparedStatement {
public:
    PreparedStatement(sqlite3* db, const std::string& sql) : db_(db) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            throw DataError(std::string("statement failed: ") + sqlite3_errmsg(db));
        }
        // Empty text or a lone comment prepares with SQLITE_OK but yields no handle, so it needs a
        // check of its own.
        if (!raw) throw DataError("statement failed: the text holds no statement");
        statement_.reset(raw);
    }

    sqlite3_stmt* get() const { return statement_.get(); }

    // Must run before the first step. The number of values has to match exactly, because SQLite
    // would read an unbound parameter as NULL without reporting an error.
    void bind(const std::vector<Value>& params) {
        int expected = sqlite3_bind_parameter_count(get());
        if (expected != static_cast<int>(params.size()))
            throw DataError("statement expects " + std::to_string(expected) + " parameters, got " +
                            std::to_string(params.size()));
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Value& value = params[i];
            // SQLite numbers parameters from 1, so params[0] goes to index 1.
            int index = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            switch (value.kind()) {
                case Value::Kind::Null:
                    rc = sqlite3_bind_null(get(), index);
                    break;
                case Value::Kind::Text:
                    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not
                    // depend on how long the value's buffer lives.
                    rc = sqlite3_bind_text64(get(), index, value.rawText().data(), value.rawText().size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8);
                    break;
                case Value::Kind::Binary:
                    rc = sqlite3_bind_blob64(get(), index, value.rawText().data(), value.rawText().size(),
                                             SQLITE_TRANSIENT);
                    break;
                case Value::Kind::Integer:
                    rc = sqlite3_bind_int64(get(), index, value.rawInteger());
                    break;
                case Value::Kind::Float:
                    rc = sqlite3_bind_double(get(), index, value.rawFloat());
                    break;
                case Value::Kind::Boolean:
                    rc = sqlite3_bind_int(get(), index, value.rawBoolean() ? 1 : 0);
                    break;
                case Value::Kind::DateTime:
                case Value::Kind::Date:
                case Value::Kind::Time:
                    // Date/Time columns of the copy hold the day serial.
                    rc = sqlite3_bind_double(get(), index, value.rawDateTime().toSerial());
                    break;
            }
            if (rc != SQLITE_OK) throw DataError(std::string("cannot bind a parameter: ") + sqlite3_errmsg(db_));
        }
    }

    // Steps once; true while a row is there.
    bool step() {
        // Any result other than a row or the normal end becomes a DataError, so a false return
        // means the statement ran to completion.
        int rc = sqlite3_step(get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw DataError(std::string("statement failed: ") + sqlite3_errmsg(db_));
    }

private:
    // Finalises the statement when the object goes out of scope, also when bind or step throws.
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    // Borrowed, and used only to fetch error texts; the connection must outlive this object.
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// Currency and Decimal columns of an Access copy: exact digits kept as text.
constexpr std::string_view kDecimalTextType = "DECIMAL TEXT";

std::string upperDeclared(const char* declared) {
    // A null declaration becomes an empty string, since std::string cannot be built from a null
    // pointer.
    std::string type(declared ? declared : "");
    // The character is taken as unsigned because toupper is undefined for negative values other
    // than EOF.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
    return type;
}

// Matches the upper-cased declaration, so case does not matter. No result means the declaration
// says nothing, and select then goes by the values. For example, "bigint" contains INT and gives
// Integer, while "VARCHAR(50)" matches nothing and falls through to Text.
std::optional<FieldType> fieldTypeOfDeclared(const char* declared) {
    if (!declared) return std::nullopt;
    const std::string type = upperDeclared(declared);
    // Reported as a Float column, although select keeps its cells as exact decimals where it can.
    if (type == kDecimalTextType) return FieldType::Float;
    if (type == "BOOLEAN" || type == "BOOL" || type == "BIT") return FieldType::Boolean;
    if (type == "DATETIME" || type == "DATE" || type == "TIMESTAMP") return FieldType::DateTime;
    if (type.find("INT") != std::string::npos) return FieldType::Integer;
    if (type == "REAL" || type == "DOUBLE" || type == "FLOAT" || type == "NUMERIC" || type == "CURRENCY")
        return FieldType::Float;
    if (type == "BLOB") return FieldType::Binary;
    if (type.empty()) return std::nullopt;
    return FieldType::Text;
}

FieldType fieldTypeOfStorage(int storage) {
    switch (storage) {
        case SQLITE_INTEGER:
            return FieldType::Integer;
        case SQLITE_FLOAT:
            return FieldType::Float;
        case SQLITE_BLOB:
            return FieldType::Binary;
        default:
            return FieldType::Text;
    }
}

// Reads a cell by the storage class it really has, so SQLite performs no conversion. Text and blob
// bytes are copied, because SQLite's pointers become invalid at the next step.
Value storedValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return Value::integer(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT:
            return Value::real(sqlite3_column_double(statement, column));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            // The length comes from SQLite, not from a terminator, so text holding a zero byte is
            // kept whole.
            return Value::text(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        }
        case SQLITE_BLOB: {
            // SQLite returns a null pointer for a zero-length blob, hence the empty string in its
            // place below.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            return Value::binary(
                std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        }
        default:
            return Value();
    }
}

// A stored value of a DECIMAL TEXT column (the column's TEXT affinity stores every number written
// into it as text): its exact digits, or the number an exponent form holds.
Value asExactDecimal(Value stored) {
    // NULL and any other value that is not text passes through as it is; so does text that neither
    // of the next two conversions accepts.
    if (stored.kind() != Value::Kind::Text) return stored;
    if (auto digits = canonicalDecimalText(stored.rawText())) return Value::decimal(std::move(*digits));
    if (auto number = decimalNumber(stored.rawText())) return Value::real(*number);
    return stored;
}

// A stored value read as its column's declared type.
Value asColumnType(Value stored, FieldType type) {
    bool numeric = stored.kind() == Value::Kind::Integer || stored.kind() == Value::Kind::Float;
    // Only numbers are reinterpreted; NULL, text and blobs keep their stored form whatever the
    // column declares.
    if (!numeric) return stored;
    double number =
        stored.kind() == Value::Kind::Integer ? static_cast<double>(stored.rawInteger()) : stored.rawFloat();
    switch (type) {
        case FieldType::Boolean:
            // Any non-zero number is true, so -1 and 1 read alike.
            return Value::boolean(number != 0.0);
        case FieldType::DateTime:
        case FieldType::Date:
        case FieldType::Time:
            return Value::dateTime(DateTime::fromSerial(number));
        case FieldType::Float:
            // A column with NUMERIC affinity stores 3.0 as the integer 3; this makes it a real
            // again.
            return Value::real(number);
        default:
            // Returns the stored value, not the double, so a 64-bit integer keeps digits that a
            // double would round away.
            return stored;
    }
}

// asColumnType for column `column` of a result row; a value that cannot be read as its declared
// type names the table and column it comes from.
Value asDeclaredType(sqlite3_stmt* statement, int column, Value stored, FieldType type) {
    try {
        return asColumnType(std::move(stored), type);
    } catch (const DataError& error) {
        const char* table = sqlite3_column_table_name(statement, column);
        const char* origin = sqlite3_column_origin_name(statement, column);
        // The origin is the column's real name even if the query renames it with AS; an expression
        // has no origin and is named by its result column.
        const char* name = origin ? origin : sqlite3_column_name(statement, column);
        const std::string where =
            table ? "table " + std::string(table) + ", column " + name : "column " + std::string(name);
        throw DataError(where + ": " + error.what());
    }
}

class SqliteBackend : public Backend {
public:
    // Refusing an empty database here lets the other methods use the handle without checking it.
    explicit SqliteBackend(SqliteDb db) : db_(std::move(db)) {
        if (!db_) throw ConnectionError("no database to read");
    }

    ResultSet select(const std::string& sql, const std::vector<Value>& params) override {
        PreparedStatement statement(db_.handle(), sql);
        statement.bind(params);
        int count = sqlite3_column_count(statement.get());
        ResultSet result;
        std::vector<std::optional<FieldType>> declared;
        std::vector<bool> exactDecimal;
        for (int i = 0; i < count; ++i) {
            // Text is a placeholder; the final type is set after all rows are read.
            result.columns.push_back({sqlite3_column_name(statement.get(), i), FieldType::Text});
            const char* declaredType = sqlite3_column_decltype(statement.get(), i);
            declared.push_back(fieldTypeOfDeclared(declaredType));
            exactDecimal.push_back(declaredType && upperDeclared(declaredType) == kDecimalTextType);
        }
        std::vector<std::optional<FieldType>> firstStorage(static_cast<std::size_t>(count));
        while (statement.step()) {
            Row row;
            row.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                auto column = static_cast<std::size_t>(i);
                // Only the first non-NULL cell counts: a column holding NULL, 5, 'a' is noted as
                // Integer.
                if (!firstStorage[column] && sqlite3_column_type(statement.get(), i) != SQLITE_NULL)
                    firstStorage[column] = fieldTypeOfStorage(sqlite3_column_type(statement.get(), i));
                Value stored = storedValue(statement.get(), i);
                // Tested first because these columns also have a declared type, Float, and that
                // path would leave their digits as plain text.
                if (exactDecimal[column])
                    row.push_back(asExactDecimal(std::move(stored)));
                else if (declared[column])
                    row.push_back(asDeclaredType(statement.get(), i, std::move(stored), *declared[column]));
                else
                    row.push_back(std::move(stored));
            }
            result.rows.push_back(std::move(row));
        }
        // The declared type wins, then the first value's type. An undeclared column with no rows
        // or only NULLs ends as Text.
        for (std::size_t i = 0; i < result.columns.size(); ++i)
            result.columns[i].type = declared[i] ? *declared[i] : firstStorage[i].value_or(FieldType::Text);
        return result;
    }

    std::int64_t execute(const std::string& sql, const std::vector<Value>& params) override {
        PreparedStatement statement(db_.handle(), sql);
        statement.bind(params);
        // Steps to the end and drops any rows, so the statement completes before its change count
        // is read.
        while (statement.step()) {
        }
        return sqlite3_changes64(db_.handle());
    }

    // Calling this again for the same table and column does nothing, as the index name is built
    // from both.
    void indexForReading(const std::string& table, const std::string& column) override {
        // The index takes the column's own collation, so an equality join under it can use it.
        const std::string sql = "CREATE INDEX IF NOT EXISTS " + quotedName("kaven read " + table + "." + column) +
                                " ON " + quotedName(table) + " ( " + quotedName(column) + " )";
        // The result is ignored because an index affects only speed: without it the same
        // statements still run.
        sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    }

private:
    // Doubles each quote inside the name so it cannot end the identifier early: a"b becomes
    // "a""b".
    static std::string quotedName(const std::string& name) {
        std::string quoted = "\"";
        for (const char c : name) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        return quoted + '"';
    }

    SqliteDb db_;
};

}  // namespace

// Takes over the connection, and throws ConnectionError if `db` is empty.
std::unique_ptr<Backend> makeSqliteBackend(SqliteDb db) { return std::make_unique<SqliteBackend>(std::move(db)); }

}  // namespace kaven::data
