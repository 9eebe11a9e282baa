// Converters of devices: controllers with their default doors, and door settings.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::convert {

// "DeviceUnit" -> controllers and doors.
void ConvertDevices(run::Workspace& ws);
// "KX480Door" -> doors.
void ConvertDoors(run::Workspace& ws);

// The tables and columns each converter reads and writes.
const run::TableUses& DeviceUses();
const run::TableUses& DoorUses();

}  // namespace kaven::convert
