// ODBC backend: selects fetched whole into memory, the rows of one table that a dataset can write
// back, statements held back or sent at once, all over the session of odbc_session.h.
#include "odbc/odbc_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "odbc/odbc_connection.h"
#include "odbc/odbc_session.h"
#include "odbc/pg_row_writer.h"
#include "odbc/pg_sessions.h"

namespace kaven::data {
namespace {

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
    void setCommitPolicy(double maxSeconds, int maxStatements) override {
        core_->setPolicy({.maxSeconds = maxSeconds, .maxStatements = maxStatements});
    }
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
    // what is held is sent. With them the session takes the tool's name in the server's list of
    // sessions, and asks the server to look every two seconds, during a long statement, whether
    // its client is still there: a run that was killed then lets go of its locks (the run lock
    // among them) within seconds, not once its statement has ended.
    void setWaitLimits(int lockTimeoutMs, int statementTimeoutMs) override {
        const auto set = [this](const std::string& setting) {
            odbc::Statement statement(core_->session());
            core_->run([&] {
                statement.execute(setting, {});
                return 0;
            });
        };
        set(fmt::format("SET lock_timeout = {}", std::max(lockTimeoutMs, 0)));
        set(fmt::format("SET statement_timeout = {}", std::max(statementTimeoutMs, 0)));
        set(fmt::format("SET application_name = '{}'", kSessionApplicationName));
        core_->commitPending();
        // PostgreSQL 14 and later; an older server does not know the setting, and the failed
        // statement is undone alone.
        try {
            set("SET client_connection_check_interval = '2s'");
            core_->commitPending();
        } catch (const CommitError&) {
            throw;
        } catch (const DataError&) {
        }
    }

    bool tryAdvisoryLock(std::int64_t key) override {
        ResultSet taken = select(fmt::format("SELECT CASE WHEN pg_try_advisory_lock({}) THEN 1 ELSE 0 END", key), {});
        return !taken.rows.empty() && !taken.rows.front().empty() && taken.rows.front().front().asText() == "1";
    }

    std::optional<ServerSession> advisoryLockHolder(std::int64_t key) override {
        core_->flushHeld();
        return core_->run([&] { return data::advisoryLockHolder(core_->session(), key); });
    }

private:
    ResultSet selectRows(const TableSelect* target, const std::string& sql, const std::vector<Value>& params) {
        core_->flushHeld();  // a read sees every write made before it
        const bool identified = target && !hasPrimaryKey(core_->tableInfo(target->table));
        const std::string statementSql = identified ? fmt::format("SELECT ctid::text AS {}, * FROM {}{}",
                                                                  kIdentityColumn, target->table, target->rest)
                                                    : sql;
        odbc::Statement statement(core_->session());
        ResultSet result;
        // The rows are read as part of the statement: one whose rows cannot all be read (an error
        // after the first of them) has an outcome that cannot be known, and ends its chunk.
        core_->run([&] {
            statement.execute(statementSql, params);
            if (!statement.hasResult()) throw DataError("the statement returned no result set");
            result.columns = statement.resultColumns();
            result.rows = statement.fetchAll(result.columns);
            return 0;
        });
        if (identified) {
            // The identity travels beside the rows; the dataset shows the columns of the select.
            result.columns.erase(result.columns.begin());
            result.identities.reserve(result.rows.size());
            for (auto& row : result.rows) {
                result.identities.push_back(row.front().asText());
                row.erase(row.begin());
            }
        }
        if (target) result.writer = makePgRowWriter(core_, target->table);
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
