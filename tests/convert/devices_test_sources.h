// Sources and destination views shared by the tests of controllers, doors and door settings: an
// ORNIX4 ControllerData builder with every door column, a PELMOR-40 device source, and the
// controllers and doors of the destination as lines of text. In a namespace of their own: other
// converters' test helpers in the same test program use some of the same names.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/converters.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test::devices {

// ORNIX4 controller rows. Every column a door has, with ordinary settings unless a row says
// otherwise: door i named "<controller>-<i>", PIN "1234", no anti-passback, relay 0 and sensor 0 on
// channel i, five seconds, sensor status 1, an entry reader.
class Ornix4Controllers {
public:
    // `values`: column name -> SQL literal, replacing the defaults ("NULL", "'  '", "1").
    Ornix4Controllers& row(int controllerNo, const std::string& type, bool linked,
                           std::map<std::string, std::string> values = {}) {
        std::map<std::string, std::string> row = {
            {"ControllerNo", std::to_string(controllerNo)},
            {"ControllerName", "'Controller " + std::to_string(controllerNo) + "'"},
            {"ControllerType", type.empty() ? "NULL" : "'" + type + "'"},
            {"LinkFlag", linked ? "1" : "0"}};
        for (int door = 1; door <= 4; ++door) {
            const std::string d = "Door" + std::to_string(door), channel = std::to_string(door);
            row["DoorName" + channel] = "'" + std::to_string(controllerNo) + "-" + channel + "'";
            row[d + "SecurityPin"] = "'1234'";
            row[d + "APBLevel"] = "0";
            row[d + "RelayID"] = "0";
            row[d + "RelayChannel"] = channel;
            row[d + "RelayTime"] = "5";
            row[d + "SensorID"] = "0";
            row[d + "SensorChannel"] = channel;
            row[d + "SensorStatus"] = "1";
            row[d + "ExecAPB"] = "0";
            row[d + "InReader"] = "1";
            row[d + "OutReader"] = "0";
        }
        for (auto& [column, value] : values)
            row[column] = value;
        std::string columns, literals;
        for (const auto& [column, value] : row) {
            columns += (columns.empty() ? "" : ", ") + column;
            literals += (literals.empty() ? "" : ", ") + value;
        }
        inserts_.push_back("INSERT INTO ControllerData (" + columns + ") VALUES (" + literals + ")");
        return *this;
    }

    std::vector<std::string> statements() const {
        std::string create =
            "CREATE TABLE ControllerData (ControllerNo INTEGER, ControllerName TEXT, ControllerType TEXT, LinkFlag "
            "BOOLEAN";
        for (int door = 1; door <= 4; ++door) {
            const std::string d = "Door" + std::to_string(door);
            create += ", DoorName" + std::to_string(door) + " TEXT, " + d + "SecurityPin TEXT, " + d +
                      "APBLevel INTEGER, " + d + "RelayID INTEGER, " + d + "RelayChannel INTEGER, " + d +
                      "RelayTime INTEGER, " + d + "SensorID INTEGER, " + d + "SensorChannel INTEGER, " + d +
                      "SensorStatus INTEGER, " + d + "ExecAPB INTEGER, " + d + "InReader BOOLEAN, " + d +
                      "OutReader BOOLEAN";
        }
        std::vector<std::string> statements = {create + ")"};
        statements.insert(statements.end(), inserts_.begin(), inserts_.end());
        return statements;
    }

private:
    std::vector<std::string> inserts_;
};

// A PELMOR-40 source: each argument is the VALUES list of its table, or empty for no rows.
inline std::vector<std::string> pelmor40Devices(const std::string& ports, const std::string& devices,
                                                const std::string& doorUnits = {}, const std::string& doors = {}) {
    std::vector<std::string> statements = {
        "CREATE TABLE DevicePort (DevicePortNo INTEGER, DevicePortValue TEXT)",
        "CREATE TABLE DeviceUnit (DeviceNo INTEGER, DeviceName TEXT, DeviceID INTEGER, DevicePortNo INTEGER)",
        "CREATE TABLE DoorUnit (DeviceNo INTEGER, DoorChannel INTEGER, DoorName TEXT)",
        "CREATE TABLE KX480Door (DeviceNo INTEGER, DoorNo INTEGER, DoorName TEXT, DoorPIN TEXT, APBLevel INTEGER, "
        "RelayID INTEGER, RelayCH INTEGER, RelayTime INTEGER, SensorID INTEGER, SensorCH INTEGER, SensorStatus "
        "INTEGER)"};
    if (!ports.empty()) statements.push_back("INSERT INTO DevicePort VALUES " + ports);
    if (!devices.empty()) statements.push_back("INSERT INTO DeviceUnit VALUES " + devices);
    if (!doorUnits.empty()) statements.push_back("INSERT INTO DoorUnit VALUES " + doorUnits);
    if (!doors.empty()) statements.push_back("INSERT INTO KX480Door VALUES " + doors);
    return statements;
}

// One run of the given table keys, through the driver and the converter table.
inline void runKeys(RunHarness& h, const std::vector<std::string>& tableKeys) {
    h.tables.selectOnly(tableKeys);
    run::btnExchangClick(h.ws, convert::converterTable());
}

// NULL shows as "NULL", to tell it from the empty text.
inline std::string textOf(const std::string& column) { return "coalesce(" + column + "::text, 'NULL')"; }

// controllers: "ctrlno|ctrlname|active|ctrlid|ctrlsn|conmode|convalue|ctrldesc|ctrltype_id" per row.
inline std::vector<std::string> controllersOf(const RunHarness& h) {
    std::string sql = "SELECT concat_ws('|'";
    for (const char* column :
         {"ctrlno", "ctrlname", "active", "ctrlid", "ctrlsn", "conmode", "convalue", "ctrldesc", "ctrltype_id"})
        sql += ", " + textOf(column);
    std::vector<std::string> lines;
    for (const auto& row : rowsOf(h.destination, sql + ") FROM controllers ORDER BY ctrlno"))
        lines.push_back(row.at(0));
    return lines;
}

// doors: "ctrlno|doorno|doorname|priority|door_pin|apb_level|relay_id|relay_ch|relay_time|sensor_id|
// sensor_ch|sensor_status" per row, with "cid?" appended when cid is not the id of its controller.
inline std::vector<std::string> doorsOf(const RunHarness& h) {
    std::string sql = "SELECT concat_ws('|'";
    for (const char* column : {"d.ctrlno", "doorno", "doorname", "priority", "door_pin", "apb_level", "relay_id",
                               "relay_ch", "relay_time", "sensor_id", "sensor_ch", "sensor_status"})
        sql += ", " + textOf(column);
    sql +=
        ") || CASE WHEN c.id IS NULL THEN '|cid?' ELSE '' END FROM doors d LEFT JOIN controllers c ON c.id = "
        "d.cid AND c.ctrlno = d.ctrlno ORDER BY d.ctrlno, doorno, d.id";
    std::vector<std::string> lines;
    for (const auto& row : rowsOf(h.destination, sql))
        lines.push_back(row.at(0));
    return lines;
}

inline const run::TableTally& tallyOf(const RunHarness& h, const std::string& tableKey) {
    for (const run::TableTally& tally : h.ws.report.tables())
        if (tally.tableKey == tableKey) return tally;
    throw std::runtime_error("no tally for " + tableKey);
}

}  // namespace kaven::test::devices
