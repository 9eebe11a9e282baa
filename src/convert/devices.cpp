// Converters of devices: controllers with their default doors, and door settings.
#include "convert/devices.h"

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/controller_walk.h"
#include "core/conversions.h"
#include "core/errors.h"
#include "run/frame.h"
#include "run/record_steps.h"
#include "run/statement.h"
#include "run/verify.h"

namespace kaven::convert {

namespace {

constexpr const char* kDeleteDoors = " DELETE FROM doors ";
constexpr const char* kDeleteControllers = " DELETE FROM controllers ";
const data::TableSelect kDestinationControllers{"controllers", " "};
constexpr const char* kSourceDevicesWithPorts =
    " SELECT T1.*,T2.DevicePortValue FROM DevicePort T2,DeviceUnit T1 WHERE T1.DevicePortNo = T2.DevicePortNo  ";
constexpr const char* kControllerByNumber = " SELECT * FROM controllers WHERE ctrlno = :ctrlno ";
constexpr const char* kDoorUnitsOfDevice = " SELECT * FROM DoorUnit WHERE DeviceNo = :DeviceNo ";
const data::TableSelect kDoorsOfController{"doors", " WHERE ctrlno = :ctrlno "};

constexpr const char* kSourceDoorsOfDevices =
    " SELECT T1.* FROM DeviceUnit T2,KX480Door T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY T1.DeviceNo,T1.DoorNo ";
constexpr const char* kDoorOfController = " SELECT * FROM doors WHERE ctrlno = :ctrlno AND doorno = :doorno ";
// The name and the priority of a door are never changed by its settings.
constexpr const char* kUpdateDoorSettings =
    " UPDATE doors SET cid = :cid, door_pin = :door_pin, apb_level = :apb_level, relay_id = :relay_id, "
    "relay_ch = :relay_ch, relay_time = :relay_time, sensor_id = :sensor_id, sensor_ch = :sensor_ch, "
    "sensor_status = :sensor_status WHERE ctrlno = :ctrlno AND doorno = :doorno ";
constexpr const char* kInsertDoor =
    " INSERT INTO doors (doorno, doorname, cid, ctrlno, priority, door_pin, apb_level, relay_id, relay_ch, "
    "relay_time, sensor_id, sensor_ch, sensor_status) VALUES (:doorno, :doorname, :cid, :ctrlno, :priority, "
    ":door_pin, :apb_level, :relay_id, :relay_ch, :relay_time, :sensor_id, :sensor_ch, :sensor_status) ";

// The columns of every door of an ORNIX4 controller row, "Door<n>..." and "DoorName<n>" for doors
// 1 to 4.
std::vector<std::string> ornix4DoorSourceColumns() {
    std::vector<std::string> columns;
    for (int door = 1; door <= 4; ++door) {
        const std::string prefix = "Door" + std::to_string(door);
        columns.push_back("DoorName" + std::to_string(door));
        for (const char* setting : {"SecurityPin", "APBLevel", "RelayID", "RelayChannel", "RelayTime", "SensorID",
                                    "SensorChannel", "SensorStatus", "ExecAPB", "OutReader", "InReader"})
            columns.push_back(prefix + setting);
    }
    return columns;
}

const std::vector<std::string> kDoorColumns{"doorno",    "doorname",  "cid",          "ctrlno",   "priority",
                                            "door_pin",  "apb_level", "relay_id",     "relay_ch", "relay_time",
                                            "sensor_id", "sensor_ch", "sensor_status"};
const run::TableUses kDeviceUses{
    .destination =
        {
            {.table = "controllers",
             .rights = run::kSelect | run::kInsert | run::kUpdate,
             .columns = {"ctrlno", "ctrlname", "active", "ctrlid", "ctrlsn", "conmode", "convalue", "ctrldesc",
                         "ctrltype_id"},
             .wholeRows = true},
            {.table = "controllers", .rights = run::kSelect, .columns = {"id"}},
            {.table = "doors", .rights = run::kSelect | run::kInsert, .columns = kDoorColumns, .wholeRows = true},
            {.table = "doors", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
            {.table = "controllers", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "ControllerData",
             .columns = {"ControllerNo", "ControllerName", "ControllerType", "LinkFlag", "DoorName1", "DoorName2",
                         "DoorName3", "DoorName4"},
             .when = run::UseWhen::Ornix4},
            {.table = "DeviceUnit",
             .columns = {"DeviceNo", "DeviceName", "DeviceID", "DevicePortNo"},
             .when = run::UseWhen::Pelmor40},
            {.table = "DevicePort", .columns = {"DevicePortNo", "DevicePortValue"}, .when = run::UseWhen::Pelmor40},
            {.table = "DoorUnit", .columns = {"DeviceNo", "DoorChannel", "DoorName"}, .when = run::UseWhen::Pelmor40},
        },
};
const run::TableUses kDoorUses{
    .destination =
        {
            {.table = "doors", .rights = run::kSelect, .columns = {"doorno", "ctrlno"}, .wholeRows = true},
            {.table = "doors", .rights = run::kInsert, .columns = kDoorColumns},
            {.table = "doors",
             .rights = run::kUpdate,
             .columns = {"cid", "door_pin", "apb_level", "relay_id", "relay_ch", "relay_time", "sensor_id", "sensor_ch",
                         "sensor_status"}},
        },
    .source =
        {
            {.table = "ControllerData", .columns = ornix4DoorSourceColumns(), .when = run::UseWhen::Ornix4},
            {.table = "KX480Door",
             .columns = {"DeviceNo", "DoorNo", "DoorName", "DoorPIN", "APBLevel", "RelayID", "RelayCH", "RelayTime",
                         "SensorID", "SensorCH", "SensorStatus"},
             .when = run::UseWhen::Pelmor40},
            {.table = "DeviceUnit", .columns = {"DeviceNo"}, .when = run::UseWhen::Pelmor40},
        },
};

// Every ORNIX4 controller is reached through the first serial port.
constexpr const char* kOrnix4PortSetting = "COM1:19200,e,8,1";
constexpr const char* kControllerType = "2";
constexpr int kDoorsPerController = 4;
constexpr int kDoorPriority = 4;

std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A port text naming a COM port in any letter case and position is a serial connection ("0");
// anything else (a network address) is "1".
std::string connectionMode(const std::string& portText) {
    return upperCase(portText).find("COM") != std::string::npos ? "0" : "1";
}

// The settings of one door as the destination's `doors` holds them, all as text.
struct DoorSettings {
    std::string doorNo;
    std::string name;
    std::optional<std::string> pin;  // nothing: NULL
    std::string apbLevel;
    std::string relayId;
    std::string relayChannel;
    std::string relayTime;
    std::string sensorId;
    std::string sensorChannel;
    std::string sensorStatus;
};

// A door as a controller gets it before its settings are known: relay and sensor on the channel
// of the door's own number, five seconds of relay time, no PIN.
DoorSettings defaultDoor(int door, const std::string& name) {
    const std::string number = std::to_string(door);
    return {.doorNo = number,
            .name = name,
            .pin = std::nullopt,
            .apbLevel = "0",
            .relayId = "0",
            .relayChannel = number,
            .relayTime = "5",
            .sensorId = "0",
            .sensorChannel = number,
            .sensorStatus = "0"};
}

// The name a door without a name of its own gets: "Door #" + controller id as "0000" + "-" + door
// as "00" (the patterns pad, they never cut).
std::string defaultDoorName(std::int64_t controllerId, int door) {
    return "Door #" + data::formatNumber(controllerId, "0000") + "-" + data::formatNumber(door, "00");
}

data::Value text(const std::string& value) { return data::Value::text(value); }

// A value of a number column: the empty text (a source field without a value) is no number and
// is stored as NULL, as a posted record stores it.
data::Value numberValue(const std::string& value) { return value.empty() ? data::Value() : data::Value::text(value); }

// The door's settings and its controller's row id, as the UPDATE and the INSERT bind them.
run::StatementParams settingParams(const std::string& controllerNo, const std::string& cid, const DoorSettings& door) {
    return {{"cid", numberValue(cid)},
            {"door_pin", door.pin ? text(*door.pin) : data::Value()},
            {"apb_level", numberValue(door.apbLevel)},
            {"relay_id", numberValue(door.relayId)},
            {"relay_ch", numberValue(door.relayChannel)},
            {"relay_time", numberValue(door.relayTime)},
            {"sensor_id", numberValue(door.sensorId)},
            {"sensor_ch", numberValue(door.sensorChannel)},
            {"sensor_status", numberValue(door.sensorStatus)},
            {"ctrlno", text(controllerNo)},
            {"doorno", numberValue(door.doorNo)}};
}

// Changes the settings of the door that `located` stands on, unless it holds them already.
void updateDoorSettings(run::Workspace& ws, data::Dataset& located, const std::string& controllerNo,
                        const std::string& cid, const DoorSettings& door) {
    const run::StatementParams params = settingParams(controllerNo, cid, door);
    run::noteRowLocated(ws, located);  // a verify with delete-first: the door comes back
    if (!run::storedRowHolds(located, params)) run::executeOnDestination(ws, kUpdateDoorSettings, params);
}

void insertDoor(run::Workspace& ws, const std::string& controllerNo, const std::string& cid, const DoorSettings& door) {
    run::StatementParams params = settingParams(controllerNo, cid, door);
    params.emplace_back("doorname", text(door.name));
    params.emplace_back("priority", text(std::to_string(kDoorPriority)));
    run::executeOnDestination(ws, kInsertDoor, params);
}

// ORNIX4 sensor states: "1" stays, "0" becomes "2", anything else "0".
std::string mappedSensorStatus(const std::string& status) {
    if (status == "1") return "1";
    if (status == "0") return "2";
    return "0";
}

// The source columns of one door's settings.
struct DoorColumns {
    run::FieldRef name, pin, apbLevel, relayId, relayChannel, relayTime, sensorId, sensorChannel, sensorStatus;
};

DoorColumns doorColumns(run::FieldList& source, const std::array<std::string, 9>& names) {
    return {source(names[0]), source(names[1]), source(names[2]), source(names[3]), source(names[4]),
            source(names[5]), source(names[6]), source(names[7]), source(names[8])};
}

// A door's settings as the source row holds them, each trimmed.
DoorSettings readDoor(const run::SourceRecord& r, const DoorColumns& c, std::string doorNo) {
    return {.doorNo = std::move(doorNo),
            .name = r.trimmed(c.name),
            .pin = r.trimmed(c.pin),
            .apbLevel = r.trimmed(c.apbLevel),
            .relayId = r.trimmed(c.relayId),
            .relayChannel = r.trimmed(c.relayChannel),
            .relayTime = r.trimmed(c.relayTime),
            .sensorId = r.trimmed(c.sensorId),
            .sensorChannel = r.trimmed(c.sensorChannel),
            .sensorStatus = r.trimmed(c.sensorStatus)};
}

// One door of an ORNIX4 controller row: its settings ("Door" + i + ...) and the columns of the APB
// and reader rules.
struct Ornix4DoorColumns {
    DoorColumns settings;
    run::FieldRef executeApb, exitReader, entryReader;
};

Ornix4DoorColumns ornix4DoorColumns(run::FieldList& source, int door) {
    const std::string prefix = "Door" + std::to_string(door);
    return {doorColumns(source, {"DoorName" + std::to_string(door), prefix + "SecurityPin", prefix + "APBLevel",
                                 prefix + "RelayID", prefix + "RelayChannel", prefix + "RelayTime", prefix + "SensorID",
                                 prefix + "SensorChannel", prefix + "SensorStatus"}),
            source(prefix + "ExecAPB"), source(prefix + "OutReader"), source(prefix + "InReader")};
}

// Which way the writes of one source row went, for the run report: a row that added a door counts
// as inserted, else one that changed a door as updated; a row that wrote nothing is passed over.
class RowOutcome {
public:
    void inserted() { inserted_ = true; }
    void updated() { updated_ = true; }
    run::RecordResult result() const {
        if (inserted_) return run::RecordResult::Inserted;
        return updated_ ? run::RecordResult::Updated : run::passOver(run::PassOverReason::DoorLeftAsItIs);
    }

private:
    bool inserted_ = false;
    bool updated_ = false;
};

}  // namespace

const run::TableUses& DeviceUses() { return kDeviceUses; }

const run::TableUses& DoorUses() {
    static const run::TableUses uses = kDoorUses.plus(controllerWalkUses(run::UseWhen::Always));
    return uses;
}

void ConvertDevices(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), controllers(ws.adqDeviceUnit);
    const run::FieldRef number = controllerColumn(ws, source);
    const run::FieldRef name = source(ornix4 ? "ControllerName" : "DeviceName");
    std::vector<run::FieldRef> doorNames;         // ORNIX4: the names stand in the controller row
    std::optional<run::FieldRef> deviceId, port;  // PELMOR-40
    if (ornix4) {
        for (int door = 1; door <= kDoorsPerController; ++door)
            doorNames.push_back(source("DoorName" + std::to_string(door)));
    } else {
        deviceId = source("DeviceID");
        port = source("DevicePortValue");
    }
    const run::FieldRef ctrlno = controllers("ctrlno"), ctrlname = controllers("ctrlname"),
                        active = controllers("active"), ctrlid = controllers("ctrlid"), ctrlsn = controllers("ctrlsn"),
                        conmode = controllers("conmode"), convalue = controllers("convalue"),
                        ctrldesc = controllers("ctrldesc"), ctrltypeId = controllers("ctrltype_id");

