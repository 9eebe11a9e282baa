// The converter table, with the tables and columns each converter declares beside its statements.
#include "convert/converters.h"

#include "convert/card_groups.h"
#include "convert/cards.h"
#include "convert/devices.h"
#include "convert/people.h"
#include "convert/rulesets.h"
#include "convert/schedules.h"

namespace kaven::convert {

// Pairs each table key with the function that converts it and the address of the tables and
// columns that function declares, and hands out the same list by reference on every call.
const std::vector<run::ConverterEntry>& converterTable() {
    // Built once, on the first call. Each entry takes the address of a uses object, so those
    // functions must return a reference to something that outlives the table, as DeviceUses() and
    // DoorUses() do with static objects.
    static const std::vector<run::ConverterEntry> table = {
        {"DepartmentData", ConvertDepartments, &DepartmentUses()},
        {"HolderData", ConvertHolders, &HolderUses()},
        {"CardData", ConvertCards, &CardUses()},
        {"DeviceUnit", ConvertDevices, &DeviceUses()},
        {"CardAppSet", ConvertCardAppSets, &CardAppSetUses()},
        {"Timer", ConvertTimers, &TimerUses()},
        {"TimeZone", ConvertTimeZones, &TimeZoneUses()},
        {"HolidayDataType", ConvertHolidays, &HolidayUses()},
        {"KX480Door", ConvertDoors, &DoorUses()},
        {"KX480AppSet", ConvertAppSets, &AppSetUses()},
        {"KX480DiSet", ConvertDiSets, &DiSetUses()},
        {"KX480DoSet", ConvertDoSets, &DoSetUses()},
        {"KX480Flow", ConvertFlows, &FlowUses()},
    };
    return table;
}

}  // namespace kaven::convert
