// Converters of time schedules: time periods, time zones, holidays. The walk over the rows of the
// converted controllers is convert/controller_walk.h, the row found by its number and changed or
// inserted convert/schedule_shape.h; each converter holds its statements and its mapping.
#include "convert/schedules.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/controller_walk.h"
#include "convert/schedule_shape.h"
#include "core/conversions.h"
#include "run/frame.h"

namespace kaven::convert {

namespace {

// ---- time periods

constexpr const char* kDeletePeriods = " DELETE FROM period ";
const data::TableSelect kDestinationPeriods{"period", " "};
// The time periods' statement is padded to a width of its own.
constexpr JoinLines kOrnix4TimersLines{" SELECT T2.*                                  ",
                                       "    AND ( T1.ControllerNo = T2.ControllerNo ) "};
constexpr const char* kOrnix4TimersFrom = "   FROM CRTimerData T2,ControllerData T1      ";
constexpr const char* kOrnix4TimersOrder = "  ORDER BY T1.ControllerNo,TimerNo            ";
constexpr const char* kPelmor40Timers = " SELECT * FROM Timer ORDER BY TimerNo ";
// A period this run inserted is changed by a statement: it is not in the dataset.
constexpr const char* kUpdatePeriod =
    " UPDATE period SET start_time = :start_time, end_time = :end_time, \"name\" = :name WHERE id = :id ";
constexpr const char* kInsertPeriod =
    " INSERT INTO period (id, \"name\", start_time, end_time) VALUES (:id, :name, :start_time, :end_time) ";

const run::TableUses kTimerUses{
    .destination =
        {
            {.table = "period",
             .rights = run::kSelect | run::kInsert,
             .columns = {"id", "name", "start_time", "end_time"},
             .wholeRows = true},
            {.table = "period", .rights = run::kUpdate, .columns = {"name", "start_time", "end_time"}},
            {.table = "period", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "CRTimerData",
             .columns = {"ControllerNo", "TimerNo", "StartTime", "EndTime", "TimerDesc"},
             .when = run::UseWhen::Ornix4},
            {.table = "Timer",
             .columns = {"TimerNo", "TimerStart", "TimerEnd", "Description"},
             .when = run::UseWhen::Pelmor40},
        },
};

// ---- time zones

constexpr const char* kDeleteTimeZones = " DELETE FROM timezone ";
const data::TableSelect kDestinationTimeZones{"timezone", " "};
constexpr const char* kOrnix4TimeZonesFrom = "   FROM CRTimeZoneData T2,ControllerData T1                      ";
constexpr const char* kOrnix4TimeZonesOrder = "  ORDER BY T1.ControllerNo,TimeZoneNo                            ";
constexpr const char* kPelmor40TimeZones = " SELECT * FROM TimeZone ORDER BY TimeZoneNo ";
constexpr const char* kUpdateTimeZone =
    " UPDATE timezone SET period1 = :period1, period2 = :period2, period3 = :period3, \"name\" = :name WHERE id = :id ";
constexpr const char* kInsertTimeZone =
    " INSERT INTO timezone (id, period1, period2, period3, \"name\") VALUES (:id, :period1, :period2, :period3, "
    ":name) ";

const run::TableUses kTimeZoneUses{
    .destination =
        {
            {.table = "timezone",
             .rights = run::kSelect | run::kInsert,
             .columns = {"id", "period1", "period2", "period3", "name"},
             .wholeRows = true},
            {.table = "timezone", .rights = run::kUpdate, .columns = {"period1", "period2", "period3", "name"}},
            {.table = "timezone", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "CRTimeZoneData",
             .columns = {"ControllerNo", "TimeZoneNo", "FirstTimer", "SecondTimer", "ThirdTimer", "TimeZoneDesc"},
             .when = run::UseWhen::Ornix4},
            {.table = "TimeZone",
             .columns = {"TimeZoneNo", "TimerNo1", "TimerNo2", "TimerNo3", "Description"},
             .when = run::UseWhen::Pelmor40},
        },
};

// ---- holidays

constexpr const char* kDeleteHolidays = " DELETE FROM exception_list ";
constexpr const char* kHighestHolidayId = " SELECT MAX(id) as id FROM exception_list ";
const data::TableSelect kDestinationHolidays{"exception_list", " "};
constexpr const char* kOrnix4HolidaysFrom = "   FROM CRHolidayData T2,ControllerData T1                       ";
// The current month ("yyyymm") stands between these two.
constexpr const char* kOrnix4HolidaysFromMonth = "    AND ( T2.YearMonth >= '";
constexpr const char* kOrnix4HolidaysOrder =
    "' )                   "
    "    AND ( T2.DayType <> '0000000000000000000000000000000' )      "
    "  ORDER BY T1.ControllerNo,T2.YearMonth                          ";
// The current year stands between these two.
constexpr const char* kPelmor40HolidaysOfYear = " SELECT * FROM HolidayDataType WHERE YearNo = ";
constexpr const char* kPelmor40HolidaysOrder = " ORDER BY YearNo,MonthNo ";
constexpr const char* kUpdateHoliday = " UPDATE exception_list SET ex_id = :ex_id WHERE ex_date = :ex_date ";
constexpr const char* kInsertHoliday =
    " INSERT INTO exception_list (id, ex_date, ex_id) VALUES (:id, :ex_date, :ex_id) ";

// ORNIX4 months hold the type of each day in the columns Day1 to Day31.
std::vector<std::string> ornix4HolidayColumns() {
    std::vector<std::string> columns{"ControllerNo", "YearMonth", "DayType"};
    for (int day = 1; day <= 31; ++day)
        columns.push_back("Day" + std::to_string(day));
    return columns;
}
const run::TableUses kHolidayUses{
    .destination =
        {
            {.table = "exception_list",
             .rights = run::kSelect | run::kInsert,
             .columns = {"id", "ex_date", "ex_id"},
             .wholeRows = true},
            {.table = "exception_list", .rights = run::kUpdate, .columns = {"ex_id"}},
            {.table = "exception_list", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "CRHolidayData", .columns = ornix4HolidayColumns(), .when = run::UseWhen::Ornix4},
            {.table = "HolidayDataType",
             .columns = {"YearNo", "MonthNo", "HolidayType"},
             .when = run::UseWhen::Pelmor40},
        },
};

// A month whose day-type text is all zeros has no holiday.
constexpr std::string_view kMonthWithoutHolidays = "0000000000000000000000000000000";
// A highest id that is not a number (an empty table gives no id) counts as this.
constexpr double kHighestIdOfEmptyTable = 9999.0;
constexpr int kMonthDays = 31;

// A number that is a whole number between `low` and `high`.
bool numberBetween(const std::string& number, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> value = data::wholeNumber(number);
    return value && *value >= low && *value <= high;
}

// "hh:nn" of a date-time field: seconds dropped, the date part ignored.
std::string timeText(const data::Value& value) { return data::formatDateTime(value.asDateTime(), "hh:nn"); }

// The characters of a text (UTF-8), one string each.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        out.emplace_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// Whether the month has that day: 30 February and 31 April do not exist, nor any day of month 0 or 13.
bool dayExists(std::int64_t year, std::int64_t month, int day) {
    if (month < 1 || month > 12) return false;
    return day >= 1 && day <= data::daysInMonth(year, static_cast<int>(month));
}

// A holiday type is 1 to 8; 0 is an ordinary day, anything else is ignored.
bool holidayType(std::int64_t type) { return type >= 1 && type <= 8; }

// How one source month ended: inserted when a day was inserted, else updated when one was updated
// (the frame counts it unchanged when no day's row changed); passed over when every holiday of the
// month is left to a later month of the same date, or when it has none to write.
struct MonthResult {
    bool inserted = false;
    bool updated = false;
    bool leftToLater = false;
    void add(run::RecordResult day) {
        inserted = inserted || day == run::RecordResult::Inserted;
        updated = updated || day == run::RecordResult::Updated || day == run::RecordResult::Unchanged;
        leftToLater = leftToLater || (day == run::RecordResult::PassedOver &&
                                      run::lastPassOverReason() == run::PassOverReason::LaterRecordSameRow);
    }
    run::RecordResult result() const {
        if (inserted) return run::RecordResult::Inserted;
        if (updated) return run::RecordResult::Updated;
        return run::passOver(leftToLater ? run::PassOverReason::LaterRecordSameRow
                                         : run::PassOverReason::NoHolidayWritten);
    }
};

// The date text of a holiday: "yyyy-mm-dd".
std::string holidayDate(std::int64_t year, std::int64_t month, int day) {
    return data::formatNumber(year, "0000") + "-" + data::formatNumber(month, "00") + "-" +
           data::formatNumber(day, "00");
}

// Whether the period may change an existing row: periods 1 to 30, unless the source period runs
// from midnight to midnight. The reason when it may not.
std::optional<run::PassOverReason> periodLeftAsItIs(const std::string& number, const std::string& startText,
                                                    const std::string& endText) {
    if (!numberBetween(number, 1, 30)) return run::PassOverReason::NumberOutsideRange;
    if (startText == "00:00" && endText == "00:00") return run::PassOverReason::MidnightToMidnight;
    return std::nullopt;
}

// Zones 2 to 59 are changed; zone 1 never is.
bool zoneMayChange(const std::string& number) { return numberBetween(number, 2, 59); }

}  // namespace

// The PELMOR-40 schedules belong to no controller: only ORNIX4 rows look theirs up.
const run::TableUses& TimerUses() {
    static const run::TableUses uses = kTimerUses.plus(controllerWalkUses(run::UseWhen::Ornix4));
    return uses;
}
const run::TableUses& TimeZoneUses() {
    static const run::TableUses uses = kTimeZoneUses.plus(controllerWalkUses(run::UseWhen::Ornix4));
    return uses;
}
const run::TableUses& HolidayUses() {
    static const run::TableUses uses = kHolidayUses.plus(controllerWalkUses(run::UseWhen::Ornix4));
    return uses;
}

void ConvertTimers(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), period(ws.adqTimer);
    const std::optional<run::FieldRef> controllerNo = ornix4ControllerColumn(ws, source);
    const run::FieldRef timerNo = source("TimerNo"), start = source(ornix4 ? "StartTime" : "TimerStart"),
                        end = source(ornix4 ? "EndTime" : "TimerEnd"),
                        description = source(ornix4 ? "TimerDesc" : "Description");
    const run::FieldRef id = period("id"), name = period("name"), startTime = period("start_time"),
                        endTime = period("end_time");
    run::LaterWrites laterWrites;
    KeyedWriter periods(ws, id, laterWrites);
    walkControllers(
        ws, {
                .destination = &period,
                .deleteFirst = {kDeletePeriods},
                .destinationSql = kDestinationPeriods,
                .source = &source,
                .controllerNo = controllerNo,
                .sourceKey = {timerNo},
                .sourceSql =
                    [ornix4] {
                        return ornix4
                                   ? linkedControllerRowsSql(kOrnix4TimersFrom, kOrnix4TimersOrder, kOrnix4TimersLines)
                                   : std::string(kPelmor40Timers);
                    },
                .scan =
                    [&](const run::SourceRecord& r, const std::string&) {
                        const std::string number = r.trimmed(timerNo);
                        if (!periodLeftAsItIs(number, timeText(r.value(start)), timeText(r.value(end))))
                            laterWrites.note(KeyedWriter::rowOf(number), ws.adqMain.recNo());
                    },
                .record =
                    [&](const run::SourceRecord& r, const std::string&) {
                        const std::string number = r.trimmed(timerNo);
                        const std::string startText = timeText(r.value(start)), endText = timeText(r.value(end));
                        const std::string periodName = r.trimmed(description);
                        const run::StatementParams values = textValues(
                            {{"id", number}, {"name", periodName}, {"start_time", startText}, {"end_time", endText}});
                        const auto update = [&](RowFound found) {
                            if (const auto reason = periodLeftAsItIs(number, startText, endText))
                                return run::passOver(*reason);
                            if (found == RowFound::InsertedThisRun) {
                                run::executeOnDestination(ws, kUpdatePeriod, values);
                                return run::RecordResult::Updated;
                            }
                            data::Dataset& located = id.query();
                            located.edit();
                            run::Columns out;
                            out[startTime] = startText;
                            out[endTime] = endText;
                            out[name] = periodName;
                            located.post();
                            return run::RecordResult::Updated;
                        };
                        return periods.write(number, update, kInsertPeriod, values);
                    },
                .alsoClosing = {&ws.adqInsert()},
            });
}

