// Converters of controller rule sets: access rule groups, digital input sets, digital output sets,
// event-action flows.
#include "convert/rulesets.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/controller_walk.h"
#include "convert/schedule_shape.h"
#include "core/conversions.h"
#include "run/frame.h"
#include "run/record_steps.h"
#include "run/statement.h"

namespace kaven::convert {

namespace {

// ---- statements

// clang-format off
// The ORNIX4 rows of linked KX480 controllers are read by the FROM and ORDER BY texts of each
// converter around the linked controllers (linkedControllerRowsSql).
constexpr const char* kDeleteAppSets = " DELETE FROM kx480_app_set ";
constexpr const char* kDestinationAppSets = " SELECT * FROM kx480_app_set ";
constexpr const char* kOrnix4AppSetsFrom = "   FROM CRAppSetData T2,ControllerData T1                        ";
constexpr const char* kOrnix4AppSetsOrder = "  ORDER BY T2.ControllerNo,T2.AppSetNo                           ";
constexpr const char* kPelmor40AppSets =
    " SELECT T1.* FROM DeviceUnit T2,KX480AppSet T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY T1.DeviceNo,T1.AppSetNo ";
constexpr const char* kInsertAppSet =
    "INSERT INTO kx480_app_set (group_no, group_name, ctrlno, entry_reader, exit_reader, door_exit, "
    "door_pin_timezone, holder_pin_timezone, exception_timezone, exception_exit, week_timezone, week_exit) "
    "VALUES (:group_no, :group_name, :ctrlno, :entry_reader, :exit_reader, :door_exit, :door_pin_timezone, "
    ":holder_pin_timezone, :exception_timezone, :exception_exit, :week_timezone, :week_exit)";
constexpr const char* kUpdateAppSet =
    "UPDATE kx480_app_set SET group_name = :group_name, entry_reader = :entry_reader, exit_reader = :exit_reader, "
    "door_exit = :door_exit, door_pin_timezone = :door_pin_timezone, holder_pin_timezone = :holder_pin_timezone, "
    "exception_timezone = :exception_timezone, exception_exit = :exception_exit, week_timezone = :week_timezone, "
    "week_exit = :week_exit WHERE ctrlno = :ctrlno AND group_no = :group_no";

constexpr const char* kDeleteDiSets = " DELETE FROM kx480_di_set ";
constexpr const char* kDestinationDiSets = " SELECT * FROM kx480_di_set ";
constexpr const char* kOrnix4DiSetsFrom = "   FROM CRDISetData T2,ControllerData T1                         ";
constexpr const char* kOrnix4DiSetsOrder = "  ORDER BY T2.ControllerNo,T2.DISetNo                            ";
constexpr const char* kPelmor40DiSets =
    " SELECT T1.* FROM DeviceUnit T2,KX480DiSet T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY T1.DeviceNo,T1.DiSetNo ";
constexpr const char* kInsertDiSet =
    "INSERT INTO kx480_di_set (group_no, ctrlno, group_name, exception_timezone, week_timezone, di1_id, di1_ch, "
    "di1_status, di2_id, di2_ch, di2_status, di3_id, di3_ch, di3_status, di4_id, di4_ch, di4_status) "
    "VALUES (:group_no, :ctrlno, :group_name, :exception_timezone, :week_timezone, :di1_id, :di1_ch, :di1_status, "
    ":di2_id, :di2_ch, :di2_status, :di3_id, :di3_ch, :di3_status, :di4_id, :di4_ch, :di4_status)";
constexpr const char* kUpdateDiSet =
    "UPDATE kx480_di_set SET group_name = :group_name, exception_timezone = :exception_timezone, "
    "week_timezone = :week_timezone, di1_id = :di1_id, di1_ch = :di1_ch, di1_status = :di1_status, "
    "di2_id = :di2_id, di2_ch = :di2_ch, di2_status = :di2_status, di3_id = :di3_id, di3_ch = :di3_ch, "
    "di3_status = :di3_status, di4_id = :di4_id, di4_ch = :di4_ch, di4_status = :di4_status "
    "WHERE ctrlno = :ctrlno AND group_no = :group_no";

constexpr const char* kDeleteDoSets = " DELETE FROM kx480_do_set ";
constexpr const char* kDestinationDoSets = " SELECT * FROM kx480_do_set ";
constexpr const char* kOrnix4DoSetsFrom = "   FROM CRDOSetData T2,ControllerData T1                         ";
constexpr const char* kOrnix4DoSetsOrder = "  ORDER BY T2.ControllerNo,T2.DOSetNo                            ";
constexpr const char* kPelmor40DoSets =
    " SELECT T1.* FROM DeviceUnit T2,KX480DoSet T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY T1.DeviceNo,T1.DoSetNo ";
constexpr const char* kInsertDoSet =
    "INSERT INTO kx480_do_set (group_no, ctrlno, group_name, exception_timezone, week_timezone, active_mode) "
    "VALUES (:group_no, :ctrlno, :group_name, :exception_timezone, :week_timezone, :active_mode)";
constexpr const char* kUpdateDoSet =
    "UPDATE kx480_do_set SET group_name = :group_name, exception_timezone = :exception_timezone, "
    "week_timezone = :week_timezone, active_mode = :active_mode WHERE ctrlno = :ctrlno AND group_no = :group_no";

constexpr const char* kDeleteFlows = " DELETE FROM kx480_flow ";
constexpr const char* kDestinationFlows = " SELECT * FROM kx480_flow ";
constexpr const char* kOrnix4FlowsFrom = "   FROM CRFlowData T2,ControllerData T1                          ";
constexpr const char* kOrnix4FlowsOrder = "  ORDER BY T1.ControllerNo,T2.EventNo                            ";
constexpr const char* kPelmor40Flows =
    " SELECT T1.* FROM DeviceUnit T2,KX480Flow T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY T1.DeviceNo,T1.FlowNo ";
constexpr const char* kDeleteControllerFlows = "DELETE FROM kx480_flow WHERE ctrlno = :ctrlno";
constexpr const char* kInsertFlow =
    "INSERT INTO kx480_flow (ctrlno, flow_no, event_type_no, event_id, event_ch, delay_time, action_type_no, "
    "action_id, action_ch, action_method, action_time) VALUES (:ctrlno, :flow_no, :event_type_no, :event_id, "
    ":event_ch, :delay_time, :action_type_no, :action_id, :action_ch, :action_method, :action_time)";
// clang-format on
const run::DestinationInsert kFlowRow{
    .sql = kInsertFlow,
    .table = "kx480_flow",
    .columns = {"ctrlno", "flow_no", "event_type_no", "event_id", "event_ch", "delay_time", "action_type_no",
                "action_id", "action_ch", "action_method", "action_time"},
};

// ---- what each converter reads and writes

// The column names "<word><n><ending>" for n = first .. last.
std::vector<std::string> numberedNames(const std::string& word, int first, int last, const std::string& ending = {}) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n)
        names.push_back(word + std::to_string(n) + ending);
    return names;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The holiday and weekday time zones of an ORNIX4 input or output set.
std::vector<std::string> ornix4PackedZones() {
    return joined({numberedNames("Holiday", 1, 8, "TZ"), numberedNames("Weekday", 1, 7, "TZ")});
}

// A rule-set table, keyed by controller and group: read whole, written by its insert and update.
std::vector<run::DestinationUse> ruleSetTable(const std::string& table, const std::vector<std::string>& values) {
    return {
        {.table = table,
         .rights = run::kSelect | run::kInsert,
         .columns = joined({{"ctrlno", "group_no"}, values}),
         .wholeRows = true},
        {.table = table, .rights = run::kUpdate, .columns = values},
        {.table = table, .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
    };
}

const run::TableUses kAppSetUses{
    .destination = ruleSetTable(
        "kx480_app_set", {"group_name", "entry_reader", "exit_reader", "door_exit", "door_pin_timezone",
                          "holder_pin_timezone", "exception_timezone", "exception_exit", "week_timezone", "week_exit"}),
    .source =
        {
            {.table = "CRAppSetData",
             .columns = joined({{"ControllerNo", "AppSetNo", "AppSetDescription"},
                                numberedNames("PassReader", 1, 8),
                                numberedNames("Door", 1, 4, "Out"),
                                numberedNames("Door", 1, 4, "SecurityPinTZ"),
                                numberedNames("Door", 1, 4, "PersonPinTZ"),
                                numberedNames("Holiday", 1, 8, "TZ"),
                                numberedNames("Holiday", 1, 8, "Out"),
                                numberedNames("Weekday", 1, 7, "TZ"),
                                numberedNames("Weekday", 1, 7, "Out")}),
             .when = run::UseWhen::Ornix4},
            {.table = "KX480AppSet",
             .columns = {"DeviceNo", "AppSetNo", "Description", "EntryReader", "ExitReader", "DoorExit",
                         "DoorPINTimeZone", "HolderPINTimeZone", "HolidayTimeZone", "HolidayExit", "WeekTimeZone",
                         "WeekExit"},
             .when = run::UseWhen::Pelmor40},
        },
};

const run::TableUses kDiSetUses{
    .destination = ruleSetTable("kx480_di_set", joined({{"group_name", "exception_timezone", "week_timezone"},
                                                        numberedNames("di", 1, 4, "_id"),
                                                        numberedNames("di", 1, 4, "_ch"),
                                                        numberedNames("di", 1, 4, "_status")})),
    .source =
        {
            {.table = "CRDISetData",
             .columns = joined({{"ControllerNo", "DISetNo"},
                                ornix4PackedZones(),
                                numberedNames("DI", 1, 4, "ModuleID"),
                                numberedNames("DI", 1, 4, "ModuleChannel"),
                                numberedNames("DI", 1, 4, "ModuleStatus")}),
             .when = run::UseWhen::Ornix4},
            {.table = "KX480DiSet",
             .columns = joined({{"DeviceNo", "DiSetNo", "Description", "HolidayTimeZone", "WeekTimeZone"},
                                numberedNames("DI", 1, 4, "ID"),
                                numberedNames("DI", 1, 4, "CH"),
                                numberedNames("DI", 1, 4, "Status")}),
             .when = run::UseWhen::Pelmor40},
        },
};

const run::TableUses kDoSetUses{
    .destination = ruleSetTable("kx480_do_set", {"group_name", "exception_timezone", "week_timezone", "active_mode"}),
    .source =
        {
            {.table = "CRDOSetData",
             .columns = joined({{"ControllerNo", "DOSetNo", "ProcessType"}, ornix4PackedZones()}),
             .when = run::UseWhen::Ornix4},
            {.table = "KX480DoSet",
             .columns = {"DeviceNo", "DoSetNo", "Description", "HolidayTimeZone", "WeekTimeZone", "ActiveMode"},
             .when = run::UseWhen::Pelmor40},
        },
};

// Flows are deleted per controller in every run, not only with delete-first.
const run::TableUses kFlowUses{
    .destination =
        {
            {.table = "kx480_flow",
             .rights = run::kSelect | run::kInsert,
             .columns = kFlowRow.columns,
             .wholeRows = true},
            {.table = "kx480_flow", .rights = run::kDelete},
        },
    .source =
        {
            {.table = "CRFlowData",
             .columns = {"ControllerNo", "EventNo", "EventID", "EventChannel", "ActionDelay", "ActionNo", "ActionID",
                         "ActionChannel", "ActionMethod", "ActionTime"},
             .when = run::UseWhen::Ornix4},
            {.table = "KX480Flow",
             .columns = {"DeviceNo", "FlowNo", "EventTypeNo", "EventID", "EventCH", "DelayTime", "ActionTypeNo",
                         "ActionID", "ActionCH", "ActionMethod", "ActionTime"},
             .when = run::UseWhen::Pelmor40},
        },
};

// The PELMOR-40 rows of each rule-set table are read joined with their device units.
run::TableUses withControllers(const run::TableUses& uses) {
    return uses.plus(controllerWalkUses(run::UseWhen::Always))
        .plus({.source = {{.table = "DeviceUnit", .columns = {"DeviceNo"}, .when = run::UseWhen::Pelmor40}}});
}

// ---- the values of one row

// Reads the text of one destination column from the current source record.
using Reader = std::function<std::string(const run::SourceRecord&)>;

Reader asStored(run::FieldRef field) {
    return [field](const run::SourceRecord& r) { return r.asStored(field); };
}
Reader trimmed(run::FieldRef field) {
    return [field](const run::SourceRecord& r) { return r.trimmed(field); };
}
// The plain decimal integer, without leading zeros.
Reader wholeNumber(run::FieldRef field) {
    return [field](const run::SourceRecord& r) { return data::formatNumber(r.value(field).asInteger(), "0"); };
}
// A fixed word followed by the trimmed field ("DoSet #2").
Reader numberedName(std::string word, run::FieldRef field) {
    return [word = std::move(word), field](const run::SourceRecord& r) { return word + r.trimmed(field); };
}

// The source columns "<word><n><ending>" for n = first .. last, in item order.
std::vector<run::FieldRef> numbered(run::FieldList& source, const std::string& word, int first, int last,
                                    const std::string& ending = {}) {
    std::vector<run::FieldRef> fields;
    for (int n = first; n <= last; ++n)
        fields.push_back(source(word + std::to_string(n) + ending));
    return fields;
}

// One character per item: "1" for a true flag, "0" for a false one.
Reader flags(std::vector<run::FieldRef> items) {
    return [items = std::move(items)](const run::SourceRecord& r) {
        std::string packed;
        for (const run::FieldRef& item : items)
            packed += r.value(item).asBoolean() ? "1" : "0";
        return packed;
    };
}

// Two digits per item, zero-padded. A zone of 100 or more, or below 0, takes more room, and the
// items after it move along: nothing separates them.
Reader zones(std::vector<run::FieldRef> items) {
    return [items = std::move(items)](const run::SourceRecord& r) {
        std::string packed;
        for (const run::FieldRef& item : items)
            packed += data::formatNumber(r.value(item).asInteger(), "00");
        return packed;
    };
}

data::Value text(std::string value) { return data::Value::text(std::move(value)); }

// ---- the shape of the three rule-set converters

// A destination column besides the key and how its value is read.
struct ValueColumn {
    std::string column;
    Reader read;
};

// The statements of one rule-set table. Its key is (ctrlno, group_no).
struct RuleSetTable {
    data::Query run::Workspace::*lookup;
    const char* deleteFirst;
    const char* destination;
    const char* insert;  // both bind :group_no, :ctrlno and every value column by its name
    const char* update;
};

// Where the rows of the chosen product come from and how one row reads.
struct RuleSetSource {
    std::string sql;
    run::FieldRef controllerNo;
    run::FieldRef groupNo;
    std::vector<ValueColumn> values;
};

// A row is written only for a controller that stands in `controllers`. It updates the row of the
// same controller and group when the table held one as the converter started, else it is inserted.
// Every value of the row is read before anything is written.
// A row that holds the values already is left as it is, and a row that stood in the table before
// is left to the last source row of its controller and group.
void runRuleSet(run::Workspace& ws, const RuleSetTable& table, run::FieldList& source, const RuleSetSource& from) {
    run::FieldList lookup(ws.*table.lookup);
    const run::FieldRef ctrlno = lookup("ctrlno"), groupNo = lookup("group_no");
    run::LaterWrites laterWrites;
    const auto rowOf = [](const std::string& controllerNo, const std::string& number) {
        return KeyedWriter::rowOf(controllerNo) + "|" + KeyedWriter::rowOf(number);
    };
    walkControllers(ws,
                    {
                        .destination = &lookup,
                        .deleteFirst = {table.deleteFirst},
                        .destinationStatement = table.destination,
                        .source = &source,
                        .controllerNo = from.controllerNo,
                        .sourceKey = {from.groupNo},
                        .sourceSql = [&] { return from.sql; },
                        .scan =
                            [&](const run::SourceRecord& r, const std::string& controllerNo) {
                                laterWrites.note(rowOf(controllerNo, r.trimmed(from.groupNo)), ws.adqMain.recNo());
                            },
                        .record =
                            [&](const run::SourceRecord& r, const std::string& controllerNo) {
                                const std::string number = r.trimmed(from.groupNo);
                                run::StatementParams params{{"group_no", text(number)}, {"ctrlno", text(controllerNo)}};
                                for (const ValueColumn& value : from.values)
                                    params.emplace_back(value.column, text(value.read(r)));
                                const bool found = run::LocateByKeys2(ws, ctrlno, groupNo, controllerNo, number);
                                if (!found) {
                                    run::executeStep(ws, table.insert, params);
                                    return run::RecordResult::Inserted;
                                }
                                if (laterWrites.writtenAfterCurrent(ws, rowOf(controllerNo, number)))
                                    return run::passOver(run::PassOverReason::LaterRecordSameRow);
                                if (!run::storedRowHolds(ctrlno.query(), params))
                                    run::executeStep(ws, table.update, params);
                                return run::RecordResult::Updated;
                            },
                    });
}

// The holiday and weekday time zones of an input or output set, packed from their own columns.
void addPackedZones(std::vector<ValueColumn>& values, run::FieldList& source) {
    values.push_back({"exception_timezone", zones(numbered(source, "Holiday", 1, 8, "TZ"))});
    values.push_back({"week_timezone", zones(numbered(source, "Weekday", 1, 7, "TZ"))});
}

// di<n>_id, di<n>_ch, di<n>_status of the inputs 1 to 4, from the source columns "DI<n>" followed
// by the three given endings.
void addInputs(std::vector<ValueColumn>& values, run::FieldList& source, const std::array<const char*, 3>& endings,
               Reader (*read)(run::FieldRef)) {
    static constexpr std::array<const char*, 3> kParts = {"_id", "_ch", "_status"};
    for (int n = 1; n <= 4; ++n)
        for (std::size_t part = 0; part < kParts.size(); ++part)
            values.push_back(
                {"di" + std::to_string(n) + kParts[part], read(source("DI" + std::to_string(n) + endings[part]))});
}

}  // namespace

const run::TableUses& AppSetUses() {
    static const run::TableUses uses = withControllers(kAppSetUses);
    return uses;
}
const run::TableUses& DiSetUses() {
    static const run::TableUses uses = withControllers(kDiSetUses);
    return uses;
}
const run::TableUses& DoSetUses() {
    static const run::TableUses uses = withControllers(kDoSetUses);
    return uses;
}
const run::TableUses& FlowUses() {
    static const run::TableUses uses = withControllers(kFlowUses);
    return uses;
}

void ConvertAppSets(run::Workspace& ws) {
    const RuleSetTable table{&run::Workspace::adqKX480AppSet, kDeleteAppSets, kDestinationAppSets, kInsertAppSet,
                             kUpdateAppSet};
    run::FieldList source(ws.adqMain);
    if (ws.options.ornix4()) {
        runRuleSet(ws, table, source,
                   {linkedControllerRowsSql(kOrnix4AppSetsFrom, kOrnix4AppSetsOrder),
                    controllerColumn(ws, source),
                    source("AppSetNo"),
                    {
                        {"group_name", trimmed(source("AppSetDescription"))},
                        {"entry_reader", flags(numbered(source, "PassReader", 1, 4))},
                        {"exit_reader", flags(numbered(source, "PassReader", 5, 8))},
                        {"door_exit", flags(numbered(source, "Door", 1, 4, "Out"))},
                        {"door_pin_timezone", zones(numbered(source, "Door", 1, 4, "SecurityPinTZ"))},
                        {"holder_pin_timezone", zones(numbered(source, "Door", 1, 4, "PersonPinTZ"))},
                        {"exception_timezone", zones(numbered(source, "Holiday", 1, 8, "TZ"))},
                        {"exception_exit", flags(numbered(source, "Holiday", 1, 8, "Out"))},
                        {"week_timezone", zones(numbered(source, "Weekday", 1, 7, "TZ"))},
                        {"week_exit", flags(numbered(source, "Weekday", 1, 7, "Out"))},
                    }});
        return;
    }
    // The packed texts are stored ready and copied with the blanks they hold.
    runRuleSet(ws, table, source,
               {kPelmor40AppSets,
                controllerColumn(ws, source),
                source("AppSetNo"),
                {
                    {"group_name", trimmed(source("Description"))},
                    {"entry_reader", asStored(source("EntryReader"))},
                    {"exit_reader", asStored(source("ExitReader"))},
                    {"door_exit", asStored(source("DoorExit"))},
                    {"door_pin_timezone", asStored(source("DoorPINTimeZone"))},
                    {"holder_pin_timezone", asStored(source("HolderPINTimeZone"))},
                    {"exception_timezone", asStored(source("HolidayTimeZone"))},
                    {"exception_exit", asStored(source("HolidayExit"))},
                    {"week_timezone", asStored(source("WeekTimeZone"))},
                    {"week_exit", asStored(source("WeekExit"))},
                }});
}

void ConvertDiSets(run::Workspace& ws) {
    const RuleSetTable table{&run::Workspace::adqKX480DiSet, kDeleteDiSets, kDestinationDiSets, kInsertDiSet,
                             kUpdateDiSet};
    run::FieldList source(ws.adqMain);
    std::vector<ValueColumn> values;
    if (ws.options.ornix4()) {
        // No name column: the name is made from the set number.
        const run::FieldRef setNo = source("DISetNo");
        values.push_back({"group_name", numberedName("DiSetNo #", setNo)});
        addPackedZones(values, source);
        addInputs(values, source, {"ModuleID", "ModuleChannel", "ModuleStatus"}, wholeNumber);
        runRuleSet(ws, table, source,
                   {linkedControllerRowsSql(kOrnix4DiSetsFrom, kOrnix4DiSetsOrder), controllerColumn(ws, source), setNo,
                    std::move(values)});
        return;
    }
    values = {
        {"group_name", trimmed(source("Description"))},
        {"exception_timezone", trimmed(source("HolidayTimeZone"))},
        {"week_timezone", trimmed(source("WeekTimeZone"))},
    };
    addInputs(values, source, {"ID", "CH", "Status"}, asStored);
    runRuleSet(ws, table, source,
               {kPelmor40DiSets, controllerColumn(ws, source), source("DiSetNo"), std::move(values)});
}

void ConvertDoSets(run::Workspace& ws) {
    const RuleSetTable table{&run::Workspace::adqKX480DoSet, kDeleteDoSets, kDestinationDoSets, kInsertDoSet,
                             kUpdateDoSet};
    run::FieldList source(ws.adqMain);
    std::vector<ValueColumn> values;
    if (ws.options.ornix4()) {
        // No name column: the name is made from the set number.
        const run::FieldRef setNo = source("DOSetNo");
        values.push_back({"group_name", numberedName("DoSet #", setNo)});
        addPackedZones(values, source);
        values.push_back({"active_mode", trimmed(source("ProcessType"))});
        runRuleSet(ws, table, source,
                   {linkedControllerRowsSql(kOrnix4DoSetsFrom, kOrnix4DoSetsOrder), controllerColumn(ws, source), setNo,
                    std::move(values)});
        return;
    }
    // Unlike the input sets, name and zones keep the blanks the source holds.
    values = {
        {"group_name", asStored(source("Description"))},
        {"exception_timezone", asStored(source("HolidayTimeZone"))},
        {"week_timezone", asStored(source("WeekTimeZone"))},
        {"active_mode", asStored(source("ActiveMode"))},
    };
    runRuleSet(ws, table, source,
               {kPelmor40DoSets, controllerColumn(ws, source), source("DoSetNo"), std::move(values)});
}

// Flows are not looked up: the first time the ordered rows reach a controller, all its flows are
// deleted, and every row is inserted under the next number of its controller, from 1.
void ConvertFlows(run::Workspace& ws) {
    struct FlowColumn {
        const char* column;
        const char* ornix4;
        const char* pelmor40;
    };
    static constexpr std::array<FlowColumn, 9> kFlowColumns = {{
        {"event_type_no", "EventNo", "EventTypeNo"},
        {"event_id", "EventID", "EventID"},
        {"event_ch", "EventChannel", "EventCH"},
        {"delay_time", "ActionDelay", "DelayTime"},
        {"action_type_no", "ActionNo", "ActionTypeNo"},
        {"action_id", "ActionID", "ActionID"},
        {"action_ch", "ActionChannel", "ActionCH"},
        {"action_method", "ActionMethod", "ActionMethod"},
        {"action_time", "ActionTime", "ActionTime"},
    }};
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), flows(ws.adqKX480Flow);
    const run::FieldRef controllerNo = controllerColumn(ws, source);
    std::vector<std::pair<const char*, run::FieldRef>> values;
    for (const FlowColumn& c : kFlowColumns)
        values.emplace_back(c.column, source(ornix4 ? c.ornix4 : c.pelmor40));