    // The controller as stored, read again; one device's door names (PELMOR-40); a controller's doors.
    run::FieldList stored(ws.adqChk), doorUnits(ws.adqMain2), doors(ws.adqDoorUnit);
    const run::FieldRef storedId = stored("id"), storedNo = stored("ctrlno"), storedControllerId = stored("ctrlid");
    const run::FieldRef doorChannel = doorUnits("DoorChannel"), doorUnitName = doorUnits("DoorName");
    const run::FieldRef doorno = doors("doorno"), doorname = doors("doorname"), cid = doors("cid"),
                        doorCtrlno = doors("ctrlno"), priority = doors("priority"), doorPin = doors("door_pin"),
                        apbLevel = doors("apb_level"), relayId = doors("relay_id"), relayCh = doors("relay_ch"),
                        relayTime = doors("relay_time"), sensorId = doors("sensor_id"), sensorCh = doors("sensor_ch"),
                        sensorStatus = doors("sensor_status");

    auto sourceDoorNames = [&](const run::SourceRecord& r, const std::string& key) {
        std::array<std::string, kDoorsPerController> names{};
        if (ornix4) {
            for (int door = 0; door < kDoorsPerController; ++door)
                names[door] = r.trimmed(doorNames[door]);
            return names;
        }
        // Channels 1 to 4 of the device's door units; other channels are not doors of the controller.
        run::reopen(ws.onSource(ws.adqMain2), kDoorUnitsOfDevice, {{"DeviceNo", text(key)}}, &doorUnits);
        for (int door = 1; door <= kDoorsPerController; ++door)
            if (run::LocateByKey(ws, doorChannel, std::to_string(door))) names[door - 1] = doorUnitName.trimmed();
        return names;
    };

