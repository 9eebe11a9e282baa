// Rejected records: the escaped line of one record and the rejects file of a run.
#include "run/rejects.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "run/run_report.h"

namespace kaven::run {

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
                if (byte < 0x20 || byte == 0x7f)
                    escaped += fmt::format("\\x{:02X}", byte);
                else
                    escaped += c;
        }
    }
    return escaped;
}

std::string rejectLine(const RejectedRecord& record) {
    std::string keys;
    for (const KeyField& field : record.keyFields) {
        if (!keys.empty()) keys += "; ";
        keys += escapeRejectText(field.first, true) + "=" + escapeRejectText(field.second, true);
    }
    return escapeRejectText(record.tableKey) + "\t" + keys + "\t" + escapeRejectText(record.error) + "\n";
}

// The first line of a file that lists anything: its columns, and what it holds.
constexpr const char* kRejectsHeader =
    "# table key\tkey fields\treason (records the data or the destination refused; records a cancel kept from "
    "being written are not listed)\n";

bool writeRejectsFile(const RunReport& report, const std::string& path, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error) *error = fmt::format("cannot create {}: {}", path, std::strerror(errno));
        return false;
    }
    // Only what the data or the destination refused: what a cancel kept from being written is no
    // fault of the source, and a rerun writes it.
    std::string lines;
    for (const RejectedRecord& record : report.rejected())
        if (!record.byCancel) lines += rejectLine(record);
    // A converter that stopped early left its remaining records unread: one line says so.
    for (const TableTally& tally : report.tables())
        if (!tally.abortError.empty() && !(report.cancelled() && tally.abortByCancel))
            lines += rejectLine({.tableKey = tally.tableKey, .error = "stopped early: " + tally.abortError});
    if (!lines.empty()) out << kRejectsHeader << lines;
    out.close();
    if (!out) {
        if (error) *error = fmt::format("cannot write {}", path);
        return false;
    }
    return true;
}

}  // namespace kaven::run
