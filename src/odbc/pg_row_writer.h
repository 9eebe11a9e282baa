// Writing a dataset's rows back to the PostgreSQL table they were read from.
#pragma once

#include <memory>
#include <string>

#include "core/dataset.h"
#include "odbc/odbc_session.h"

namespace kaven::data {

// The hidden column that carries PostgreSQL's row identity (ctid) of a row of a table without key.
inline constexpr const char* kIdentityColumn = "kaven_row_identity";

bool hasPrimaryKey(const OdbcCore::TableInfo& info);

// Writes the rows of a single-table select back to that table: by primary key when the table has
// one, else by the row identity the dataset keeps for each row.
std::shared_ptr<RowWriter> makePgRowWriter(std::weak_ptr<OdbcCore> core, std::string table);

}  // namespace kaven::data
