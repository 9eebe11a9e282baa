// What became of one source record, and why a rule left a record out.
#pragma once

#include <string_view>

namespace kaven::run {

// How one source record ended.
enum class RecordResult {
    Inserted,    // a destination row was added
    Updated,     // a destination row was changed in place
    PassedOver,  // a rule of the converter leaves the record out (not a failure)
    // The frame's own verdict on an Updated record that wrote nothing: every value it would have
    // written was already stored.
    Unchanged,
};

// Why a record was passed over. The run report counts each table key's passed-over records by
// reason.
enum class PassOverReason {
    Unspecified,             // a converter that gave no reason
    ControllerNotConverted,  // its controller is not in the destination's controllers
    NumberOutsideRange,      // an existing row whose number lies outside the range that is updated
    MidnightToMidnight,      // a period from 00:00 to 00:00 never changes an existing row
    NoCardCode,              // a card without card code
    CardNotConverted,        // a card group of a card missing from the destination's cards
    NoEmployeeNumber,        // a holder without employee number
    DepartmentZero,          // an ORNIX4 holder of department 0000
    LaterRecordSameRow,      // a later source record of this run gives the same row its values
    NoHolidayWritten,        // a month without a holiday day to write (all zeros, short text, days missing)
    DoorLeftAsItIs,          // doors without a reader that stand in the destination already
};

// The reason's name in the report (JSON key and text).
constexpr std::string_view passOverName(PassOverReason reason) {
    switch (reason) {
        case PassOverReason::ControllerNotConverted:
            return "controllerNotConverted";
        case PassOverReason::NumberOutsideRange:
            return "numberOutsideUpdatedRange";
        case PassOverReason::MidnightToMidnight:
            return "midnightToMidnight";
        case PassOverReason::NoCardCode:
            return "noCardCode";
        case PassOverReason::CardNotConverted:
            return "cardNotConverted";
        case PassOverReason::NoEmployeeNumber:
            return "noEmployeeNumber";
        case PassOverReason::DepartmentZero:
            return "departmentZero";
        case PassOverReason::LaterRecordSameRow:
            return "laterRecordSameRow";
        case PassOverReason::NoHolidayWritten:
            return "noHolidayWritten";
        case PassOverReason::DoorLeftAsItIs:
            return "doorLeftAsItIs";
        case PassOverReason::Unspecified:
            break;
    }
    return "unspecified";
}

// Passes the running record over for `reason` (the frame books the reason with the record):
// `return passOver(PassOverReason::NoCardCode);`
RecordResult passOver(PassOverReason reason);
// The reason the last passOver of this thread gave (for a record made of parts, such as the days
// of a month, that passes over what its parts passed over).
PassOverReason lastPassOverReason();

}  // namespace kaven::run
