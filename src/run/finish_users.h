// `FinishUsers`: the closing pass of every run, giving every web user a department and an
// onboard date, and creating a default department when the destination has none.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::run {

void FinishUsers(Workspace& ws);

// The tables and columns the pass reads and writes (it follows every run).
const TableUses& FinishUsersUses();

// The name the preflight gives the pass among the table keys.
inline constexpr const char* kFinishUsersKey = "FinishUsers";

}  // namespace kaven::run