    // A controller without doors gets four; one that has any keeps them as they are.
    auto giveDefaultDoors = [&](const run::SourceRecord& r, const std::string& key) {
        run::reopen(ws.onDestination(ws.adqChk), kControllerByNumber, {{"ctrlno", text(key)}}, &stored);
        if (ws.adqChk.isEmpty()) return;
        const auto names = sourceDoorNames(r, key);
        const std::string controllerNo = storedNo.asStored(), controllerRowId = storedId.asStored();
        // After delete-first the controller has no door left: it gets its four again.
        if (ws.options.deleteFirst())
            for (int number = 1; number <= kDoorsPerController; ++number)
                run::noteRowGivenBack(ws, "doors", {{"ctrlno", controllerNo}, {"doorno", std::to_string(number)}});
        run::reopen(ws.onDestination(ws.adqDoorUnit), kDoorsOfController, {{"ctrlno", text(controllerNo)}}, &doors);
        if (!ws.adqDoorUnit.isEmpty()) return;
        for (int number = 1; number <= kDoorsPerController; ++number) {
            run::protectUnit(ws, [&] {
                std::string doorName = names[number - 1];
                if (doorName.empty()) doorName = defaultDoorName(storedControllerId.value().asInteger(), number);
                const DoorSettings door = defaultDoor(number, doorName);
                ws.adqDoorUnit.append();
                run::Columns out;
                out[doorno] = door.doorNo;
                out[doorname] = door.name;
                out[cid] = controllerRowId;
                out[doorCtrlno] = controllerNo;
                out[priority] = kDoorPriority;
                out[doorPin] = door.pin.value_or("");
                out[apbLevel] = door.apbLevel;
                out[relayId] = door.relayId;
                out[relayCh] = door.relayChannel;
                out[relayTime] = door.relayTime;
                out[sensorId] = door.sensorId;
                out[sensorCh] = door.sensorChannel;
                out[sensorStatus] = door.sensorStatus;
                ws.adqDoorUnit.post();
            });
        }
    };

