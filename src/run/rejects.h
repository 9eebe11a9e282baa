// Rejected records: every source record (or part of one) that a run could not write, with the
// fields that identify it in the source and the error, and the file an installer fixes the source
// from before running again.
//
// The rejects file holds one line per rejected record, in the order the run met them, each ended
// by a line feed and made of three columns separated by a tab:
//
//   table key <TAB> key fields <TAB> error text
//
// The key fields are "name=value" pairs separated by "; " (for example
// "ControllerNo=3; DoorNo=1"), in the order the converter names them; the column is empty for a
// converter that stopped early (then the line stands for every record it did not reach). Inside a
// value and the error text a backslash is written "\\", a tab "\t", a line feed "\n", a carriage
// return "\r", any other control character "\xHH"; inside a value a ";" is written "\;". The
// other bytes stay as the source holds them. Error texts are cleaned of passwords like the run
// report's.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/rejected_record.h"

namespace kaven::run {

class RunReport;
// The escaped form of a text for one column of the rejects file; `inKeyValue` also escapes ";".
std::string escapeRejectText(std::string_view text, bool inKeyValue = false);

// One line of the rejects file, with its line feed.
std::string rejectLine(const RejectedRecord& record);

// The rejects file of a run: every rejected record of the report, and a line for each converter
// that stopped early; in a cancelled run without what the cancel interrupted. Writes an empty file
// when nothing was rejected. On failure returns false and
// puts the reason in `error` (when given).
bool writeRejectsFile(const RunReport& report, const std::string& path, std::string* error);

}  // namespace kaven::run
