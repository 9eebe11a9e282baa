// Converters of devices: controllers with their default doors, and door settings.
#include "convert/devices.h"

#include "run/frame.h"

namespace kaven::convert {

void ConvertDevices(run::Workspace&) {}
void ConvertDoors(run::Workspace&) {}

}  // namespace kaven::convert
