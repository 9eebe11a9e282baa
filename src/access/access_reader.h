// Access reader: loads a Jet 3 / Jet 4 (.mdb) file into an in-memory SQLite database on which the
// source SQL runs unchanged. The file is read in a child process so that a malformed file can
// never crash or hang the tool.
#pragma once

#include <functional>
#include <string>

#include "access/sqlite_db.h"
#include "core/errors.h"

namespace kaven::data {

// Every user table and column of the file becomes a table of the same name. Declared column types,
// which the query layer maps to field types:
//   "TEXT"     Text and Memo (UTF-8), GUID; compared with the ACCESS collation
//   "INTEGER"  Byte, Integer, Long Integer
//   "REAL"     Single, Double
//   "DECIMAL TEXT"  Currency, Decimal: the exact value as text ("-922337203685477.5808", "12.5",
//              "3": no exponent, no trailing zeros after the point); the declared type keeps TEXT
//              affinity so no digit is lost, and the ACCESS_DECIMAL collation compares, sorts and
//              groups the column by numeric value (also against number literals)
//   "BOOLEAN"  Yes/No, stored 1 / 0
//   "DATETIME" Date/Time, stored as the raw serial (days since 1899-12-30, REAL)
//   "BLOB"     OLE Object, Binary
// NULL stays apart from the empty text. Text comparison, joins and ORDER BY ignore letter case for
// all letters (the ACCESS collation).
//
// A file without user tables (a blank database) gives an empty database.
//
// The reader program kaven-mdb-reader is taken from KAVEN_MDB_READER when that is set, else from
// beside the running program, else from lib/kaven-migrate/ next to the running program's folder.
// It starts with only PATH=/usr/bin:/bin and its limits in its environment. Its address space is
// capped at KAVEN_MDB_READER_MEMORY_MB megabytes when that is set, else at 256 MB plus three times
// the file's size; its time at 20 seconds plus one per megabyte of the file.
//
// Throws ConnectionError when the file is missing, unreadable, not an Access file, damaged, or
// when `password` does not match the database password stored in the file header (an empty
// password matches a file without one); AccessReadCancelled when the read was cancelled.
//
// `cancelRequested`, when given, is asked from the reading thread about ten times a second while
// the reader program works: true stops the reader (its whole process group, which never sees a
// terminal's Ctrl-C) and ends the read with AccessReadCancelled.
SqliteDb loadAccessFile(const std::string& path, const std::string& password,
                        const std::function<bool()>& cancelRequested = {});

// Registers the ACCESS and ACCESS_DECIMAL collations on a SQLite connection (done by
// loadAccessFile already).
void registerAccessCollation(sqlite3* db);

// Registers the ACCESS_DECIMAL collation (compareDecimalTexts) on a SQLite connection.
void registerDecimalCollation(sqlite3* db);

}  // namespace kaven::data
