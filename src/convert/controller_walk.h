// The shape of the converters whose rows belong to a controller (time periods, time zones,
// holidays, rule sets, flows, doors): which controllers a run converts, the ORNIX4 statements that
// read the rows of those controllers, and the walk that writes a row only when its controller
// stands in the destination's `controllers`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/controller_lookup.h"
#include "run/frame.h"

namespace kaven::convert {

// ---- which controllers a run converts

// The ORNIX4 controllers that are converted: the three KX480 controller types, linked.
inline constexpr std::string_view kLinkedControllers =
    "WHERE ((ControllerType='KX480NT' OR ControllerType='KX480NT2' OR ControllerType='KX480NT4') AND LinkFlag = "
    "true) ";

// The ORNIX4 controllers that are converted, read of ControllerData.
std::string linkedControllersSql();

// The lines of an ORNIX4 statement of rows joined to their controller that come before and after
// the linked controllers: the select of the rows (T2) and the join to their controller (T1). Most
// converters pad them to one width; the time periods to a narrower one.
struct JoinLines {
    std::string_view select;
    std::string_view sameController;
};
inline constexpr JoinLines kJoinLines{
    " SELECT T2.*                                                     ",
    "    AND ( T1.ControllerNo = T2.ControllerNo                    ) ",
};

// The ORNIX4 statement of the rows of the linked controllers: the select line, `from`, the linked
// controllers, the join line, and `rest` (further conditions and the order).
std::string linkedControllerRowsSql(std::string_view from, std::string_view rest, const JoinLines& lines = kJoinLines);

// The source column that names the controller of a row: ControllerNo of ORNIX4, DeviceNo of
// PELMOR-40.
run::FieldRef controllerColumn(run::Workspace& ws, run::FieldList& source);

// The same for rows that belong to a controller only in ORNIX4 (the PELMOR-40 schedules belong to
// none).
std::optional<run::FieldRef> ornix4ControllerColumn(run::Workspace& ws, run::FieldList& source);

// What a walk of rows of controllers reads besides the converter's own tables: the destination's
// controllers, looked up `when` the rows belong to one, and the ORNIX4 linked controllers.
run::TableUses controllerWalkUses(run::UseWhen when);

// ---- the walk

// One converter of rows of controllers.
struct ControllerRows {
    // The converter's destination query (delete-first, the rows looked up) with the fields it uses;
    // none: nothing is deleted first.
    run::FieldList* destination = nullptr;
    std::vector<std::string> deleteFirst{};
    // The rows a record looks up: a fixed statement opened before the controllers, or the rows of
    // a table opened after them.
    std::string destinationStatement{};
    data::TableSelect destinationSql{};
    run::FieldList* source = nullptr;  // the fields read of `adqMain`
    // The row's controller number; none when the rows belong to no controller (each is written).
    std::optional<run::FieldRef> controllerNo{};
    // The fields of `source` that identify a row besides its controller number.
    std::vector<run::FieldRef> sourceKey{};
    std::function<std::string()> sourceSql{};
    // Steps after delete-first, before the destination's rows open (a counter read from the table).
    std::function<void()> prepare{};
    // Sees every row of a converted controller once before the loop (to note the rows it writes:
    // run::LaterWrites), with the row's controller number as the record block gets it.
    std::function<void(const run::SourceRecord&, const std::string& controllerNo)> scan{};
    // The record block once the row's controller (trimmed; empty without one) is known to be
    // converted.
    std::function<run::RecordResult(const run::SourceRecord&, const std::string& controllerNo)> record{};
    // Queries used besides `adqMain`, the destination and the controllers, closed at the end.
    std::vector<data::Query*> alsoClosing{};
};

class ControllerWalk {
public:
    explicit ControllerWalk(run::Workspace& ws) : ws_(&ws), controllers_(ws) {}

    // A field of the destination controller a record's controller number was found as.
    run::FieldRef controllerField(std::string name) { return (*controllers_.fields())(std::move(name)); }

    // Runs the converter through the frame. A row of a controller missing from `controllers` is
    // passed over.
    void run(const ControllerRows& rows);

private:
    run::Workspace* ws_;
    ControllerLookup controllers_;
};

inline void walkControllers(run::Workspace& ws, const ControllerRows& rows) { ControllerWalk(ws).run(rows); }

}  // namespace kaven::convert
