// The converter of per-card access groups.
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "CardAppSet" -> card_appset, one row per card and controller.
void ConvertCardAppSets(run::Workspace& ws);

}  // namespace kaven::convert
