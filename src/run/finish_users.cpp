// `FinishUsers`: a default department when there is none (not after a cancel), a department for
// every user without one, and an onboard date for every user without one.
#include "run/finish_users.h"

#include <exception>

#include "core/conversions.h"
#include "core/errors.h"
#include "run/frame.h"
#include "run/statement.h"

namespace kaven::run {

namespace {

const data::TableSelect kDepartmentsInOrder{"depdata", " ORDER BY depid "};
constexpr const char* kGiveUsersDepartment = " UPDATE users SET depid = :depid WHERE depid = '' OR depid IS NULL ";
constexpr const char* kGiveUsersOnboardDate = " UPDATE users SET onboard_date = :date1 WHERE onboard_date IS NULL ";

const TableUses kFinishUsersUses{
    .destination =
        {
            {.table = "depdata",
             .rights = kSelect | kInsert,
             .columns = {"depid", "depname", "depdesc"},
             .wholeRows = true},
            {.table = "users", .rights = kSelect | kUpdate, .columns = {"depid", "onboard_date"}},
        },
};

constexpr const char* kDefaultDepid = "1";
constexpr const char* kDefaultDepname = "Department #1";

void departmentStep(Workspace& ws) {
    data::Query& departments = ws.adqChk;
    FieldList fields(departments);
    const FieldRef depid = fields("depid"), depname = fields("depname"), depdesc = fields("depdesc");
    openOnDestination(ws, departments, kDepartmentsInOrder, &fields);
    // A cancelled run invents no department: the departments it did not convert would then come on
    // top of it in a complete rerun. Users wait for the first department of that rerun.
    if (departments.isEmpty() && ws.report.cancelled()) {
        departments.close();
        return;
    }
    if (departments.isEmpty()) {
        try {
            departments.append();
            Columns out;
            out[depid] = kDefaultDepid;
            out[depname] = kDefaultDepname;
            out[depdesc] = "";
            departments.post();
            ws.report.finishUsers().departmentCreated = true;
        } catch (...) {
            departments.cancel();
            throw;
        }
    }
    departments.first();
    const std::string defaultDepartment = depid.trimmed();
    departments.close();

    setStatement(departments, kGiveUsersDepartment, {{"depid", data::Value::text(defaultDepartment)}}).execSql();
    ws.report.finishUsers().usersGivenDepartment = departments.rowsAffected();
    departments.close();
}

void onboardDateStep(Workspace& ws) {
    data::Query& users = ws.adqChk;
    setStatement(ws.onDestination(users), kGiveUsersOnboardDate, {{"date1", data::Value::dateTime(data::Clock::now())}})
        .execSql();
    ws.report.finishUsers().usersGivenOnboardDate = users.rowsAffected();
}

}  // namespace

const TableUses& FinishUsersUses() { return kFinishUsersUses; }

void FinishUsers(Workspace& ws) {
    ws.report.finishUsers().ran = true;
    for (void (*step)(Workspace&) : {departmentStep, onboardDateStep}) {
        // A cancel (also one that came while the step before waited) leaves no step waiting for a lock.
        if (ws.cancelToken->cancelled()) ws.stopLockWaitsAfterCancel();
        try {
            step(ws);
        } catch (...) {
            ws.report.recordFinishUsersError(currentErrorText(), endedByCancel(ws));
        }
    }
    ws.adqChk.close();
    ws.commitDestination();
}

}  // namespace kaven::run
