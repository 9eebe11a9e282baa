// Converters of time schedules: time periods, time zones, holidays.
#include "convert/schedules.h"

#include "run/frame.h"

namespace kaven::convert {

void ConvertTimers(run::Workspace&) {}
void ConvertTimeZones(run::Workspace&) {}
void ConvertHolidays(run::Workspace&) {}

}  // namespace kaven::convert
