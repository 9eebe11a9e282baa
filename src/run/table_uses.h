// TableUses: the tables and columns a converter reads, writes and deletes, on the destination and
// on the source, declared by each converter beside its statements. The preflight checks them
// before a run writes anything; tests check them against what the converters really touch.
#pragma once

#include <string>
#include <vector>

#include "db/settings.h"

namespace kaven::run {

// What a statement of the converter needs on a destination table.
enum Right : unsigned {
    kSelect = 1U << 0U,
    kInsert = 1U << 1U,
    kUpdate = 1U << 2U,
    kDelete = 1U << 3U,
};

// When a use applies: in every run, only with one source product, or only with delete-first.
enum class UseWhen { Always, Ornix4, Pelmor40, DeleteFirst };

// Rights on columns of a destination table. A use with `kDelete` needs the right on the table;
// the others need theirs on each column named. `wholeRows`: the table is read as `SELECT *`, so
// every one of its columns must be readable, not only those named.
struct DestinationUse {
    std::string table;
    unsigned rights = 0;
    std::vector<std::string> columns{};
    UseWhen when = UseWhen::Always;
    bool wholeRows = false;
};

// Columns a source statement reads of one table (`*` reads or not, the columns named are those
// the converter uses).
struct SourceUse {
    std::string table;
    std::vector<std::string> columns{};
    UseWhen when = UseWhen::Always;
};

struct TableUses {
    std::vector<DestinationUse> destination{};
    std::vector<SourceUse> source{};

    // These uses followed by those of `more` (a part several converters share).
    TableUses plus(const TableUses& more) const;
    // The uses that apply to a run with these options.
    TableUses forRun(const db::ConversionOptions& options) const;
};

}  // namespace kaven::run
