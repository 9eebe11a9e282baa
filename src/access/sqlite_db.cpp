// SqliteDb: an owned in-memory SQLite connection and its statement runner.
#include "access/sqlite_db.h"

#include "core/errors.h"

namespace kaven::data {

SqliteDb SqliteDb::openMemory() {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteDb db(raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        throw DataError(std::string("cannot open an in-memory SQLite database: ") +
                        (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    return db;
}

void SqliteDb::exec(const std::string& sql) {
    if (!handle_) throw DataError("SQLite statement on a closed database");
    char* message = nullptr;
    const int rc = sqlite3_exec(handle_.get(), sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw DataError(text);
    }
}

}  // namespace kaven::data
