// Running kaven-migrate-cli from tests: a command line with environment variables, fixture paths
// and quoting.
#pragma once

#include <string>

#include "support/test_support.h"

namespace kaven::test {

inline std::string shellWord(const std::string& text) { return shellQuote(text); }

// Runs the CLI with `arguments` (already quoted where needed); `environment` is a prefix such as
// "KAVEN_DB_PASSWORD=x ". Passwords and locale variables not given are unset so that nothing leaks
// in from outside (without a locale the messages are English).
inline CommandResult runCli(const std::string& arguments, const std::string& environment = "") {
    return runCommand("env -u KAVEN_ACCESS_PASSWORD -u KAVEN_SQL_PASSWORD -u LC_ALL -u LC_MESSAGES -u LANG " +
                      environment + " " + shellWord(KAVEN_CLI_PATH) + " " + arguments);
}

}  // namespace kaven::test
