// The converter table.
#include "convert/converters.h"

#include "convert/card_groups.h"
#include "convert/cards.h"
#include "convert/devices.h"
#include "convert/people.h"
#include "convert/rulesets.h"
#include "convert/schedules.h"

namespace kaven::convert {

const std::vector<run::ConverterEntry>& converterTable() {
    static const std::vector<run::ConverterEntry> table = {
        {"DepartmentData", ConvertDepartments},
        {"HolderData", ConvertHolders},
        {"CardData", ConvertCards},
        {"DeviceUnit", ConvertDevices},
        {"CardAppSet", ConvertCardAppSets},
        {"Timer", ConvertTimers},
        {"TimeZone", ConvertTimeZones},
        {"HolidayDataType", ConvertHolidays},
        {"KX480Door", ConvertDoors},
        {"KX480AppSet", ConvertAppSets},
        {"KX480DiSet", ConvertDiSets},
        {"KX480DoSet", ConvertDoSets},
        {"KX480Flow", ConvertFlows},
    };
    return table;
}

}  // namespace kaven::convert
