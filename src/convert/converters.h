// The converter table: the thirteen table keys in the order the driver compares them, each with
// its converter. Keys whose converter is not built yet carry an empty one and are passed over.
#pragma once

#include <vector>

#include "run/driver.h"

namespace kaven::convert {

const std::vector<run::ConverterEntry>& converterTable();

}  // namespace kaven::convert
