// The preflight: the declared uses of the selected converters against the destination's catalogue
// and rights, the source's tables, and the files a run writes.
#include "run/preflight.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/language_texts.h"
#include "db/odbc_registration.h"
#include "db/source_catalogue.h"
#include "db/writable_file.h"
#include "run/finish_users.h"

namespace kaven::run {

namespace {

using db::ToolTextId;

// Each column of a table with the rights the session has on it, and the sequence that numbers it
// (not an identity column's own) with whether the session may take numbers from it.
constexpr const char* kColumnsAndRights =
    "SELECT a.attname::text, has_column_privilege(c.oid, a.attnum, 'SELECT')::int, "
    "has_column_privilege(c.oid, a.attnum, 'INSERT')::int, has_column_privilege(c.oid, a.attnum, 'UPDATE')::int, "
    "has_table_privilege(c.oid, 'DELETE')::int, COALESCE(s.name, ''), "
    "COALESCE((has_sequence_privilege(s.name, 'USAGE') OR has_sequence_privilege(s.name, 'UPDATE'))::int, 1) "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "CROSS JOIN LATERAL (SELECT CASE WHEN a.attidentity = '' "
    "THEN pg_get_serial_sequence(c.oid::regclass::text, a.attname) END AS name) s "
    "WHERE c.oid = to_regclass(?::text) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

// The rights checked column by column, which also sets the order of the findings. DELETE is absent
// because PostgreSQL grants it on a whole table, so checkDestination tests it separately.
constexpr Right kColumnRights[] = {kSelect, kInsert, kUpdate};

const char* rightName(Right right) {
    switch (right) {
        case kSelect:
            return "SELECT";
        case kInsert:
            return "INSERT";
        case kUpdate:
            return "UPDATE";
        case kDelete:
            return "DELETE";
    }
    return "";
}

// The pattern is looked up at run time, so fmt cannot check it against the arguments while
// compiling; a text whose placeholders ask for more values than are passed makes fmt throw.
template <typename... Args>
std::string filled(ToolTextId id, const Args&... values) {
    return fmt::format(fmt::runtime(db::toolText(id)), values...);
}

// The linear search keeps the items in order of first use, which a set would lose and the messages
// depend on.
void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::string joinedKeys(const std::vector<std::string>& keys) { return fmt::format("{}", fmt::join(keys, ", ")); }

std::string tableLine(const std::vector<std::string>& keys, const std::string& table, const std::string& what) {
    return filled(ToolTextId::PreflightTableLine, joinedKeys(keys), table, what);
}

std::string columnLine(const std::vector<std::string>& keys, const std::string& table, const std::string& column,
                       const std::string& what) {
    return filled(ToolTextId::PreflightColumnLine, joinedKeys(keys), table, column, what);
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// What the run needs of one destination table, with the table keys that need each part.
struct DestinationNeeds {
    std::string table{};
    std::vector<std::string> keys{};     // every key that uses the table
    std::vector<std::string> columns{};  // the columns named, in order of first use
    // If key A reads column X and key B reads and updates it, X holds kSelect: {A, B} and kUpdate:
    // {B}.
    std::map<std::string, std::map<Right, std::vector<std::string>>> keysOf{};  // column, right: keys
    std::vector<std::string> deleteKeys{};
    // Keys that read whole rows; they need SELECT on every column the catalogue lists, including
    // those no use names.
    std::vector<std::string> wholeRowKeys{};
    std::vector<std::string> insertKeys{};
    std::set<std::string> inserted{};  // the columns an insert gives a value
};

// One column as the destination's catalogue has it.
struct CatalogueColumn {
    std::string name{};
    std::map<Right, bool> may{};
    std::string sequence{};
    // Stays true for a column without a sequence, because the query turns the missing privilege
    // answer into 1.
    bool maySequence = true;
};

// What the run reads of one source table.
struct SourceNeeds {
    std::string table{};
    std::vector<std::string> keys{};
    std::vector<std::string> columns{};
    std::map<std::string, std::vector<std::string>> keysOf{};  // by column in upper case
};

}  // namespace

// Fills uses_ in the order of the table list, with the closing user pass last. The checks report
// keys in that order, so it must not be rearranged later.
Preflight::Preflight(Workspace& ws, const std::vector<ConverterEntry>& converters) : ws_(ws) {
    for (ws.tables.first(); !ws.tables.eof(); ws.tables.next()) {
        if (ws.tables.CheckSelect() != "1") continue;
        const std::string key = ws.tables.TableName();
        const auto entry = std::find_if(converters.begin(), converters.end(),
                                        [&](const ConverterEntry& e) { return e.tableKey == key; });
        // A selected key with no converter entry, no convert function or no declared uses adds
        // nothing here, so none of its tables are checked.
        if (entry != converters.end() && entry->convert && entry->uses)
            uses_.emplace_back(key, entry->uses->forRun(ws.options));
    }
    // The walk above moved the cursor of the shared table list to its end; it is put back so that
    // a later reader starts at the first row.
    ws.tables.first();
    // Added whatever is selected, so even a run with no table marked checks what the closing pass
    // needs.
    uses_.emplace_back(kFinishUsersKey, FinishUsersUses().forRun(ws.options));
}

bool Preflight::checkFiles() {
    files_.clear();
    const auto check = [&](ToolTextId purpose, const std::string& path) {
        if (const std::optional<std::string> why = db::whyNotWritable(path))
            files_.push_back(filled(ToolTextId::PreflightFileLine, db::toolText(purpose), path, *why));
    };
    if (!ws_.reportFile.empty()) check(ToolTextId::PreflightReportFile, ws_.reportFile);
    if (!ws_.rejectsFile.empty()) check(ToolTextId::PreflightRejectsFile, ws_.rejectsFile);
    // Counted after the report and rejects files, so only the data source file decides the return
    // value. With an unwritable report file alone, before and the final size are both 1: the
    // result is true, although passed() is false.
    const std::size_t before = files_.size();
    check(ToolTextId::PreflightDataSourceFile, db::userDataSourceFile());
    return files_.size() == before;
}

// Both lists are emptied first so that a repeated call does not double its lines. files_ is kept,
// because checkFiles filled it earlier and passed() still has to count it.
void Preflight::checkDatabases() {
    destination_.clear();
    source_.clear();
    checkDestination();
    checkSource();
}

// Works in two stages: the uses of all keys are first merged into one entry per table, then each
// table is queried once and compared with its entry. A table shared by several converters
// therefore gives one finding that names them all.
void Preflight::checkDestination() {
    std::vector<DestinationNeeds> tables;
    // Finds or creates the entry of a table. The reference points into the vector and is invalid
    // after the next push_back, so callers hold it for a single use only.
    const auto needsOf = [&](const std::string& table) -> DestinationNeeds& {
        for (DestinationNeeds& needs : tables)
            if (needs.table == table) return needs;
        tables.push_back({.table = table});
        return tables.back();
    };
    for (const auto& [key, uses] : uses_) {
        for (const DestinationUse& use : uses.destination) {
            DestinationNeeds& needs = needsOf(use.table);
            addOnce(needs.keys, key);
            if (use.rights & kDelete) addOnce(needs.deleteKeys, key);
            if (use.wholeRows) addOnce(needs.wholeRowKeys, key);
            if (use.rights & kInsert) {
                addOnce(needs.insertKeys, key);
                needs.inserted.insert(use.columns.begin(), use.columns.end());
            }
            for (const std::string& column : use.columns) {
                addOnce(needs.columns, column);
                // Creates the column's entry even when the use asks for none of the three rights,
                // for instance only DELETE; the later keysOf.at(column) calls rely on it and would
                // throw otherwise.
                std::map<Right, std::vector<std::string>>& byRight = needs.keysOf[column];
                for (Right right : kColumnRights)
                    if (use.rights & right) addOnce(byRight[right], key);
            }
        }
    }

    // Keys gathered over several columns or rights, put back in the order of the table list.
    const auto inRunOrder = [this](std::vector<std::string> keys) {
        // Ranks a key by its place in uses_. If one column gathered {C} and the next {A, C}, the
        // merged list is C, A; with ranks A = 0 and C = 2 it is sorted to A, C.
        const auto position = [this](const std::string& key) {
            return std::find_if(uses_.begin(), uses_.end(), [&](const auto& use) { return use.first == key; }) -
                   uses_.begin();
        };
        std::stable_sort(keys.begin(), keys.end(),
                         [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
        return keys;
    };

    // One handler covers all tables: the first failure ends the loop, the findings made so far
    // stay, and the added line keeps the preflight from passing on a half-finished check.
    try {
        for (const DestinationNeeds& needs : tables) {
            const data::ResultSet rows =
                ws_.adoDestination1().backend().select(kColumnsAndRights, {data::Value::text(needs.table)});
            // to_regclass yields NULL for an unknown name instead of raising an error, so a
            // missing table shows up as an empty result. Its columns and rights are then skipped,
            // leaving one line for the table.
            if (rows.rows.empty()) {
                destination_.push_back(tableLine(needs.keys, needs.table, db::toolText(ToolTextId::PreflightMissing)));
                continue;
            }
            // The map serves lookups by name, while order keeps the sequence of the table's
            // columns for the messages.
            std::map<std::string, CatalogueColumn> catalogue;
            std::vector<std::string> order;
            bool mayDelete = true;
            for (const data::Row& row : rows.rows) {
                CatalogueColumn column{.name = row[0].asText()};
                column.may[kSelect] = row[1].asInteger() != 0;
                column.may[kInsert] = row[2].asInteger() != 0;
                column.may[kUpdate] = row[3].asInteger() != 0;
                // DELETE belongs to the table, so every row carries the same answer and
                // overwriting it changes nothing.
                mayDelete = row[4].asInteger() != 0;
                column.sequence = row[5].asText();
                column.maySequence = row[6].asInteger() != 0;
                // Has to come before the next line, which moves the column, and its name with it,
                // into the map.
                order.push_back(column.name);
                catalogue.emplace(column.name, std::move(column));
            }

            for (const std::string& column : needs.columns) {
                if (catalogue.contains(column)) continue;
                std::vector<std::string> keys;
                for (const auto& [right, rightKeys] : needs.keysOf.at(column))
                    for (const std::string& key : rightKeys)
                        addOnce(keys, key);
                // A column named without a read, insert or update right has no keys of its own, so
                // the line names every key that uses the table.
                destination_.push_back(columnLine(keys.empty() ? needs.keys : inRunOrder(keys), needs.table, column,
                                                  db::toolText(ToolTextId::PreflightMissing)));
            }

            for (Right right : kColumnRights) {
                // The columns that need the right, each with the keys that need it there.
                std::vector<std::pair<std::string, std::vector<std::string>>> needed;
                for (const std::string& column : needs.columns) {
                    const auto& byRight = needs.keysOf.at(column);
                    // Columns absent from the catalogue were reported above; leaving them out
                    // avoids a second line about rights and keeps catalogue.at below from
                    // throwing.
                    if (byRight.contains(right) && catalogue.contains(column))
                        needed.emplace_back(column, byRight.at(right));
                }
                if (right == kSelect && !needs.wholeRowKeys.empty()) {
                    for (const std::string& column : order) {
                        auto found = std::find_if(needed.begin(), needed.end(),
                                                  [&](const auto& need) { return need.first == column; });
                        // The insertion may move the vector's elements, so found is taken anew
                        // from the returned iterator before its key list is extended.
                        if (found == needed.end()) found = needed.insert(needed.end(), {column, {}});
                        for (const std::string& key : needs.wholeRowKeys)
                            addOnce(found->second, key);
                    }
                }
                std::vector<std::pair<std::string, std::vector<std::string>>> lacking;
                std::vector<std::string> lackingKeys;
                for (const auto& need : needed) {
                    if (catalogue.at(need.first).may.at(right)) continue;
                    lacking.push_back(need);
                    for (const std::string& key : need.second)
                        addOnce(lackingKeys, key);
                }
                // Also ends the pass when nothing needs this right, so the comparison of sizes
                // below never sees two zeros.
                if (lacking.empty()) continue;
                const std::string what = filled(ToolTextId::PreflightNoRight, rightName(right));
                // Compared with the columns needed, not with all the table has. If three columns
                // need UPDATE and all three lack it, one table line is written; if only one lacks
                // it, one column line names that column.
                if (lacking.size() == needed.size()) {
                    destination_.push_back(tableLine(inRunOrder(lackingKeys), needs.table, what));
                } else {
                    for (const auto& [column, keys] : lacking)
                        destination_.push_back(columnLine(inRunOrder(keys), needs.table, column, what));
                }
            }

            if (!needs.deleteKeys.empty() && !mayDelete)
                destination_.push_back(
                    tableLine(needs.deleteKeys, needs.table, filled(ToolTextId::PreflightNoRight, rightName(kDelete))));

            // A column an insert leaves out takes its number from its sequence.
            if (!needs.insertKeys.empty()) {
                for (const std::string& name : order) {
                    const CatalogueColumn& column = catalogue.at(name);
                    // No sequence right is needed when an insert supplies the value or when no
                    // sequence is recorded; identity columns fall in the second group, since the
                    // query leaves their sequence name empty.
                    if (needs.inserted.contains(name) || column.sequence.empty() || column.maySequence) continue;
                    destination_.push_back(columnLine(needs.insertKeys, needs.table, name,
                                                      filled(ToolTextId::PreflightNoSequenceRight, column.sequence)));
                }
            }
        }
    } catch (const std::exception& error) {
        destination_.push_back(filled(ToolTextId::PreflightUnreadable, ws_.report.clean(error.what())));
    }
}

// Merges the uses per table as checkDestination does, but matches table names without regard to
// case and checks only that tables and columns exist, not rights.
void Preflight::checkSource() {
    std::vector<SourceNeeds> tables;
    for (const auto& [key, uses] : uses_) {
        for (const SourceUse& use : uses.source) {
            auto found = std::find_if(tables.begin(), tables.end(),
                                      [&](const SourceNeeds& needs) { return upper(needs.table) == upper(use.table); });
            // Uses that spell a table differently, such as Cards and CARDS, share one entry, and
            // the messages show the spelling met first.
            if (found == tables.end()) found = tables.insert(tables.end(), {.table = use.table});
            addOnce(found->keys, key);
            for (const std::string& column : use.columns) {
                std::vector<std::string>& keys = found->keysOf[upper(column)];
                // An empty key list means the column is new. The test must precede addOnce, which
                // fills the list; after it the column would never be added and never be checked.
                if (keys.empty()) found->columns.push_back(column);
                addOnce(keys, key);
            }
        }
    }

    try {
        db::SourceCatalogue catalogue(ws_.adoSource(), ws_.settings.ornix4 || ws_.settings.access02);
        for (const SourceNeeds& needs : tables) {
            const db::SourceTable& table = catalogue.table(needs.table);
            if (!table.found) {
                // An error text means the table could not be read and is passed on in the line;
                // without one the table is simply reported as missing.
                const std::string what = table.error.empty()
                                             ? db::toolText(ToolTextId::PreflightMissing)
                                             : filled(ToolTextId::PreflightUnreadable, ws_.report.clean(table.error));
                source_.push_back(tableLine(needs.keys, needs.table, what));
                continue;
            }
            for (const std::string& column : needs.columns)
                if (!table.hasColumn(column))
                    source_.push_back(columnLine(needs.keysOf.at(upper(column)), needs.table, column,
                                                 db::toolText(ToolTextId::PreflightMissing)));
        }
        // The look for another product runs only after something was found lacking, so it adds a
        // hint to a failure and cannot by itself make a complete source fail.
        if (!source_.empty()) {
            const db::SourceProduct chosen = ws_.options.sourceProduct();
            if (const std::optional<db::SourceProduct> other = db::otherProductOfSource(catalogue, chosen))
                source_.push_back(db::otherProductText(*other, chosen));
        }
    } catch (const std::exception& error) {
        source_.push_back(filled(ToolTextId::PreflightUnreadable, ws_.report.clean(error.what())));
    }
}

// Joins the lists in the order message() uses, without its headings; the result is empty exactly
// when passed() is true.
std::vector<std::string> Preflight::findings() const {
    std::vector<std::string> all = destination_;
    all.insert(all.end(), source_.begin(), source_.end());
    all.insert(all.end(), files_.begin(), files_.end());
    return all;
}

// The opening text is returned even with no findings, so callers should ask passed() first.
std::string Preflight::message() const {
    std::string text = db::toolText(ToolTextId::PreflightFailed);
    const auto section = [&](const std::string& heading, const std::vector<std::string>& lines) {
        // A part without findings gets no heading. Otherwise the heading stands on its own line
        // and each finding follows on a line indented by two spaces.
        if (lines.empty()) return;
        text += "\n" + heading;
        for (const std::string& line : lines)
            text += "\n  " + line;
    };
    section(db::toolText(ToolTextId::PreflightDestination), destination_);
    section(filled(ToolTextId::PreflightSource, ws_.options.ornix4() ? "ORNIX4" : "PELMOR-40"), source_);
    section(db::toolText(ToolTextId::PreflightFiles), files_);
    return text;
}

}  // namespace kaven::run
