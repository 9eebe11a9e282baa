// Rejected records: every source record (or part of one) that a run could not write, with the
// fields that identify it in the source, every field the converter read of it, and the error; and
// the file an installer fixes the source from before running again.
//
// The rejects file holds one line per rejected record, in the order the run met them, each ended
// by a line feed, its columns separated by a tab:
//
//   table key <TAB> key fields <TAB> source field 1 <TAB> ... <TAB> source field n <TAB> reason
//
// A header line starting with "# " names the columns before the first record of each table key
// (and again whenever the source fields change): "# table key<TAB>key fields<TAB>CardNo<TAB>
// CardID<TAB>...<TAB>reason". The source fields are every field the converter read of the record,
// in the order it names them, as the source gave them before any conversion; a NULL is written
// "\N". A record that could not be read again (one lost with the destination's uncommitted writes,
// a converter that stopped early, which stands for every record it did not reach, the closing
// pass) has none, under a header line without them.
//
// The key fields are "name=value" pairs separated by "; " (for example "ControllerNo=3;
// DoorNo=1"), in the order the converter names them. Inside a value and the reason a backslash is
// written "\\", a tab "\t", a line feed "\n", a carriage return "\r", any other control character
// "\xHH"; inside a key value a ";" is written "\;". The other bytes stay as the source holds them.
// Error texts are cleaned of passwords like the run report's.
//
// Credentials never stand in the file in the clear: the value of a card password or PIN ("pwd")
// and of a door PIN ("Door1SecurityPin" to "Door4SecurityPin", "DoorPIN") is written "***" when it
// is set, and as it is when it is empty or NULL, so a reader still sees whether one was set. The
// column keeps its place in the header line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/rejected_record.h"

namespace kaven::run {

class RunReport;

// What a set credential is written as.
inline constexpr std::string_view kMaskedCredential = "***";
// Whether a source field holds a credential: a card's password or PIN, a door's PIN (letter case
// aside). A door's PIN time zone is none.
bool isCredentialField(std::string_view name);
// The field as the report keeps it: a credential's value masked when it is set.
SourceField maskedCredential(SourceField field);
// Whether a destination column holds a credential or what stands for one: a web user's password,
// hash and salt, a card's password, a door's PIN (letter case aside).
bool isCredentialColumn(std::string_view name);

// The escaped form of a text for one column of the rejects file; `inKeyValue` also escapes ";".
std::string escapeRejectText(std::string_view text, bool inKeyValue = false);
// The text an escaped column stands for (the reverse of escapeRejectText; "\;" gives ";").
std::string unescapeRejectText(std::string_view escaped);

// One line of the rejects file, with its line feed.
std::string rejectLine(const RejectedRecord& record);
// The header line of a table key's records, with its line feed.
std::string rejectsHeaderLine(const RejectedRecord& record);

// The lines of a rejects file read back: each record with its table key, key fields, source
// fields (named by the header line above it) and reason. `part` and `byCancel` are not kept in the
// file. A line that does not fit its header gives nothing.
std::vector<RejectedRecord> readRejects(std::string_view fileText);

// The rejects file of a run: every rejected record of the report, and a line for each converter
// that stopped early; in a cancelled run without what the cancel interrupted. Writes an empty file
// when nothing was rejected. On failure returns false and
// puts the reason in `error` (when given).
bool writeRejectsFile(const RunReport& report, const std::string& path, std::string* error);

}  // namespace kaven::run
