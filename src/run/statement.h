// Setting a statement on a query, the query closed first, with its named parameters: to run it
// (`setStatement(...).execSql()`) or to open it (`reopen`). The query is bound to its connection
// beforehand (`ws.onSource`, `ws.onDestination`).
#pragma once

#include <string_view>

#include "run/frame.h"

namespace kaven::run {

data::Query& setStatement(data::Query& query, std::string_view sql, const StatementParams& params = {});
// The same for the rows of one table, which a destination query can write back.
data::Query& setStatement(data::Query& query, const data::TableSelect& rows, const StatementParams& params = {});

// Sets the statement and opens it; the fields of `fields`, when given, are checked against it.
void reopen(data::Query& query, std::string_view sql, const StatementParams& params = {},
            const FieldList* fields = nullptr);
void reopen(data::Query& query, const data::TableSelect& rows, const StatementParams& params = {},
            const FieldList* fields = nullptr);

}  // namespace kaven::run
