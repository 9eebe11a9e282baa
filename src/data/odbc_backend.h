// ODBC backend: a Backend over an ODBC session, with write-back of single-table selects and the
// destination's chunked transactions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kaven::data {

// The table of a plain single-table select ("SELECT * FROM name" with an optional WHERE and
// ORDER BY, any spacing and letter case); nothing for any other statement. Rows of such a select
// can be written back to that table.
std::optional<std::string> writableTableOf(std::string_view sql);

// When the destination commits its open chunk of writes.
struct ChunkPolicy {
    double maxSeconds = 1.0;  // since the first statement of the chunk
    int maxStatements = 2000;
};

}  // namespace kaven::data
