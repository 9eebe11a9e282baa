// SqliteDb: an owned sqlite3 handle (RAII), used for the in-memory copy of an Access file.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace kaven::data {

class SqliteDb {
public:
    SqliteDb() = default;
    explicit SqliteDb(sqlite3* handle) : handle_(handle, &sqlite3_close_v2) {}
    static SqliteDb openMemory();  // DataError on failure

    sqlite3* handle() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }
    void exec(const std::string& sql);  // DataError with sqlite's message on failure

private:
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle_{nullptr, &sqlite3_close_v2};
};

}  // namespace kaven::data
