// ODBC backend: selects fetched whole into memory, write-back of single-table selects to
// PostgreSQL with the real column types from its catalogue, and the chunked transactions of the
// destination session.
#include "data/odbc_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "data/connection.h"
#include "data/conversions.h"
#include "data/errors.h"
#include "data/held_writes.h"
#include "data/odbc.h"

namespace kaven::data {
namespace {

using Clock = std::chrono::steady_clock;

// PostgreSQL's name of a column type, as the catalogue gives it, to the type a field converts to.
FieldType fieldTypeOfPgType(std::string_view typeName) {
    static const std::map<std::string, FieldType, std::less<>> kTypes = {
        {"int2", FieldType::Integer}, {"int4", FieldType::Integer},       {"int8", FieldType::Integer},
        {"oid", FieldType::Integer},  {"numeric", FieldType::Float},      {"float4", FieldType::Float},
        {"float8", FieldType::Float}, {"money", FieldType::Text},         {"bool", FieldType::Boolean},
        {"date", FieldType::Date},    {"timestamp", FieldType::DateTime}, {"timestamptz", FieldType::DateTime},
        {"time", FieldType::Time},    {"timetz", FieldType::Time},        {"bytea", FieldType::Binary},
    };
    auto found = kTypes.find(typeName);
    return found == kTypes.end() ? FieldType::Text : found->second;
}

// What stops from the server's side the statement a destination session runs: a second session
// of the same login asks PostgreSQL to cancel the first one's backend. The server acts on it only
// while a statement runs, and the driver's own state is left alone (its SQLCancel can throw away
// the result of a statement that was just stored). Empty when the server cannot say the session's
// backend.
template <typename Login>
CancelToken::ServerCancel serverSideCancel(const Login& login, int loginTimeoutSeconds, odbc::Session& session) {
    std::int64_t backend = 0;
    try {
        odbc::Statement query(session);
        query.execute("SELECT pg_backend_pid()", {});
        auto rows = query.fetchAll({{"pid", FieldType::Integer}});
        if (rows.empty() || rows.front().empty()) return {};
        backend = rows.front().front().rawInteger();
    } catch (const DataError&) {
        return {};
    }
    return [login, loginTimeoutSeconds, backend](const std::function<bool()>& stillRunning) {
        odbc::Session control(login, loginTimeoutSeconds);
        odbc::Statement cancel(control);
        if (stillRunning()) cancel.execute("SELECT pg_cancel_backend(?)", {Value::integer(backend)});
    };
}

// The ODBC session with its write policy; shared by the backend and the writers of its datasets.
class OdbcCore {
public:
    template <typename Login>
    OdbcCore(const Login& login, int loginTimeoutSeconds, bool writable, bool dryRun)
        : session_(login, loginTimeoutSeconds), writable_(writable), dryRun_(dryRun) {
        if (writable_) {
            serverCancel_ = serverSideCancel(login, loginTimeoutSeconds, session_);
            session_.setAutocommit(false);
        }
    }

    // Puts the session under `token`: its interrupt reaches this session's running statement only.
    void setCancelToken(std::shared_ptr<CancelToken> token) {
        token_ = token;
        cancelsSeen_ = token ? token->cancels() : 0;
        session().setCancelRegistration(token ? std::make_unique<CancelToken::Session>(std::move(token), serverCancel_)
                                              : nullptr);
    }

    ~OdbcCore() {
        try {
            if (ahead_.valid()) ahead_.wait();
            if (writable_) session_.rollback();
        } catch (...) {
        }
    }

    // The session, once the writes sent ahead are back: the one way to it on the converter's
    // thread, so that no statement runs beside the sending thread's.
    odbc::Session& session() {
        finishSendingAhead();
        return session_;
    }
    bool writable() const { return writable_; }

