// Rejected records: the escaped line of one record and the rejects file of a run.
#include "run/rejects.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "run/run_report.h"

namespace kaven::run {

// Turns rejected records into tab-separated text lines and reads such lines back. Writing goes
// from writeRejectsFile through appendWithHeaders, which adds a header line where the table key or
// the field names change, to rejectLine, which escapes the columns. readRejects works in reverse:
// it splits on raw tabs first and unescapes the pieces afterwards, which is possible because
// escaping leaves no raw tab or line feed inside a column. Both directions share the column layout
// and the escapes, so a change to one needs its match in the other. The credential checks stand
// apart from this path: rejectLine does no masking itself.
std::string escapeRejectText(std::string_view text, bool inKeyValue) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case ';':
                escaped += inKeyValue ? "\\;" : ";";
                break;
            default:
                // The unsigned value is tested because bytes from 0x80 up are negative where char
                // is signed; they would count as below 0x20 and UTF-8 text would come out escaped.
                // Byte 27 becomes \x1B.
                if (byte < 0x20 || byte == 0x7f)
                    escaped += fmt::format("\\x{:02X}", byte);
                else
                    escaped += c;
        }
    }
    return escaped;
}

std::string unescapeRejectText(std::string_view escaped) {
    std::string text;
    text.reserve(escaped.size());
    const auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (escaped[at] != '\\' || at + 1 == escaped.size()) {
            text += escaped[at];
            continue;
        }
        const char next = escaped[++at];
        switch (next) {
            case 't':
                text += '\t';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 'x':
                // Here `at` stands on the x, so the digits are the next two characters: \x1B gives
                // 1 * 16 + 11 = 27.
                if (at + 2 < escaped.size() && hexDigit(escaped[at + 1]) >= 0 && hexDigit(escaped[at + 2]) >= 0) {
                    text += static_cast<char>(hexDigit(escaped[at + 1]) * 16 + hexDigit(escaped[at + 2]));
                    at += 2;
                } else {
                    // Without two hex digits the text is kept literally, and the characters after
                    // the x are read as ordinary ones.
                    text += "\\x";
                }
                break;
            default:  // "\\", "\;"
                // An unknown escape loses its backslash as well: \q gives q.
                text += next;
        }
    }
    return text;
}

bool isCredentialField(std::string_view name) {
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (same(name, "pwd") || same(name, "DoorPIN")) return true;
    // Door<n>SecurityPin
    constexpr std::string_view kDoor = "Door", kPin = "SecurityPin";
    // At least one character must stand between the two words, which also keeps the substr calls
    // in range and the words from overlapping. Door1SecurityPin has 16 characters against 4 + 11
    // and passes; DoorSecurityPin has 15 and does not.
    if (name.size() <= kDoor.size() + kPin.size() || !same(name.substr(0, kDoor.size()), kDoor) ||
        !same(name.substr(name.size() - kPin.size()), kPin))
        return false;
    const std::string_view number = name.substr(kDoor.size(), name.size() - kDoor.size() - kPin.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isCredentialColumn(std::string_view name) {
    // Only the characters of `name` are lowered, so the entries of this list must be in lower
    // case.
    for (std::string_view credential : {"password", "hash", "salt", "card_pwd", "door_pin"})
        if (name.size() == credential.size() &&
            std::equal(name.begin(), name.end(), credential.begin(),
                       [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; }))
            return true;
    return false;
}

SourceField maskedCredential(SourceField field) {
    if (field.text && !field.text->empty() && isCredentialField(field.name))
        field.text = std::string(kMaskedCredential);
    return field;
}

namespace {

// Cannot be mistaken for a real text: a source value of backslash and N has its backslash doubled
// by escapeRejectText.
constexpr std::string_view kNullText = "\\N";

std::string sourceFieldText(const SourceField& field) {
    return field.text ? escapeRejectText(*field.text) : std::string(kNullText);
}

// The columns of a line (or of a header line without its "# ").
std::vector<std::string_view> splitColumns(std::string_view line) {
    std::vector<std::string_view> columns;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        // Empty columns are kept, since callers go by position and count: two tabs in a row give
        // an empty column between them. The views point into `line` and are valid only as long as
        // its text.
        columns.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) return columns;
        at = tab + 1;
    }
}

// "name=value; name=value" with "\;" inside values.
std::vector<KeyField> readKeyFields(std::string_view column) {
    std::vector<KeyField> fields;
    std::string part;
    const auto take = [&] {
        // An empty key column therefore gives no fields rather than one nameless field.
        if (part.empty()) return;
        // The first equals sign ends the name, so a value may hold more of them. A part without
        // one becomes a name with an empty value.
        const std::size_t equals = part.find('=');
        fields.emplace_back(unescapeRejectText(part.substr(0, equals)),
                            equals == std::string::npos ? std::string() : unescapeRejectText(part.substr(equals + 1)));
        part.clear();
    };
    for (std::size_t at = 0; at < column.size(); ++at) {
        // An escape is copied whole and decoded only in `take`, so an escaped semicolon cannot end
        // a pair: "Name=a\; b; DoorNo=1" gives Name "a; b" and DoorNo "1".
        if (column[at] == '\\' && at + 1 < column.size()) {
            part += column[at];
            part += column[++at];
        } else if (column.substr(at, 2) == "; ") {
            take();
            ++at;
        } else {
            part += column[at];
        }
    }
    // The last pair has no separator after it.
    take();
    return fields;
}

}  // namespace

