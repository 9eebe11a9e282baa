// Which controllers a run converts, and the walk of rows of controllers.
#include "convert/controller_walk.h"

namespace kaven::convert {

namespace {
// Builds the SQL that joins source rows to the linked controllers, and runs a row converter
// through run::runConverter with a controller check in front of it. The walk opens the controller
// lookup in the frame's prepare step; its scan and record steps then hand a row to the caller's
// callbacks only when the row's controller is found there. Rows without a `controllerNo` column
// skip the check and arrive with an empty controller number.
constexpr std::string_view kControllerData = " SELECT * FROM ControllerData ";
// Between the rows' tables and the linked controllers.
constexpr std::string_view kBeforeLinkedControllers = "  ";
}  // namespace

// `when` limits only the read of the destination's controllers; ControllerData is bound to Ornix4
// whatever is passed.
run::TableUses controllerWalkUses(run::UseWhen when) {
    return controllerLookupUses(when).plus({.source = {{.table = "ControllerData",
                                                        .columns = {"ControllerNo", "ControllerType", "LinkFlag"},
                                                        .when = run::UseWhen::Ornix4}}});
}

std::string linkedControllersSql() { return std::string(kControllerData).append(kLinkedControllers); }

std::string linkedControllerRowsSql(std::string_view from, std::string_view rest, const JoinLines& lines) {
    std::string sql;
    sql.reserve(lines.select.size() + from.size() + kBeforeLinkedControllers.size() + kLinkedControllers.size() +
                lines.sameController.size() + rest.size());
    // The two blanks keep the last word of `from` and the first of kLinkedControllers apart,
    // however the caller ends its text.
    sql.append(lines.select)
        .append(from)
        .append(kBeforeLinkedControllers)
        .append(kLinkedControllers)
        .append(lines.sameController)
        .append(rest);
    return sql;
}

run::FieldRef controllerColumn(run::Workspace& ws, run::FieldList& source) {
    return source(ws.options.ornix4() ? "ControllerNo" : "DeviceNo");
}

std::optional<run::FieldRef> ornix4ControllerColumn(run::Workspace& ws, run::FieldList& source) {
    // An empty result used as `rows.controllerNo` turns the controller check off for the walk.
    if (!ws.options.ornix4()) return std::nullopt;
    return source("ControllerNo");
}

void ControllerWalk::run(const ControllerRows& rows) {
    run::Workspace& ws = *ws_;
    const bool perController = rows.controllerNo.has_value();
    std::vector<run::FieldList*> lookups;
    if (perController) lookups.push_back(controllers_.fields());
    std::vector<run::FieldRef> sourceKey;
    // The controller number leads the key: caller columns {A, B} give {controllerNo, A, B}.
    if (perController) sourceKey.push_back(*rows.controllerNo);
    sourceKey.insert(sourceKey.end(), rows.sourceKey.begin(), rows.sourceKey.end());
    run::runConverter(ws, {
                              .destination = rows.destination,
                              .deleteFirst = rows.deleteFirst,
                              .destinationSql = rows.destinationSql,
                              .prepare =
                                  [&] {
                                      // The caller's step runs before the controllers are opened,
                                      // so it can't look one up yet.
                                      if (rows.prepare) rows.prepare();
                                      // With an empty statement the walk leaves the destination
                                      // query unopened here.
                                      if (!rows.destinationStatement.empty())
                                          run::openOnDestination(ws, rows.destination->query(),
                                                                 rows.destinationStatement, rows.destination);
                                      if (perController) controllers_.open();
                                  },
                              .source = rows.source,
                              .sourceKey = sourceKey,
                              .sourceSql = rows.sourceSql,
                              .lookups = lookups,
                              .scan = !rows.scan ? std::function<void(const run::SourceRecord&)>()
                                                 : [&](const run::SourceRecord& r) {
                                                       std::string controllerNo;
                                                       if (perController) {
                                                           controllerNo = r.trimmed(*rows.controllerNo);
                                                           // The same test as in `record`: a scan that notes
                                                           // later writes must not count a row that `record`
                                                           // passes over, or an earlier row could give way to
                                                           // one that is never written.
                                                           if (!controllers_.contains(controllerNo)) return;
                                                       }
                                                       rows.scan(r, controllerNo);
                                                   },
                              .record =
                                  [&](const run::SourceRecord& r) {
                                      std::string controllerNo;
                                      if (perController) {
                                          controllerNo = r.trimmed(*rows.controllerNo);
                                          // A hit also leaves the found controller as the current
                                          // row, so `rows.record` can read its other columns.
                                          if (!controllers_.contains(controllerNo))
                                              return run::passOver(
                                                  run::PassOverReason::ControllerNotConverted);
                                      }
                                      return rows.record(r, controllerNo);
                                  },
                              .alsoClosing = rows.alsoClosing,
                          });
}

}  // namespace kaven::convert