    // Runs one statement; on the destination it joins the open chunk, which is committed only
    // when the caller says a record has ended (commitIfDue), so that a commit never falls between
    // the writes of one record. The failing statement of a chunk is undone alone (the driver's
    // statement-level rollback), so the chunk's other writes stay. A failed commit of the chunk is
    // a CommitError, not the failure of the statement that happened to close the chunk. A
    // statement whose outcome cannot be known rolls the chunk back: it is lost as a whole, never
    // half stored and half sent again.
    template <typename Work>
    auto run(Work&& work) {
        finishSendingAhead();
        // Once the server has gone, every further statement fails at once with the first error,
        // instead of each one finding that out from the driver.
        if (!lostConnection_.empty()) throwLost();
        shortenLockWaitAfterCancel();
        if (writable_ && statements_ == 0) chunkStart_ = Clock::now();
        auto result = [&] {
            try {
                return work();
            } catch (const DataError& error) {
                countFailedStatement();
                throwLostOrBroken(error);
                throw;
            } catch (...) {
                countFailedStatement();
                throw;
            }
        }();
        statementDone();
        return result;
    }

    // Once the run was cancelled, the destination waits for a lock only as long as the token says,
    // whatever it still has to send.
    void shortenLockWaitAfterCancel() {
        if (!token_ || !writable_ || !token_->cancelled() || token_->cancels() == cancelsSeen_) return;
        cancelsSeen_ = token_->cancels();
        const int milliseconds = token_->lockWaitAfterCancel();
        if (milliseconds <= 0) return;
        try {
            odbc::Statement statement(session());
            statement.execute(fmt::format("SET lock_timeout = {}", milliseconds), {});
        } catch (const DataError&) {
            // the statement that follows meets the same trouble and reports it
        }
    }

    // A connection that is gone, or a chunk that cannot be trusted any more, ends the chunk: the
    // first as ConnectionLost for every statement that follows, the second rolled back at once.
    void throwLostOrBroken(const DataError& error) {
        if (error.kind() == ErrorKind::Lost) {
            lostConnection_ = std::string("the connection to the server is lost: ") + error.what();
            throwLost();
        }
        if (error.kind() != ErrorKind::Broken || !writable_) return;
        try {
            session().rollback();
        } catch (const DataError&) {
            // the server rolls back what it cannot finish anyway
        }
        statements_ = 0;
        throw CommitError(fmt::format("the writes since the last commit are rolled back: {}", error.what()),
                          ErrorKind::Broken, error.sqlState());
    }

    void commitPending() {
        if (!writable_) return;
        flushHeld();
        if (dryRun_) return;
        try {
            session().commit();
        } catch (const DataError& error) {
            statements_ = 0;
            if (error.kind() == ErrorKind::Lost)
                lostConnection_ = std::string("the connection to the server is lost: ") + error.what();
            throw CommitError(fmt::format("the writes since the last commit are lost: {}", error.what()), error.kind(),
                              error.sqlState());
        }
        statements_ = 0;  // only once the chunk is really stored
        ++committedChunks_;
    }

    std::uint64_t committedChunks() const { return committedChunks_; }

    void rollbackPending() {
        if (!writable_) return;
        try {
            finishSendingAhead();
        } catch (...) {
            // the writes go with the chunk anyway
        }
        failHeld("the writes were rolled back before they were sent", ErrorKind::Other);
        statements_ = 0;
        session().rollback();
    }

    struct TableInfo {
        std::string qualifiedName;  // quoted, schema-qualified
        struct ColumnInfo {
            std::string name;
            std::string castType;  // quoted, schema-qualified type name
            FieldType type;
            bool primaryKey;
            std::string typeName;  // the catalogue's name of the column type: "int4", "timestamp"
        };
        std::vector<ColumnInfo> columns;
        const ColumnInfo* column(std::string_view name) const {
            for (const auto& c : columns)
                if (sameTextIgnoringCase(c.name, name)) return &c;
            return nullptr;
        }
    };

