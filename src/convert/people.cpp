// Converters of people and cards. Each holds its fixed statements and its mapping; the frame
// (run/frame.h) does everything else.
#include "convert/people.h"

#include "run/frame.h"

namespace kaven::convert {

namespace {

// Departments still referenced by web users of groups 1 and 2 stay. Users without a department
// are left out of the list: a NULL in a NOT IN list would keep every department.
constexpr const char* kDeleteDepartments =
    " DELETE FROM depdata WHERE depid not in ( SELECT depid from users WHERE gid<=2 AND depid IS NOT NULL ) ";
constexpr const char* kDestinationDepartments = " SELECT * FROM depdata ";
constexpr const char* kSourceDepartments = " SELECT * FROM DepartmentData ORDER BY DepartmentNo ";

}  // namespace

void ConvertDepartments(run::Workspace& ws) {
    run::FieldList source(ws.adqMain), depdata(ws.adqDepartment);
    const run::FieldRef departmentNo = source("DepartmentNo"), departmentName = source("DepartmentName");
    const run::FieldRef depid = depdata("depid"), depname = depdata("depname"), depdesc = depdata("depdesc");
    run::runConverter(ws, {
        .destination = &depdata,
        .deleteFirst = {kDeleteDepartments},
        .destinationSql = kDestinationDepartments,
        .source = &source,
        .sourceSql = [] { return std::string(kSourceDepartments); },  // the same for both products
        .record = [&](const run::SourceRecord& r) {
            const std::string key = r.trimmed(departmentNo);
            return run::writeByKey(ws, depid, key, [&](run::Columns& out) {
                const std::string name = r.trimmed(departmentName);
                out[depid] = key;
                out[depname] = name;
                out[depdesc] = name;  // the name is also the description
            });
        },
    });
}

// Card holders, cards and per-card access groups are written by their own engineers; until then
// their keys do nothing.
void ConvertHolders(run::Workspace&) {}
void ConvertCards(run::Workspace&) {}
void ConvertCardAppSets(run::Workspace&) {}

}  // namespace kaven::convert
