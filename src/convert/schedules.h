// Converters of time schedules: time periods, time zones, holidays.
#pragma once

#include "run/table_uses.h"
#include "run/workspace.h"

namespace kaven::convert {

// "Timer" -> period.
void ConvertTimers(run::Workspace& ws);
// "TimeZone" -> timezone.
void ConvertTimeZones(run::Workspace& ws);
// "HolidayDataType" -> exception_list.
void ConvertHolidays(run::Workspace& ws);

// The tables and columns each converter reads and writes.
const run::TableUses& TimerUses();
const run::TableUses& TimeZoneUses();
const run::TableUses& HolidayUses();

}  // namespace kaven::convert
