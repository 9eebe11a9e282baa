// The preflight of a run: before the first write, what the selected converters and the closing user
// pass declare they read, write and delete (run/table_uses.h) is checked against the destination's
// catalogue and rights and against the source's tables, and the files the run writes are checked
// for writing. Whatever is missing is told in one message; a run whose preflight fails converts
// nothing and writes nothing.
#pragma once

#include <string>
#include <vector>

#include "run/driver.h"
#include "run/workspace.h"

namespace kaven::run {

class Preflight {
public:
    Preflight(Workspace& ws, const std::vector<ConverterEntry>& converters);

    // Before the connection test: the run's report and rejects files and the user data source
    // file, which the connection test writes. False when the data source file cannot be written:
    // no destination connection can be made through it then.
    bool checkFiles();
    // After the connections opened: the destination's tables, columns and rights, and the source's
    // tables and columns (and which product a source that lacks them looks like).
    void checkDatabases();

    bool passed() const { return destination_.empty() && source_.empty() && files_.empty(); }
    // Every finding, one line each, in the interface language.
    std::vector<std::string> findings() const;
    // The one message that tells them, in the interface language.
    std::string message() const;

private:
    void checkDestination();
    void checkSource();

    Workspace& ws_;
    // The uses of the selected converters, then of the closing user pass, by table key.
    std::vector<std::pair<std::string, TableUses>> uses_;
    std::vector<std::string> destination_;
    std::vector<std::string> source_;
    std::vector<std::string> files_;
};

}  // namespace kaven::run
