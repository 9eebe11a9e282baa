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
    run::runConverter(ws, {
        .tableKey = "DepartmentData",
        .destination = &ws.adqDepartment,
        .deleteFirst = {kDeleteDepartments},
        .destinationSql = kDestinationDepartments,
        .sourceSql = [] { return std::string(kSourceDepartments); },  // the same for both products
        .record = [&ws](const run::SourceRecord& r) {
            const std::string depid = r.trimmed("DepartmentNo");
            return run::writeByKey(ws, ws.adqDepartment, "depid", depid, [&](run::Columns& out) {
                const std::string name = r.trimmed("DepartmentName");
                out["depid"] = depid;
                out["depname"] = name;
                out["depdesc"] = name;  // the name is also the description
            });
        },
        .closing = {&ws.adqDepartment, &ws.adqMain},
    });
}

}  // namespace kaven::convert