void ConvertTimeZones(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), timezone(ws.adqTimeZone);
    const std::optional<run::FieldRef> controllerNo = ornix4ControllerColumn(ws, source);
    const run::FieldRef timeZoneNo = source("TimeZoneNo"), first = source(ornix4 ? "FirstTimer" : "TimerNo1"),
                        second = source(ornix4 ? "SecondTimer" : "TimerNo2"),
                        third = source(ornix4 ? "ThirdTimer" : "TimerNo3"),
                        description = source(ornix4 ? "TimeZoneDesc" : "Description");
    const run::FieldRef id = timezone("id");
    run::LaterWrites laterWrites;
    KeyedWriter zones(ws, id, laterWrites);
    walkControllers(ws,
                    {
                        .destination = &timezone,
                        .deleteFirst = {kDeleteTimeZones},
                        .destinationSql = kDestinationTimeZones,
                        .source = &source,
                        .controllerNo = controllerNo,
                        .sourceKey = {timeZoneNo},
                        .sourceSql =
                            [ornix4] {
                                return ornix4 ? linkedControllerRowsSql(kOrnix4TimeZonesFrom, kOrnix4TimeZonesOrder)
                                              : std::string(kPelmor40TimeZones);
                            },
                        .scan =
                            [&](const run::SourceRecord& r, const std::string&) {
                                const std::string number = r.trimmed(timeZoneNo);
                                if (zoneMayChange(number))
                                    laterWrites.note(KeyedWriter::rowOf(number), ws.adqMain.recNo());
                            },
                        .record =
                            [&](const run::SourceRecord& r, const std::string&) {
                                const std::string number = r.trimmed(timeZoneNo);
                                const run::StatementParams values = textValues({{"id", number},
                                                                                {"period1", r.trimmed(first)},
                                                                                {"period2", r.trimmed(second)},
                                                                                {"period3", r.trimmed(third)},
                                                                                {"name", r.trimmed(description)}});
                                const auto update = [&](RowFound found) {
                                    if (!zoneMayChange(number))
                                        return run::passOver(run::PassOverReason::NumberOutsideRange);
                                    // A row that holds these values already is left as it is.
                                    if (found == RowFound::InsertedThisRun || !run::storedRowHolds(id.query(), values))
                                        run::executeOnDestination(ws, kUpdateTimeZone, values);
                                    return run::RecordResult::Updated;
                                };
                                return zones.write(number, update, kInsertTimeZone, values);
                            },
                        .alsoClosing = {&ws.adqInsert()},
                    });
}

