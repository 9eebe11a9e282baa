// ODBC backend: a Backend over an ODBC session, with write-back of the rows of one table (a
// TableSelect) and the destination's chunked transactions.
#pragma once

#include <memory>
#include <string>

#include "core/backend.h"

namespace kaven::data {

// When the destination commits its open chunk of writes.
struct ChunkPolicy {
    double maxSeconds = 1.0;  // since the first statement of the chunk
    int maxStatements = 2000;
};

// Opens an ODBC session from a plain ODBC connection string ("DSN=...;UID=...;PWD=..." or
// "Driver=...;..."), with a login timeout. Destination sessions (writable = true) use the chunked
// transaction policy; `dryRun` makes them never commit.
std::unique_ptr<Backend> openOdbcBackend(const std::string& odbcConnectionString, int loginTimeoutSeconds,
                                         bool writable, bool dryRun);

// Opens an ODBC data source with SQLConnect: the data source, user name and password reach the
// driver as they are, whatever characters they hold. When `database` is not empty the session
// must have arrived in it (ConnectionError otherwise).
std::unique_ptr<Backend> openOdbcDataSource(const std::string& dataSource, const std::string& user,
                                            const std::string& password, const std::string& database,
                                            int loginTimeoutSeconds, bool writable, bool dryRun);

}  // namespace kaven::data