    // The table's columns with their real types and primary key, read from the catalogue once.
    const TableInfo& tableInfo(const std::string& table) {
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
            return 0;
        });
        auto names = statement.fetchAll({{"name", FieldType::Text}});
        if (names.empty()) throw DataError(fmt::format("table {} was not found", table));
        info.qualifiedName = names.front().front().rawText();
        run([&] {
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
        for (const auto& row : rows)
            info.columns.push_back({row[0].rawText(), row[1].rawText(), fieldTypeOfPgType(row[2].rawText()),
                                    row[3].rawInteger() != 0, row[2].rawText()});
        return tables_.emplace(table, std::move(info)).first->second;
    }

    // Held-back writes: kept while batching is on and a write owner is set (never while they are
    // being sent).
    void setBatched(bool batched) { batched_ = batched; }
    void setOwner(std::shared_ptr<WriteOwner> owner) { owner_ = std::move(owner); }
    const std::shared_ptr<WriteOwner>& owner() const { return owner_; }
    bool holding() const { return writable_ && batched_ && owner_ && !flushing_; }
    void countWrite() { ++writesRequested_; }
    std::uint64_t writesRequested() const { return writesRequested_; }

    void hold(HeldWrite write) {
        if (statements_ == 0 && held_.empty() && !ahead_.valid()) chunkStart_ = Clock::now();
        write.owner = owner_;
        held_.add(std::move(write));
        if (held_.size() >= HeldWrites::kHeldLimit) sendHeldAhead();
    }

    // Sends what is held. A statement that was interrupted (a cancel, a lock or statement
    // timeout) refuses no rows: every write still held fails with that error, once, and none is
    // sent again. A chunk that is lost takes every write still held with it.
    void flushHeld() {
        finishSendingAhead();
        if (held_.empty() || flushing_) return;
        flushing_ = true;
        try {
            held_.flush([&](const std::string& sql, const std::vector<Value>& params, ResultSet* returned,
                            std::size_t rowsReadBack) {
                return run([&] { return sendHeldStatement(session(), sql, params, returned, rowsReadBack); });
            });
        } catch (const CommitError&) {
            flushing_ = false;
            held_.clear();
            throw;
        } catch (const DataError& error) {
            flushing_ = false;
            if (error.kind() != ErrorKind::Interrupted) throw;
            if (!failHeld(error.what(), error.kind())) throw;
            return;
        } catch (...) {
            flushing_ = false;
            throw;
        }
        flushing_ = false;
    }

    // Commits the open chunk when it is old or long enough; called between records only.
    void commitIfDue() {
        if (!writable_ || dryRun_) return;
        if (statements_ == 0 && held_.empty() && !ahead_.valid()) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - chunkStart_).count();
        if (seconds >= policy_.maxSeconds || statements_ >= policy_.maxStatements) commitPending();
    }

    // Every held write fails with `errorText` (each owner once) and is dropped. False when a held
    // write has no owner to tell.
    bool failHeld(const std::string& errorText, ErrorKind kind) {
        bool allOwned = true;
        held_.failAll(errorText, kind, allOwned);
        return allOwned;
    }

