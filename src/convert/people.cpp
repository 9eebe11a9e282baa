// Converters of departments and card holders. Each holds its fixed statements and its mapping;
// the frame (run/frame.h) does everything else.
#include "convert/people.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/conversions.h"
#include "run/frame.h"
#include "run/record_steps.h"

namespace kaven::convert {

namespace {

// Departments still referenced by web users of groups 1 and 2 stay. Users without a department
// are left out of the list: a NULL in a NOT IN list would keep every department.
constexpr const char* kDeleteDepartments =
    " DELETE FROM depdata WHERE depid not in ( SELECT depid from users WHERE gid<=2 AND depid IS NOT NULL ) ";
const data::TableSelect kDestinationDepartments{"depdata", " "};
constexpr const char* kSourceDepartments = " SELECT * FROM DepartmentData ORDER BY DepartmentNo ";
const run::TableUses kDepartmentUses{
    .destination =
        {
            {.table = "depdata", .rights = run::kSelect, .columns = {"depid", "depname", "depdesc"}, .wholeRows = true},
            {.table = "depdata", .rights = run::kInsert | run::kUpdate, .columns = {"depid", "depname", "depdesc"}},
            {.table = "depdata", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
            {.table = "users", .rights = run::kSelect, .columns = {"depid", "gid"}, .when = run::UseWhen::DeleteFirst},
        },
    .source = {{.table = "DepartmentData", .columns = {"DepartmentNo", "DepartmentName"}}},
};

}  // namespace

const run::TableUses& DepartmentUses() { return kDepartmentUses; }

void ConvertDepartments(run::Workspace& ws) {
    run::FieldList source(ws.adqMain), depdata(ws.adqDepartment);
    const run::FieldRef departmentNo = source("DepartmentNo"), departmentName = source("DepartmentName");
    const run::FieldRef depid = depdata("depid"), depname = depdata("depname"), depdesc = depdata("depdesc");
    run::LaterWrites laterWrites;
    run::runConverter(
        ws,
        {
            .destination = &depdata,
            .deleteFirst = {kDeleteDepartments},
            .destinationSql = kDestinationDepartments,
            .source = &source,
            .sourceKey = {departmentNo},
            .sourceSql = [] { return std::string(kSourceDepartments); },  // the same for both products
            .scan = [&](const run::SourceRecord& r) { laterWrites.note(r.trimmed(departmentNo), ws.adqMain.recNo()); },
            .record =
                [&](const run::SourceRecord& r) {
                    const std::string key = r.trimmed(departmentNo);
                    // A department that exists takes the values of the last record of its number.
                    if (laterWrites.writtenAfterCurrent(ws, key) && run::LocateByKey(ws, depid, key))
                        return run::passOver(run::PassOverReason::LaterRecordSameRow);
                    return run::writeByKey(ws, depid, key, [&](run::Columns& out) {
                        const std::string name = r.trimmed(departmentName);
                        out[depid] = key;
                        out[depname] = name;
                        out[depdesc] = name;  // the name is also the description
                    });
                },
        });
}

// ---- card holders

namespace {

constexpr const char* kDepartmentSnapshot = " SELECT * FROM depdata ";
// Web administrators (groups 1 and 2) always survive.
constexpr const char* kDeleteMembers = " DELETE FROM users WHERE gid > 2 ";
constexpr const char* kMemberGroup = " SELECT * FROM usergroups WHERE id = 3 ";
constexpr const char* kInsertMemberGroup =
    " INSERT INTO usergroups (                                 id, name, usertitle, description , p_access_private  )"
    "   VALUES ( '3', 'Members', 'Member', 'A member.', 'r'  ); ";
constexpr const char* kHighestUserId = " SELECT MAX(id) as id  FROM users ";
// The department the closing user pass gives users without one: the first in the order of depid.
constexpr const char* kFirstDepartments = " SELECT depid FROM depdata ORDER BY depid ";
constexpr const char* kTemplateUser = " SELECT * FROM users WHERE gid=2 ORDER BY gid,id";
const data::TableSelect kUsers{"users", " "};
constexpr const char* kSourceHolders = " SELECT * FROM HolderData ORDER BY HolderNo ";
constexpr const char* kInsertUser =
    " INSERT INTO users ( id, gid, username, \"password\", salt, active, hash, empno, \"name\", \"email\", show_email,"
    " \"language\", last_login, register_date, registration_ip, tel, mobile, bday, depid, onboard_date, quit_date )"
    " VALUES ( :id, :gid, :username, :password, :salt, :active, :hash, :empno, :name, :email, :show_email,"
    " :language, :last_login, :register_date, :registration_ip, :tel, :mobile, :bday, :depid, :onboard_date,"
    " :quit_date ) ";
const run::DestinationInsert kUserRow{
    .sql = kInsertUser,
    .table = "users",
    .columns = {"id",         "gid",      "username",   "password",      "salt",
                "active",     "hash",     "empno",      "name",          "email",
                "show_email", "language", "last_login", "register_date", "registration_ip",
                "tel",        "mobile",   "bday",       "depid",         "onboard_date",
                "quit_date"},
};
// New users carry this salt until the template salt replaces it after the loop.
constexpr const char* kPlaceholderSalt = "40981736";
constexpr const char* kReplacePlaceholderSalt = " update users set salt = :salt where salt = '40981736' ";
const run::TableUses kHolderUses{
    .destination =
        {
            {.table = "depdata", .rights = run::kSelect, .columns = {"depid"}, .wholeRows = true},
            {.table = "usergroups", .rights = run::kSelect, .columns = {"id"}, .wholeRows = true},
            {.table = "usergroups",
             .rights = run::kInsert,
             .columns = {"id", "name", "usertitle", "description", "p_access_private"}},
            {.table = "users",
             .rights = run::kSelect,
             .columns = {"id", "gid", "password", "salt", "hash", "empno", "username", "name", "depid"},
             .wholeRows = true},
            {.table = "users", .rights = run::kInsert, .columns = kUserRow.columns},
            {.table = "users", .rights = run::kUpdate, .columns = {"username", "name", "empno", "depid", "salt"}},
            {.table = "users", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "HolderData", .columns = {"HolderNo", "HolderName", "DepartmentNo"}},
            {.table = "HolderData", .columns = {"JobTitle"}, .when = run::UseWhen::Ornix4},
            {.table = "HolderData",
             .columns = {"Birthday", "StartDate", "ExpiredDate"},
             .when = run::UseWhen::Pelmor40},
        },
};
constexpr const char* kUserDatePattern = "yyyy-mm-dd hh:nn:ss";
constexpr std::int64_t kHighestIdOfNoUsers = 10000;  // so that the first user of an empty table gets 10001

// The group-2 user with the lowest id lends new users its password, salt and hash.
struct TemplateSecrets {
    std::string password, salt, hash;
};

// Creates the member group when it is missing; an existing group 3 stays as it is.
void ensureMemberGroup(run::Workspace& ws) {
    run::openOnDestination(ws, ws.adqHolder, kMemberGroup);
    if (ws.adqHolder.isEmpty()) {
        run::executeStep(ws, kInsertMemberGroup);
    }
}

// The id of the next new user: the highest id in users plus 1, 10001 on an empty table.
std::int64_t firstNewUserId(run::Workspace& ws) {
    run::FieldList highest(ws.adqHolder);
    const run::FieldRef id = highest("id");
    run::openOnDestination(ws, ws.adqHolder, kHighestUserId, &highest);
    if (ws.adqHolder.isEmpty()) return kHighestIdOfNoUsers + 1;
    ws.adqHolder.first();
    return data::wholeNumberOr(id.trimmed(), kHighestIdOfNoUsers) + 1;
}

TemplateSecrets templateSecrets(run::Workspace& ws) {
    run::FieldList user(ws.adqHolder);
    const run::FieldRef password = user("password"), salt = user("salt"), hash = user("hash");
    run::openOnDestination(ws, ws.adqHolder, kTemplateUser, &user);
    if (ws.adqHolder.isEmpty()) return {};
    ws.adqHolder.first();
    TemplateSecrets secrets{password.asStored(), salt.asStored(), hash.asStored()};
    // The secrets may come back in an error text of the destination: the report never shows them.
    for (const std::string* secret : {&secrets.password, &secrets.salt, &secrets.hash})
        ws.report.addSecret(*secret);
    return secrets;
}

// The department the closing user pass will give a user whose department is missing (empty when
// depdata is empty).
std::string closingPassDepartment(run::Workspace& ws) {
    run::FieldList first(ws.adqHolder);
    const run::FieldRef depid = first("depid");
    run::openOnDestination(ws, ws.adqHolder, kFirstDepartments, &first);
    if (ws.adqHolder.isEmpty()) return {};
    ws.adqHolder.first();
    return depid.trimmed();
}

std::string userDate(const data::DateTime& value) { return data::formatDateTime(value, kUserDatePattern); }

// A holder's date as a new user gets it: the day of the source date at 00:00:00 (a time of day the
// source holds is dropped), or `fallback` when the field is empty. A text that is no date fails the
// holder (run::SourceRecord::storedDate).
data::Value holderDate(const std::optional<data::DateTime>& date, const data::Value& fallback) {
    if (!date) return fallback;
    const data::DateTime::Parts day = date->parts();
    return data::Value::text(userDate(data::DateTime::fromParts(day.year, day.month, day.day)));
}

}  // namespace

const run::TableUses& HolderUses() { return kHolderUses; }

void ConvertHolders(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    const bool byJobTitle = ornix4 && ws.options.employeeNo() == db::EmployeeNoField::JobTitle;
    run::FieldList source(ws.adqMain), departments(ws.adqDepartment), users(ws.adqHolder);
    const run::FieldRef employeeNoField = source(byJobTitle ? "JobTitle" : "HolderNo");
    const run::FieldRef holderName = source("HolderName"), departmentNo = source("DepartmentNo");
    std::optional<run::FieldRef> birthday, startDate, expiredDate;  // the dates of a Pelmor40 holder
    if (!ornix4) {
        birthday = source("Birthday");
        startDate = source("StartDate");
        expiredDate = source("ExpiredDate");
    }
    const run::FieldRef depid = departments("depid");
    const run::FieldRef empno = users("empno"), username = users("username"), name = users("name"),
                        userDepid = users("depid");

    // Shared with the held-back inserts: a refused insert gives its id back.
    const auto nextId = std::make_shared<std::int64_t>(0);
    run::LaterWrites laterWrites;
    // The employee number a holder is written under; empty when a rule leaves the holder out.
    const auto writtenEmployeeNo = [&](const run::SourceRecord& r) {
        if (ornix4 && r.trimmed(departmentNo) == "0000") return std::string();
        return r.trimmed(employeeNoField);
    };
    TemplateSecrets secrets;
    std::string defaultDepartment;
    run::runConverter(
        ws,
        {
            .destination = &users,
            .deleteFirst = {kDeleteMembers},
            .destinationSql = kUsers,
            .prepare =
                [&] {
                    run::openOnDestination(ws, ws.adqDepartment, kDepartmentSnapshot);
                    ws.adqDepartment.first();
                    ensureMemberGroup(ws);
                    *nextId = firstNewUserId(ws);
                    secrets = templateSecrets(ws);
                    defaultDepartment = closingPassDepartment(ws);
                },
            .source = &source,
            .sourceKey = {employeeNoField},
            .sourceSql = [] { return std::string(kSourceHolders); },  // the same for both products
            .lookups = {&departments},
            .scan =
                [&](const run::SourceRecord& r) {
                    if (const std::string employeeNo = writtenEmployeeNo(r); !employeeNo.empty())
                        laterWrites.note(employeeNo, ws.adqMain.recNo());
                },
            .record =
                [&](const run::SourceRecord& r) {
                    const std::string departmentKey = r.trimmed(departmentNo);
                    if (ornix4 && departmentKey == "0000") return run::passOver(run::PassOverReason::DepartmentZero);
                    const std::string employeeNo = r.trimmed(employeeNoField);
                    if (employeeNo.empty()) return run::passOver(run::PassOverReason::NoEmployeeNumber);
                    // A department missing from depdata stays empty until the closing user pass fills it.
                    const std::string department = run::LocateByKey(ws, depid, departmentKey) ? departmentKey : "";
                    const std::string holder = r.trimmed(holderName);
                    const bool known = run::LocateByKey(ws, empno, employeeNo);
                    // A known user takes the values of the last holder of its number.
                    if (known && laterWrites.writtenAfterCurrent(ws, employeeNo))
                        return run::passOver(run::PassOverReason::LaterRecordSameRow);
                    if (known) {
                        // A known user, of any group, keeps everything but its names, number and department.
                        // A department missing from depdata is cleared, and the closing user pass gives the
                        // first one: a user who holds that one already keeps it, as the pass would leave it.
                        const std::string storedDepartment = userDepid.trimmed();
                        const bool keepsDefault =
                            department.empty() && !storedDepartment.empty() && storedDepartment == defaultDepartment;
                        ws.adqHolder.edit();
                        run::Columns out;
                        out[username] = holder;
                        out[name] = holder;
                        out[empno] = employeeNo;
                        out[userDepid] = keepsDefault ? storedDepartment : department;
                        ws.adqHolder.post();
                        return run::RecordResult::Updated;
                    }
                    const data::Value now = data::Value::text(userDate(data::Clock::now()));
                    const auto text = [](std::string value) { return data::Value::text(std::move(value)); };
                    // The id is the next free one once the row is stored: a refused insert uses none.
                    run::insertStep(
                        ws, kUserRow,
                        {{"gid", text("3")},
                         {"username", text(holder)},
                         {"password", text(secrets.password)},
                         {"salt", text(kPlaceholderSalt)},
                         {"active", text("1")},
                         {"hash", text(secrets.hash)},
                         {"empno", text(employeeNo)},
                         {"name", text(holder)},
                         {"email", text("")},
                         {"show_email", text("0")},
                         {"language", text("English")},
                         {"last_login", now},
                         {"register_date", now},
                         {"registration_ip", text("127.0.0.1")},
                         {"tel", text("")},
                         {"mobile", text("")},
                         {"bday", ornix4 ? now : holderDate(r.storedDate(*birthday), now)},
                         {"depid", text(department)},
                         {"onboard_date", ornix4 ? now : holderDate(r.storedDate(*startDate), now)},
                         // No quit date unless the source has one: an employee still at work has not quit.
                         {"quit_date", ornix4 ? data::Value() : holderDate(r.storedDate(*expiredDate), data::Value())}},
                        "id", nextId);
                    return run::RecordResult::Inserted;
                },
            .afterLoop =
                [&] {
                    ws.adqInsert().close();
                    run::executeStep(ws, kReplacePlaceholderSalt, {{"salt", data::Value::text(secrets.salt)}});
                },
        });
}

}  // namespace kaven::convert
