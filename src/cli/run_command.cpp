// `run`: a whole conversion without a window (placeholder until the run engine lands).
#include "cli/commands.h"

namespace kaven::cli {

void addRunCommand(CLI::App&, CommonOptions&, int&) {}

}  // namespace kaven::cli
