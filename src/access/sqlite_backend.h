// SQLite backend: the read-only session over the in-memory copy of an Access file.
#pragma once

#include <memory>

#include "access/sqlite_db.h"
#include "core/backend.h"

namespace kaven::data {

// A Backend that runs statements on `db` unchanged. Declared column types give the field types
// (TEXT, INTEGER, REAL, BOOLEAN, DATETIME as a day serial, BLOB); a result column without one (an
// expression) takes the type of its first non-NULL value. Its datasets cannot be written back.
std::unique_ptr<Backend> makeSqliteBackend(SqliteDb db);

}  // namespace kaven::data
