// The uses of a converter, joined and chosen for a run.
#include "run/table_uses.h"

namespace kaven::run {

namespace {

bool applies(UseWhen when, const db::ConversionOptions& options) {
    switch (when) {
        case UseWhen::Always:
            return true;
        case UseWhen::Ornix4:
            return options.ornix4();
        case UseWhen::Pelmor40:
            // The exact complement of the `Ornix4` case, so each run takes one of the two
            // product-specific sets and never both.
            return !options.ornix4();
        case UseWhen::DeleteFirst:
            return options.deleteFirst();
    }
    return false;
}

}  // namespace

// Works on a copy, leaving both operands unchanged. A table named in both stays as two entries;
// their rights and columns are not merged.
TableUses TableUses::plus(const TableUses& more) const {
    TableUses joined = *this;
    joined.destination.insert(joined.destination.end(), more.destination.begin(), more.destination.end());
    joined.source.insert(joined.source.end(), more.source.begin(), more.source.end());
    return joined;
}

// Keeps the declared order and copies each use with its `when`, so filtering the result again with
// the same options changes nothing.
TableUses TableUses::forRun(const db::ConversionOptions& options) const {
    TableUses chosen;
    for (const DestinationUse& use : destination)
        if (applies(use.when, options)) chosen.destination.push_back(use);
    for (const SourceUse& use : source)
        if (applies(use.when, options)) chosen.source.push_back(use);
    return chosen;
}

}  // namespace kaven::run
