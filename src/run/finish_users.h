// `FinishUsers`: the closing pass of every run, giving every web user a department and an
// onboard date, and creating a default department when the destination has none.
#pragma once

#include "run/workspace.h"

namespace kaven::run {

void FinishUsers(Workspace& ws);

}  // namespace kaven::run
