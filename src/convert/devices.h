// Converters of devices: controllers with their default doors, and door settings.
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "DeviceUnit" -> controllers and doors.
void ConvertDevices(run::Workspace& ws);
// "KX480Door" -> doors.
void ConvertDoors(run::Workspace& ws);

}  // namespace kaven::convert
