// ODBC backend: a Backend over an ODBC session, with write-back of the rows of one table (a
// TableSelect) and the destination's chunked transactions.
#pragma once

namespace kaven::data {

// When the destination commits its open chunk of writes.
struct ChunkPolicy {
    double maxSeconds = 1.0;  // since the first statement of the chunk
    int maxStatements = 2000;
};

}  // namespace kaven::data
