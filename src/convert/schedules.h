// Converters of time schedules: time periods, time zones, holidays.
#pragma once

#include "run/workspace.h"

namespace kaven::convert {

// "Timer" -> period.
void ConvertTimers(run::Workspace& ws);
// "TimeZone" -> timezone.
void ConvertTimeZones(run::Workspace& ws);
// "HolidayDataType" -> exception_list.
void ConvertHolidays(run::Workspace& ws);

}  // namespace kaven::convert