    const run::FieldRef storedCtrlno = flows("ctrlno"), storedFlowNo = flows("flow_no");
    // The flows each converted controller gets, in order, as the loop will number them.
    std::map<std::string, std::vector<run::StatementParams>> sourceFlows;
    const auto flowValues = [&](const run::SourceRecord& r) {
        run::StatementParams params;
        // Every value is a decimal integer read from the trimmed text; empty texts and other texts
        // count as 0.
        for (const auto& [column, field] : values)
            params.emplace_back(column, text(std::to_string(data::wholeNumberOr(r.trimmed(field), 0))));
        return params;
    };
    // Whether the table holds exactly the flows the controller gets: then they stay as they are.
    // The stored flows of each controller, counted once (the statements of this converter do not
    // change the rows opened).
    std::optional<std::map<std::string, std::size_t>> storedCounts;
    const auto flowsStored = [&](const std::string& key) {
        const auto wanted = sourceFlows.find(key);
        if (wanted == sourceFlows.end()) return false;
        data::Dataset& stored = storedCtrlno.query();
        if (!storedCounts) {
            storedCounts.emplace();
            for (stored.first(); !stored.eof(); stored.next())
                ++(*storedCounts)[storedCtrlno.value().asText()];
        }
        const std::string controller =
            data::convertForColumn(text(key), stored.columns()[storedCtrlno.index()].type).asText();
        const auto counted = storedCounts->find(controller);
        const std::size_t count = counted == storedCounts->end() ? 0 : counted->second;
        if (count != wanted->second.size()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!run::LocateByKeys2(ws, storedCtrlno, storedFlowNo, key, std::to_string(i + 1)) ||
                !run::storedRowHolds(stored, wanted->second[i]))
                return false;
        }
        return true;
    };

    std::string previousController, storedController;
    std::int64_t flowNo = 0;
    walkControllers(ws, {
                            .destination = &flows,
                            .deleteFirst = {kDeleteFlows},
                            // Only its existence matters; its rows are not used.
                            .destinationStatement = kDestinationFlows,
                            .source = &source,
                            .controllerNo = controllerNo,
                            // A flow row has no number of its own in the source: its controller and event tell it.
                            .sourceKey = {values[0].second, values[1].second, values[2].second},
                            .sourceSql =
                                [&] {
                                    return ornix4 ? linkedControllerRowsSql(kOrnix4FlowsFrom, kOrnix4FlowsOrder)
                                                  : std::string(kPelmor40Flows);
                                },
                            .scan =
                                [&](const run::SourceRecord& r, const std::string& key) {
                                    run::StatementParams params = flowValues(r);
                                    std::vector<run::StatementParams>& flowsOfController = sourceFlows[key];
                                    params.emplace_back("ctrlno", text(key));
                                    params.emplace_back("flow_no", text(std::to_string(flowsOfController.size() + 1)));
                                    flowsOfController.push_back(std::move(params));
                                },
                            // Rows of a controller that is not converted are passed over before they are seen
                            // here: they do not count as a new controller either.
                            .record =
                                [&](const run::SourceRecord& r, const std::string& key) {
                                    run::StatementParams params = flowValues(r);
                                    if (key != previousController && flowsStored(key)) {
                                        // The controller's flows are stored as they are: none is deleted or
                                        // written again.
                                        previousController = storedController = key;
                                        flowNo = 1;
                                        return run::RecordResult::Updated;
                                    }
                                    if (key == storedController) {
                                        ++flowNo;
                                        return run::RecordResult::Updated;
                                    }
                                    if (key != previousController) {
                                        // A failed delete leaves the counter where the controller before stopped.
                                        previousController = key;
                                        storedController.clear();
                                        run::setStatement(ws.onDestination(ws.adqChk), kDeleteControllerFlows,
                                                          {{"ctrlno", text(key)}})
                                            .execSql();
                                        ws.adqChk.close();
                                        flowNo = 1;
                                    } else {
                                        ++flowNo;  // also after a failed insert: the numbering then has a gap
                                    }
                                    params.emplace_back("ctrlno", text(key));
                                    params.emplace_back("flow_no", text(std::to_string(flowNo)));
                                    run::insertStep(ws, kFlowRow, params);
                                    return run::RecordResult::Inserted;
                                },
                            .alsoClosing = {&ws.adqChk},
                        });
}

}  // namespace kaven::convert