    // How rows for `columns` of `table` are inserted: the table's and the columns' names as the
    // catalogue has them, each value bound as it is, and arrays when every column is of a type whose
    // input reads a converter's texts (whole numbers, texts, dates and times). Nothing when the
    // table or a column is unknown (its own statement then meets the trouble).
    std::shared_ptr<const InsertForm> formOf(const std::string& table, const std::vector<std::string>& columns) {
        std::string key = table;
        for (const std::string& column : columns)
            key.append(1, '\0').append(column);
        auto known = forms_.find(key);
        if (known != forms_.end()) return known->second;
        const TableInfo* info = nullptr;
        try {
            info = &tableInfo(table);
        } catch (const CommitError&) {
            throw;
        } catch (const DataError&) {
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
        if (!arrays) form->arrays.clear();
        return forms_.emplace(std::move(key), std::move(form)).first->second;
    }

private:
    // Enough is held: its joined inserts go to the server from another thread while the converter
    // goes on and new writes are held. Whatever needs the owners' side (a write alone, a refused
    // batch sent again write by write) waits for the next flush on this thread, and every other
    // use of the session first waits for the writes sent ahead. Nothing is committed here: a
    // commit waits for the end of a record.
    void sendHeldAhead() {
        if (finishSendingAhead()) {
            flushHeld();  // something was given back: it goes first, one by one where it must
            return;
        }
        if (held_.size() < HeldWrites::kHeldLimit) return;
        if (!lostConnection_.empty()) throwLost();
        HeldWrites::Ahead ahead = held_.takeForSendingAhead();
        if (statements_ == 0) chunkStart_ = Clock::now();
        auto sending = std::make_shared<HeldWrites::Ahead>(std::move(ahead));
        try {
            // The sending thread has the session to itself until it is waited for.
            ahead_ = std::async(std::launch::async, [sending, &session = session()]() mutable {
                HeldWrites::sendAhead(*sending, [&session](const std::string& sql, const std::vector<Value>& params,
                                                           ResultSet* returned, std::size_t rowsReadBack) {
                    return sendHeldStatement(session, sql, params, returned, rowsReadBack);
                });
                return std::move(*sending);
            });
        } catch (const std::system_error&) {
            // No thread to send them on: they are held again and sent here, in order.
            held_.giveBack(std::move(*sending));
            flushHeld();
        }
    }

    // The savepoint a joined insert whose rows are read back runs under, so that one that stores
    // fewer rows than it was given (a trigger may drop a row) can be undone and its writes sent
    // again in smaller groups.
    static constexpr const char* kJoinedSavepoint = "kaven_joined";

    // Runs one statement of held writes; the rows it returns go to `returned` when asked for. A
    // joined insert that must read back `rowsReadBack` rows (0: no check) and stores or returns
    // another number of rows is undone and refused as a whole.
    static std::int64_t sendHeldStatement(odbc::Session& session, const std::string& sql,
                                          const std::vector<Value>& params, ResultSet* returned,
                                          std::size_t rowsReadBack) {
        const auto control = [&session](const char* command) {
            odbc::Statement statement(session);
            statement.execute(fmt::format("{} {}", command, kJoinedSavepoint), {});
        };
        odbc::Statement statement(session);
        const auto send = [&] {
            statement.execute(sql, params);
            const std::int64_t count = statement.rowCount();
            if (returned && statement.hasResult()) {
                returned->columns = statement.resultColumns();
                returned->rows = statement.fetchAll(returned->columns);
            }
            return count;
        };
        // Without a read-back a row the table drops is no refusal alone either: only inserts whose
        // rows are read back need the check.
        if (rowsReadBack == 0 || !returned) return send();
        // The driver takes the first statement of a transaction for one with nothing before it to
        // keep: it sets no savepoint of its own for it and, when it fails, rolls the whole
        // transaction back, our savepoint with it (a SAVEPOINT is no statement to it). Then the
        // rollback to our savepoint fails and the chunk is lost. A plain statement goes first, so
        // that the insert is never the first statement of its transaction.
        odbc::Statement(session).execute("SELECT 1", {});
        control("SAVEPOINT");
        std::int64_t touched = 0;
        try {
            touched = send();
        } catch (const DataError& error) {
            if (error.kind() == ErrorKind::Refused || error.kind() == ErrorKind::Other) {
                // Undone to the savepoint whatever the driver undid itself, and the savepoint let go.
                control("ROLLBACK TO SAVEPOINT");
                control("RELEASE SAVEPOINT");
            }
            throw;
        }
        const bool allStored =
            static_cast<std::size_t>(touched) == rowsReadBack && returned->rows.size() == rowsReadBack;
        if (!allStored) {
            control("ROLLBACK TO SAVEPOINT");
            control("RELEASE SAVEPOINT");
            throw DataError(fmt::format("the joined insert stored {} of its {} rows", touched, rowsReadBack),
                            ErrorKind::Refused);
        }
        control("RELEASE SAVEPOINT");
        return touched;
    }

    // Waits for the writes sent ahead and holds again, first, those that were not stored. True
    // when there were such writes. What stopped the sending is handled as it would be on this
    // thread: an interruption fails the writes still held, a lost or broken chunk ends it.
    bool finishSendingAhead() {
        if (!ahead_.valid()) return false;
        HeldWrites::Ahead ahead = ahead_.get();
        const bool givenBack = ahead.sent < ahead.writes.size();
        statements_ += static_cast<int>(ahead.statements);
        if (std::exception_ptr error = held_.giveBack(std::move(ahead))) {
            try {
                std::rethrow_exception(error);
            } catch (const DataError& failed) {
                try {
                    throwLostOrBroken(failed);
                } catch (const CommitError&) {
                    held_.clear();
                    throw;
                }
                if (failed.kind() == ErrorKind::Interrupted && failHeld(failed.what(), failed.kind())) return false;
                throw;
            }
        }
        return givenBack;
    }

    void statementDone() {
        if (writable_) ++statements_;
    }

    void countFailedStatement() noexcept {
        if (writable_) ++statements_;
    }

    // A destination that lost its server lost its open chunk of writes with it; a source just
    // cannot be read any more.
    [[noreturn]] void throwLost() const {
        if (writable_) throw ConnectionLost(lostConnection_);
        throw ConnectionError(lostConnection_);
    }

    odbc::Session session_;
    CancelToken::ServerCancel serverCancel_;  // stops this session's statement from the server's side
    std::shared_ptr<CancelToken> token_;
    std::uint64_t cancelsSeen_ = 0;
    std::string lostConnection_;
    bool writable_;
    bool dryRun_;
    ChunkPolicy policy_;
    int statements_ = 0;
    std::uint64_t committedChunks_ = 0;
    Clock::time_point chunkStart_{};
    std::map<std::string, TableInfo> tables_;
    HeldWrites held_;
    std::map<std::string, std::shared_ptr<const InsertForm>> forms_;
    std::shared_ptr<WriteOwner> owner_;
    bool batched_ = true;
    bool flushing_ = false;
    std::uint64_t writesRequested_ = 0;
    std::future<HeldWrites::Ahead> ahead_;  // the writes being sent from another thread
};

// The hidden column that carries PostgreSQL's row identity (ctid) of a row of a table without key.
constexpr const char* kIdentityColumn = "kaven_row_identity";

bool hasPrimaryKey(const OdbcCore::TableInfo& info) {
    return std::any_of(info.columns.begin(), info.columns.end(), [](const auto& c) { return c.primaryKey; });
}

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
        if (stored.empty()) throw DataError("the inserted row did not come back");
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
            if (identity.empty()) throw DataError("row to update was not found");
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
            if (updated == 0) throw DataError("row to update was not found");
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
        if (rows.empty()) throw DataError("row to update was not found");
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

class OdbcBackend : public Backend {
public:
    template <typename Login>
    OdbcBackend(const Login& login, int loginTimeoutSeconds, bool writable, bool dryRun)
        : core_(std::make_shared<OdbcCore>(login, loginTimeoutSeconds, writable, dryRun)) {}

