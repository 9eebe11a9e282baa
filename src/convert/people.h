// Converters of people and cards: departments, card holders into web users, cards, per-card access
// groups.
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "DepartmentData" -> depdata, one row per department number.
void ConvertDepartments(run::Workspace& ws);
// "HolderData" -> users (web users of member group 3).
void ConvertHolders(run::Workspace& ws);
// "CardData" -> carddata.
void ConvertCards(run::Workspace& ws);
// "CardAppSet" -> card_appset, one row per card and controller.
void ConvertCardAppSets(run::Workspace& ws);

}  // namespace kaven::convert