void ConvertHolidays(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), exceptions(ws.adqException_list);
    const std::optional<run::FieldRef> controllerNo = ornix4ControllerColumn(ws, source);
    // ORNIX4 months: "yyyymm", a day-type text, and the type of each day in a column of its own.
    // PELMOR-40 months: year, month, and a text of one type character per day.
    std::optional<run::FieldRef> yearMonth, dayType, yearNo, monthNo, holidayTypes;
    if (ornix4) {
        yearMonth = source("YearMonth");
        dayType = source("DayType");
    } else {
        yearNo = source("YearNo");
        monthNo = source("MonthNo");
        holidayTypes = source("HolidayType");
    }
    // Each day column is a list of its own: a month without one loses that day only.
    std::deque<run::FieldList> dayColumnLists;
    std::vector<run::FieldRef> dayColumns;
    for (int day = 1; ornix4 && day <= kMonthDays; ++day) {
        dayColumnLists.emplace_back(ws.adqMain);
        dayColumns.push_back(dayColumnLists.back()("Day" + std::to_string(day)));
    }
    const run::FieldRef exDate = exceptions("ex_date");
    run::LaterWrites laterWrites;
    KeyedWriter dates(ws, exDate, laterWrites);

    // The id of the next inserted row: 1 after delete-first, else one above the highest id (10000
    // for an empty table). Only an insert that succeeded uses it up.
    std::int64_t nextId = 1;
    const auto readHighestId = [&] {
        if (ws.options.deleteFirst()) return;
        run::FieldList highest(ws.adqException_list);
        const run::FieldRef highestId = highest("id");
        run::openOnDestination(ws, ws.adqException_list, kHighestHolidayId, &highest);
        if (ws.adqException_list.isEmpty()) return;
        ws.adqException_list.first();
        const double highestNumber = data::decimalNumber(highestId.asStored()).value_or(kHighestIdOfEmptyTable);
        nextId = static_cast<std::int64_t>(std::trunc(highestNumber + 1.0));
    };
    const auto sourceSql = [ornix4] {
        const data::DateTime today = data::Clock::now();
        if (ornix4)
            return linkedControllerRowsSql(kOrnix4HolidaysFrom, kOrnix4HolidaysFromMonth) +
                   data::formatDateTime(today, "yyyy") + data::formatDateTime(today, "mm") + kOrnix4HolidaysOrder;
        return kPelmor40HolidaysOfYear + data::formatDateTime(today, "yyyy") + kPelmor40HolidaysOrder;
    };

    // A holiday of one day: the date's row gets the type, or a row is inserted for the date. Days
    // the month does not have are left out.
    const auto writeDay = [&](std::int64_t year, std::int64_t month, int day, std::int64_t type) {
        if (!dayExists(year, month, day)) return run::passOver(run::PassOverReason::NoHolidayWritten);
        const std::string date = holidayDate(year, month, day);
        const std::string typeText = std::to_string(type);
        const auto update = [&](RowFound found) {
            const run::StatementParams values = textValues({{"ex_id", typeText}, {"ex_date", date}});
            // A date that holds this type already is left as it is.
            if (found == RowFound::InsertedThisRun || !run::storedRowHolds(exDate.query(), values))
                run::executeOnDestination(ws, kUpdateHoliday, values);
            return run::RecordResult::Updated;
        };
        const run::RecordResult result =
            dates.write(date, update, kInsertHoliday,
                        textValues({{"id", std::to_string(nextId)}, {"ex_date", date}, {"ex_id", typeText}}));
        if (result == run::RecordResult::Inserted) ++nextId;
        return result;
    };

    // ORNIX4 months: year and month of "yyyymm"; none for a month whose text is short or whose
    // day types are all zeros.
    struct YearAndMonth {
        std::int64_t year, month;
    };
    const auto ornix4YearMonth = [&](const run::SourceRecord& r) -> std::optional<YearAndMonth> {
        const std::vector<std::string> month = characters(r.trimmed(*yearMonth));
        if (month.size() < 6) return std::nullopt;
        const YearAndMonth of{data::wholeNumberOr(month[0] + month[1] + month[2] + month[3], 0),
                              data::wholeNumberOr(month[4] + month[5], 0)};
        if (r.trimmed(*dayType) == kMonthWithoutHolidays) return std::nullopt;
        return of;
    };
    const auto ornix4DayType = [&](int day) { return data::wholeNumberOr(dayColumns[day - 1].trimmed(), 0); };
    // PELMOR-40 months: the type of each day, from the type text; a short text ends in ordinary days.
    const auto pelmor40DayTypes = [&](const run::SourceRecord& r) {
        const std::vector<std::string> characterOfDay =
            characters(r.trimmed(*holidayTypes) + std::string(kMonthWithoutHolidays));
        std::vector<std::int64_t> types;
        for (int day = 1; day <= kMonthDays; ++day) {
            const std::string& character = characterOfDay[day - 1];
            const bool digit = character.size() == 1 && character[0] >= '0' && character[0] <= '9';
            types.push_back(digit ? character[0] - '0' : 0);
        }
        return types;
    };

    // ORNIX4: each day is written in its own protected block.
    const auto ornix4Month = [&](const run::SourceRecord& r) {
        const std::optional<YearAndMonth> of = ornix4YearMonth(r);
        if (!of) return run::passOver(run::PassOverReason::NoHolidayWritten);
        MonthResult written;
        for (int day = 1; day <= kMonthDays; ++day) {
            run::protectUnit(ws, [&] {
                const std::int64_t type = ornix4DayType(day);
                if (holidayType(type)) written.add(writeDay(of->year, of->month, day, type));
            });
        }
        return written.result();
    };
    // PELMOR-40: a failing day ends the month.
    const auto pelmor40Month = [&](const run::SourceRecord& r) {
        const std::int64_t yearValue = data::wholeNumberOr(r.trimmed(*yearNo), 0);
        const std::int64_t monthValue = data::wholeNumberOr(r.trimmed(*monthNo), 0);
        const std::vector<std::int64_t> types = pelmor40DayTypes(r);
        MonthResult written;
        for (int day = 1; day <= kMonthDays; ++day)
            if (holidayType(types[day - 1])) written.add(writeDay(yearValue, monthValue, day, types[day - 1]));
        return written.result();
    };
    // The dates a month writes, each noted for the month before the loop.
    const auto noteDates = [&](const run::SourceRecord& r) {
        const auto note = [&](std::int64_t year, std::int64_t month, int day, std::int64_t type) {
            if (holidayType(type) && dayExists(year, month, day))
                laterWrites.note(holidayDate(year, month, day), ws.adqMain.recNo());
        };
        if (!ornix4) {
            const std::vector<std::int64_t> types = pelmor40DayTypes(r);
            for (int day = 1; day <= kMonthDays; ++day)
                note(data::wholeNumberOr(r.trimmed(*yearNo), 0), data::wholeNumberOr(r.trimmed(*monthNo), 0), day,
                     types[day - 1]);
            return;
        }
        const std::optional<YearAndMonth> of = ornix4YearMonth(r);
        for (int day = 1; of && day <= kMonthDays; ++day) {
            try {
                note(of->year, of->month, day, ornix4DayType(day));
            } catch (const data::DataError&) {
                // A day that cannot be read writes nothing.
            }
        }
    };

    walkControllers(ws, {
                            .destination = &exceptions,
                            .deleteFirst = {kDeleteHolidays},
                            .destinationSql = kDestinationHolidays,
                            .source = &source,
                            .controllerNo = controllerNo,
                            .sourceKey = ornix4 ? std::vector<run::FieldRef>{*yearMonth}
                                                : std::vector<run::FieldRef>{*yearNo, *monthNo},
                            .sourceSql = sourceSql,
                            .prepare = readHighestId,
                            .scan = [&](const run::SourceRecord& r, const std::string&) { noteDates(r); },
                            .record = [&](const run::SourceRecord& r,
                                          const std::string&) { return ornix4 ? ornix4Month(r) : pelmor40Month(r); },
                            .alsoClosing = {&ws.adqInsert()},
                        });
}

}  // namespace kaven::convert