    ResultSet select(const std::string& sql, const std::vector<Value>& params) override {
        return selectRows(nullptr, sql, params);
    }

    // Only the destination's rows of one table can be written back; a source is read-only.
    ResultSet selectRowsOf(const TableSelect& rows, const std::string& sql, const std::vector<Value>& params) override {
        return selectRows(core_->writable() ? &rows : nullptr, sql, params);
    }

    std::int64_t execute(const std::string& sql, const std::vector<Value>& params) override {
        core_->flushHeld();
        if (core_->writable()) core_->countWrite();
        odbc::Statement statement(core_->session());
        return core_->run([&] {
            statement.execute(sql, params);
            return statement.rowCount();
        });
    }

    void executeLater(const std::string& sql, std::vector<Value> params) override {
        if (!core_->holding()) {
            execute(sql, params);
            return;
        }
        core_->countWrite();
        core_->hold(HeldWrite{.statement = sql, .params = std::move(params)});
    }

    bool holdRows(TableRows rows) override {
        if (!core_->holding()) return false;
        std::shared_ptr<const InsertForm> form = core_->formOf(rows.table, rows.columns);
        if (!form || rows.columns.empty() || rows.values.size() % rows.columns.size() != 0) return false;
        if (rows.number && (rows.number->column >= rows.columns.size() || rows.values.size() != rows.columns.size()))
            throw DataError("a handed-out number goes to a column of a single row");
        core_->countWrite();
        core_->hold(HeldWrite{.form = std::move(form), .values = std::move(rows.values), .number = rows.number});
        return true;
    }

