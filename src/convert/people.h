// Converters of people: departments, card holders into web users.
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "DepartmentData" -> depdata, one row per department number.
void ConvertDepartments(run::Workspace& ws);
// "HolderData" -> users (web users of member group 3).
void ConvertHolders(run::Workspace& ws);

}  // namespace kaven::convert
