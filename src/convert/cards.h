// The converter of cards.
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "CardData" -> carddata.
void ConvertCards(run::Workspace& ws);

}  // namespace kaven::convert