    // Every column is written, on an update as on an insert.
    auto writeController = [&](const run::SourceRecord& r, const std::string& key) {
        return run::writeByKey(ws, ctrlno, key, [&](run::Columns& out) {
            out[ctrlno] = key;
            out[ctrlname] = r.trimmed(name);
            out[active] = "1";
            out[ctrlsn] = "";
            out[ctrldesc] = "";
            out[ctrltypeId] = kControllerType;
            if (ornix4) {
                out[ctrlid] = key;  // the controller number is also its id
                out[conmode] = "0";
                out[convalue] = kOrnix4PortSetting;
            } else {
                const std::string portText = r.trimmed(*port);
                out[ctrlid] = r.trimmed(*deviceId);
                out[conmode] = connectionMode(portText);
                out[convalue] = portText;
            }
        });
    };

    run::runConverter(
        ws,
        {
            .destination = &controllers,
            .deleteFirst = {kDeleteDoors, kDeleteControllers},  // doors first: they refer to their controller
            .destinationSql = kDestinationControllers,
            .source = &source,
            .sourceKey = {number},
            .sourceSql = [ornix4] { return ornix4 ? linkedControllersSql() : std::string(kSourceDevicesWithPorts); },
            .record =
                [&](const run::SourceRecord& r) {
                    const std::string key = r.trimmed(number);
                    // A controller that cannot be written still gets its doors when it is stored already;
                    // the record is booked as failed afterwards.
                    run::RecordResult result = run::RecordResult::Updated;
                    const std::exception_ptr controllerFailure =
                        run::deferFailure(ws, [&] { result = writeController(r, key); });
                    run::protectUnit(ws, [&] { giveDefaultDoors(r, key); });
                    if (controllerFailure) std::rethrow_exception(controllerFailure);
                    return result;
                },
            .alsoClosing = {&ws.adqChk, &ws.adqMain2, &ws.adqMain3, &ws.adqDoorUnit},
        });
}

void ConvertDoors(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    ControllerWalk walk(ws);
    const run::FieldRef controllerRowId = walk.controllerField("id");
    run::FieldList source(ws.adqMain), doors(ws.adqKX480Door);
    const run::FieldRef doorno = doors("doorno");

    const run::FieldRef number = controllerColumn(ws, source);
    std::vector<Ornix4DoorColumns> ornix4Doors;
    if (ornix4)
        for (int door = 1; door <= kDoorsPerController; ++door)
            ornix4Doors.push_back(ornix4DoorColumns(source, door));
    std::optional<run::FieldRef> doorNo;  // PELMOR-40: one door per row
    std::optional<DoorColumns> pelmor40Door;
    if (!ornix4) {
        doorNo = source("DoorNo");
        pelmor40Door = doorColumns(source, {"DoorName", "DoorPIN", "APBLevel", "RelayID", "RelayCH", "RelayTime",
                                            "SensorID", "SensorCH", "SensorStatus"});
    }

    // ORNIX4: the four doors of a controller row.
    auto ornix4Row = [&](const run::SourceRecord& r, const std::string& key, const std::string& cid) {
        run::reopen(ws.onDestination(ws.adqKX480Door), kDoorsOfController, {{"ctrlno", text(key)}}, &doors);
        RowOutcome outcome;
        for (int number = 1; number <= kDoorsPerController; ++number) {
            run::protectUnit(ws, [&] {
                const Ornix4DoorColumns& c = ornix4Doors[number - 1];
                DoorSettings door = readDoor(r, c.settings, std::to_string(number));
                if (r.trimmed(c.executeApb) == "0") door.apbLevel = "0";  // no anti-passback on this door
                door.sensorStatus = mappedSensorStatus(door.sensorStatus);
                const bool hasReader =
                    upperCase(r.trimmed(c.exitReader)) == "TRUE" || upperCase(r.trimmed(c.entryReader)) == "TRUE";
                const bool found = run::LocateByKey(ws, doorno, door.doorNo);
                if (hasReader && found) {
                    updateDoorSettings(ws, ws.adqKX480Door, key, cid, door);
                    outcome.updated();
                } else if (hasReader) {
                    insertDoor(ws, key, cid, door);
                    outcome.inserted();
                } else if (!found) {
                    insertDoor(ws, key, cid, defaultDoor(number, door.name));
                    outcome.inserted();
                }
                // A door without a reader that stands in the destination already is left as it is.
            });
        }
        return outcome.result();
    };

    // PELMOR-40: one door, whatever its number.
    auto pelmor40Row = [&](const run::SourceRecord& r, const std::string& key, const std::string& cid) {
        const DoorSettings door = readDoor(r, *pelmor40Door, r.trimmed(*doorNo));  // the number as it stands
        run::reopen(ws.onDestination(ws.adqKX480Door), kDoorOfController,
                    {{"ctrlno", text(key)}, {"doorno", numberValue(door.doorNo)}}, &doors);
        if (!ws.adqKX480Door.isEmpty()) {
            ws.adqKX480Door.first();
            updateDoorSettings(ws, ws.adqKX480Door, key, cid, door);
            return run::RecordResult::Updated;
        }
        insertDoor(ws, key, cid, door);
        return run::RecordResult::Inserted;
    };

    walk.run({
        .source = &source,
        .controllerNo = number,
        .sourceKey = ornix4 ? std::vector<run::FieldRef>{} : std::vector<run::FieldRef>{*doorNo},
        .sourceSql = [ornix4] { return ornix4 ? linkedControllersSql() : std::string(kSourceDoorsOfDevices); },
        .record =
            [&](const run::SourceRecord& r, const std::string& key) {
                const std::string cid = controllerRowId.trimmed();
                return ornix4 ? ornix4Row(r, key, cid) : pelmor40Row(r, key, cid);
            },
        .alsoClosing = {&ws.adqKX480Door, &ws.adqInsert()},
    });
}

}  // namespace kaven::convert
