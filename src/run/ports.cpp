// TableRows: the table list held in memory.
#include "run/ports.h"

#include <algorithm>

#include "db/language_texts.h"

namespace kaven::run {

TableRows::TableRows() {
    for (const std::string& key : db::tableKeys())
        rows_.push_back(Row{key, db::tableLabel(key), "1"});
}

// Takes the rows as given, marks included; selection elsewhere counts only "1" as selected.
TableRows::TableRows(std::vector<Row> rows) : rows_(std::move(rows)) {}

// Keys that match no row are ignored, and an empty list leaves every row at "0".
void TableRows::selectOnly(const std::vector<std::string>& keys) {
    for (Row& row : rows_)
        row.checkSelect = std::find(keys.begin(), keys.end(), row.tableName) != keys.end() ? "1" : "0";
}

void TableRows::selectAll(bool selected) {
    for (Row& row : rows_)
        row.checkSelect = selected ? "1" : "0";
}

}  // namespace kaven::run