std::string rejectLine(const RejectedRecord& record) {
    std::string keys;
    for (const KeyField& field : record.keyFields) {
        if (!keys.empty()) keys += "; ";
        keys += escapeRejectText(field.first, true) + "=" + escapeRejectText(field.second, true);
    }
    std::string line = escapeRejectText(record.tableKey) + "\t" + keys + "\t";
    // Each source field brings its own tab, so a line with n fields has n + 3 columns, the count
    // readRejects checks.
    for (const SourceField& field : record.sourceFields)
        line.append(sourceFieldText(field)).append("\t");
    return line + escapeRejectText(record.error) + "\n";
}

std::string rejectsHeaderLine(const RejectedRecord& record) {
    std::string line = "# table key\tkey fields\t";
    for (const SourceField& field : record.sourceFields)
        line.append(escapeRejectText(field.name)).append("\t");
    return line + "reason\n";
}

std::vector<RejectedRecord> readRejects(std::string_view fileText) {
    std::vector<RejectedRecord> records;
    std::vector<std::string> names;  // the source fields the last header line named
    for (std::size_t at = 0; at < fileText.size();) {
        std::size_t end = fileText.find('\n', at);
        // A last line without its line feed is still read.
        if (end == std::string_view::npos) end = fileText.size();
        const std::string_view line = fileText.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("# ")) {
            const std::vector<std::string_view> columns = splitColumns(line.substr(2));
            names.clear();
            // Skips the two leading columns and the closing reason column; a header of five
            // columns names two source fields.
            for (std::size_t i = 2; i + 1 < columns.size(); ++i)
                names.push_back(unescapeRejectText(columns[i]));
            continue;
        }
        const std::vector<std::string_view> columns = splitColumns(line);
        // Before the first header `names` is empty, so only lines of exactly three columns are
        // taken.
        if (columns.size() != names.size() + 3) continue;
        RejectedRecord record{.tableKey = unescapeRejectText(columns[0]),
                              .keyFields = readKeyFields(columns[1]),
                              .error = unescapeRejectText(columns.back())};
        // The raw column is compared with the NULL mark before unescaping, which would turn the
        // mark into a plain N.
        for (std::size_t i = 0; i < names.size(); ++i)
            record.sourceFields.push_back({names[i], columns[i + 2] == kNullText
                                                         ? std::nullopt
                                                         : std::optional(unescapeRejectText(columns[i + 2]))});
        records.push_back(std::move(record));
    }
    return records;
}

namespace {

// The lines of the records, each table key's under a header line naming its columns.
void appendWithHeaders(std::string& lines, const RejectedRecord*& previous, const RejectedRecord& record) {
    const auto sameNames = [](const RejectedRecord& a, const RejectedRecord& b) {
        return a.sourceFields.size() == b.sourceFields.size() &&
               std::equal(a.sourceFields.begin(), a.sourceFields.end(), b.sourceFields.begin(),
                          [](const SourceField& x, const SourceField& y) { return x.name == y.name; });
    };
    // Only neighbouring records are compared, so a table key that returns after another one gets
    // its header again.
    if (!previous || previous->tableKey != record.tableKey || !sameNames(*previous, record))
        lines += rejectsHeaderLine(record);
    lines += rejectLine(record);
    // Only the address is kept: the record must stay alive and in place until the next call has
    // compared against it.
    previous = &record;
}

}  // namespace

bool writeRejectsFile(const RunReport& report, const std::string& path, std::string* error) {
    // Opening truncates, so an earlier file at this path is emptied even when no line follows.
    // Binary mode keeps each line feed a single byte.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error) *error = fmt::format("cannot create {}: {}", path, std::strerror(errno));
        return false;
    }
    // Only what the data or the destination refused: what a cancel kept from being written is no
    // fault of the source, and a rerun writes it.
    std::string lines;
    const RejectedRecord* previous = nullptr;
    for (const RejectedRecord& record : report.rejected())
        if (!record.byCancel) appendWithHeaders(lines, previous, record);
    // A converter that stopped early left its remaining records unread: one line says so.
    std::vector<RejectedRecord> stopped;
    for (const TableTally& tally : report.tables())
        if (!tally.abortError.empty() && !(report.cancelled() && tally.abortByCancel))
            stopped.push_back({.tableKey = tally.tableKey, .error = "stopped early: " + tally.abortError});
    // `stopped` is complete before this loop, as a later push_back could move the records
    // `previous` points to. These records have no source fields, so one that follows full records
    // of its own table still gets a new header.
    for (const RejectedRecord& record : stopped)
        appendWithHeaders(lines, previous, record);
    out << lines;
    // Closing flushes what is still buffered, so the check comes after it to catch a write that
    // fails only then, as on a full disk.
    out.close();
    if (!out) {
        if (error) *error = fmt::format("cannot write {}", path);
        return false;
    }
    return true;
}

}  // namespace kaven::run
