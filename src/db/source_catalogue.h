// SourceCatalogue: which tables and columns an open source has, asked table by table; and which
// of the two products a source looks like, from the tables and columns only one of them has.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "db/settings.h"

namespace kaven::db {

// What the source says of one table.
struct SourceTable {
    bool found = false;
    std::vector<std::string> columns{};  // in the source's order
    std::string error{};                 // why a table that may be there could not be read

    // Whether the table has the column; names compare without letter case, as both sources do.
    bool hasColumn(const std::string& column) const;
};

class SourceCatalogue {
public:
    // `connection` is the open source. `accessCopy`: the in-memory copy of an Access file, on
    // which a table that cannot be read is one that is not there; on SQL Server only "invalid
    // object name" says so, any other failure is kept as the table's error.
    SourceCatalogue(data::Connection& connection, bool accessCopy) : connection_(&connection), access_(accessCopy) {}

    // The table's columns, read once with an empty select of the whole table.
    const SourceTable& table(const std::string& name);

private:
    data::Connection* connection_;
    bool access_;
    std::map<std::string, SourceTable> tables_;  // by name in upper case
};

// The product whose own tables the source has when it has none of `chosen`'s: the other product;
// nothing when the source fits the chosen one or fits neither.
std::optional<SourceProduct> otherProductOfSource(SourceCatalogue& catalogue, SourceProduct chosen);

// The finding in the current interface language: which product the source looks like and how to
// choose it in the window and on the command line.
std::string otherProductText(SourceProduct lookalike, SourceProduct chosen);

}  // namespace kaven::db