    void setBatchedWrites(bool batched) override { core_->setBatched(batched); }
    void setWriteOwner(std::shared_ptr<WriteOwner> owner) override { core_->setOwner(std::move(owner)); }
    std::shared_ptr<WriteOwner> writeOwner() const override { return core_->owner(); }
    void flushWrites() override { core_->flushHeld(); }
    std::uint64_t writesRequested() const override { return core_->writesRequested(); }
    void setCancelToken(std::shared_ptr<CancelToken> token) override { core_->setCancelToken(std::move(token)); }

    void commitPending() override { core_->commitPending(); }
    void commitIfDue() override { core_->commitIfDue(); }
    void rollbackPending() override { core_->rollbackPending(); }
    std::uint64_t committedChunks() const override { return core_->committedChunks(); }

    // Session settings join the open chunk; committed at once they last for the whole session (a
    // dry run never commits: its one transaction keeps them until it is rolled back at the end).
    // The limits hold from the next statement on, the held writes' among them: they are set before
    // what is held is sent.
    void setWaitLimits(int lockTimeoutMs, int statementTimeoutMs) override {
        for (const std::string& setting :
             {fmt::format("SET lock_timeout = {}", std::max(lockTimeoutMs, 0)),
              fmt::format("SET statement_timeout = {}", std::max(statementTimeoutMs, 0))}) {
            odbc::Statement statement(core_->session());
            core_->run([&] {
                statement.execute(setting, {});
                return 0;
            });
        }
        core_->commitPending();
    }

    bool tryAdvisoryLock(std::int64_t key) override {
        ResultSet taken = select(fmt::format("SELECT CASE WHEN pg_try_advisory_lock({}) THEN 1 ELSE 0 END", key), {});
        return !taken.rows.empty() && !taken.rows.front().empty() && taken.rows.front().front().asText() == "1";
    }

private:
    ResultSet selectRows(const TableSelect* target, const std::string& sql, const std::vector<Value>& params) {
        core_->flushHeld();  // a read sees every write made before it
        const bool identified = target && !hasPrimaryKey(core_->tableInfo(target->table));
        const std::string statementSql = identified ? fmt::format("SELECT ctid::text AS {}, * FROM {}{}",
                                                                  kIdentityColumn, target->table, target->rest)
                                                    : sql;
        odbc::Statement statement(core_->session());
        core_->run([&] {
            statement.execute(statementSql, params);
            return 0;
        });
        ResultSet result;
        if (!statement.hasResult()) throw DataError("the statement returned no result set");
        result.columns = statement.resultColumns();
        result.rows = statement.fetchAll(result.columns);
        if (identified) {
            // The identity travels beside the rows; the dataset shows the columns of the select.
            result.columns.erase(result.columns.begin());
            result.identities.reserve(result.rows.size());
            for (auto& row : result.rows) {
                result.identities.push_back(row.front().asText());
                row.erase(row.begin());
            }
        }
        if (target) result.writer = std::make_shared<PgRowWriter>(core_, target->table);
        return result;
    }

    std::shared_ptr<OdbcCore> core_;
};

}  // namespace

std::unique_ptr<Backend> openOdbcBackend(const std::string& odbcConnectionString, int loginTimeoutSeconds,
                                         bool writable, bool dryRun) {
    return std::make_unique<OdbcBackend>(odbcConnectionString, loginTimeoutSeconds, writable, dryRun);
}

std::unique_ptr<Backend> openOdbcDataSource(const std::string& dataSource, const std::string& user,
                                            const std::string& password, const std::string& database,
                                            int loginTimeoutSeconds, bool writable, bool dryRun) {
    auto backend = std::make_unique<OdbcBackend>(odbc::DataSourceLogin{dataSource, user, password}, loginTimeoutSeconds,
                                                 writable, dryRun);
    if (!database.empty()) {
        // The data source names its database itself; a login by SQLConnect cannot choose another.
        auto result = backend->select("SELECT current_database()", {});
        std::string reached = result.rows.empty() ? std::string() : result.rows.front().front().asText();
        if (reached != database)
            throw ConnectionError(
                fmt::format("data source {} leads to database \"{}\", not \"{}\"", dataSource, reached, database));
    }
    return backend;
}

}  // namespace kaven::data
