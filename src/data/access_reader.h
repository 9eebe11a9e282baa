// Access reader: loads a Jet 3 / Jet 4 (.mdb) file into an in-memory SQLite database on which the
// source SQL runs unchanged. The file is read in a child process so that a malformed file can
// never crash or hang the tool.
#pragma once

#include <string>

#include "data/sqlite_db.h"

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
// Throws ConnectionError when the file is missing, unreadable, not an Access file, damaged, or
// when `password` does not match the database password stored in the file header (an empty
// password matches a file without one).
SqliteDb loadAccessFile(const std::string& path, const std::string& password);

// Registers the ACCESS and ACCESS_DECIMAL collations on a SQLite connection (done by
// loadAccessFile already).
void registerAccessCollation(sqlite3* db);

}  // namespace kaven::data
