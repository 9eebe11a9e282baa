// Converters of people and cards. Each holds its fixed statements and its mapping; the frame
// (run/frame.h) does everything else.
#include "convert/people.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/controller_lookup.h"
#include "core/conversions.h"
#include "core/errors.h"
#include "run/frame.h"

namespace kaven::convert {

namespace {

// Departments still referenced by web users of groups 1 and 2 stay. Users without a department
// are left out of the list: a NULL in a NOT IN list would keep every department.
constexpr const char* kDeleteDepartments =
    " DELETE FROM depdata WHERE depid not in ( SELECT depid from users WHERE gid<=2 AND depid IS NOT NULL ) ";
const data::TableSelect kDestinationDepartments{"depdata", " "};
constexpr const char* kSourceDepartments = " SELECT * FROM DepartmentData ORDER BY DepartmentNo ";

}  // namespace

void ConvertDepartments(run::Workspace& ws) {
    run::FieldList source(ws.adqMain), depdata(ws.adqDepartment);
    const run::FieldRef departmentNo = source("DepartmentNo"), departmentName = source("DepartmentName");
    const run::FieldRef depid = depdata("depid"), depname = depdata("depname"), depdesc = depdata("depdesc");
    run::runConverter(ws,
                      {
                          .destination = &depdata,
                          .deleteFirst = {kDeleteDepartments},
                          .destinationSql = kDestinationDepartments,
                          .source = &source,
                          .sourceKey = {departmentNo},
                          .sourceSql = [] { return std::string(kSourceDepartments); },  // the same for both products
                          .record =
                              [&](const run::SourceRecord& r) {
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
        run::executeOnDestination(ws, kInsertMemberGroup);
        ws.refresh();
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

std::string userDate(const data::DateTime& value) { return data::formatDateTime(value, kUserDatePattern); }

// A holder's date as a new user gets it: the day of the source date at 00:00:00 (a time of day the
// source holds is dropped), or `fallback` when the field is empty or holds no date.
data::Value holderDate(const std::string& stored, const data::Value& fallback) {
    const std::optional<data::DateTime> date = data::parseDateTime(stored);
    if (!date) return fallback;
    const data::DateTime::Parts day = date->parts();
    return data::Value::text(userDate(data::DateTime::fromParts(day.year, day.month, day.day)));
}

}  // namespace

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
    TemplateSecrets secrets;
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
                },
            .source = &source,
            .sourceKey = {employeeNoField},
            .sourceSql = [] { return std::string(kSourceHolders); },  // the same for both products
            .lookups = {&departments},
            .record =
                [&](const run::SourceRecord& r) {
                    const std::string departmentKey = r.trimmed(departmentNo);
                    if (ornix4 && departmentKey == "0000") return run::RecordResult::PassedOver;
                    const std::string employeeNo = r.trimmed(employeeNoField);
                    if (employeeNo.empty()) return run::RecordResult::PassedOver;
                    // A department missing from depdata stays empty until the closing user pass fills it.
                    const std::string department = run::LocateByKey(ws, depid, departmentKey) ? departmentKey : "";
                    const std::string holder = r.trimmed(holderName);
                    if (run::LocateByKey(ws, empno, employeeNo)) {
                        // A known user, of any group, keeps everything but its names, number and department.
                        ws.adqHolder.edit();
                        run::Columns out;
                        out[username] = holder;
                        out[name] = holder;
                        out[empno] = employeeNo;
                        out[userDepid] = department;
                        ws.adqHolder.post();
                        return run::RecordResult::Updated;
                    }
                    const data::Value now = data::Value::text(userDate(data::Clock::now()));
                    const auto text = [](std::string value) { return data::Value::text(std::move(value)); };
                    // The id is the next free one once the row is stored: a refused insert uses none.
                    run::insertOnDestination(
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
                         {"bday", ornix4 ? now : holderDate(r.asStored(*birthday), now)},
                         {"depid", text(department)},
                         {"onboard_date", ornix4 ? now : holderDate(r.asStored(*startDate), now)},
                         // No quit date unless the source has one: an employee still at work has not quit.
                         {"quit_date", ornix4 ? data::Value() : holderDate(r.asStored(*expiredDate), data::Value())}},
                        "id", nextId);
                    ws.refresh();
                    return run::RecordResult::Inserted;
                },
            .afterLoop =
                [&] {
                    ws.adqInsert().close();
                    run::executeOnDestination(ws, kReplacePlaceholderSalt, {{"salt", data::Value::text(secrets.salt)}});
                    ws.refresh();
                },
        });
}

// ---- cards

namespace {

// Only members' cards go; administrators' cards and cards without holder stay.
constexpr const char* kDeleteMemberCards = " DELETE FROM carddata WHERE uid in ( SELECT id from users WHERE gid>2 ) ";
const data::TableSelect kCards{"carddata", " "};
constexpr const char* kCardsWithHolderNo =
    " SELECT CardData.*,HolderData.HolderNo AS JobTitle,HolderData.Password AS pwd,HolderData.DisableCard AS "
    "DisableCard,HolderData.ExecAPB AS APB ";
constexpr const char* kCardsWithJobTitle =
    " SELECT CardData.*,HolderData.JobTitle AS JobTitle,HolderData.Password AS pwd,HolderData.DisableCard AS "
    "DisableCard,HolderData.ExecAPB AS APB ";
constexpr const char* kCardsOfOrnix4Holders =
    "   FROM HolderData RIGHT JOIN CardData ON HolderData.HolderNo = CardData.GetCardHolder ";
constexpr const char* kOrnix4CardOrder =
    "  ORDER BY CardData.CardNo                                                             ";
constexpr const char* kPelmor40Cards =
    " SELECT CardData.*,HolderData.HolderNo AS JobTitle,HolderData.PIN AS pwd,CardData.CardStopUse AS "
    "DisableCard,CardData.ExecAPB AS APB ";
constexpr const char* kCardsOfPelmor40Holders =
    "   FROM HolderData RIGHT JOIN CardData ON HolderData.HolderNo = CardData.HolderNo ";
constexpr const char* kPelmor40CardOrder =
    "  ORDER BY CardData.CardNo                                                        ";
constexpr const char* kCardDatePattern = "yyyy/mm/dd";
constexpr std::size_t kCardCodeLength = 16;
constexpr int kCardLifeYears = 100;  // a card without expiry date runs this long from today

// The last `count` characters of a UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t seen = 0; at > 0 && seen < count;) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
    }
    return text.substr(at);
}

// The card code keeps the last 16 characters of the code padded on the left with zeros.
std::string cardCode(const std::string& storedCode) {
    return lastCharacters(std::string(kCardCodeLength, '0') + storedCode, kCardCodeLength);
}

// Today, `years` years ahead (29 February becomes the 28th in a common year).
data::DateTime todayPlusYears(int years) {
    const data::DateTime::Parts today = data::Clock::now().parts();
    const int year = today.year + years;
    const int day = (today.month == 2 && today.day == 29 && !data::isLeapYear(year)) ? 28 : today.day;
    return data::DateTime::fromParts(year, today.month, day);
}

// A Pelmor40 validity date: the source date, or today `fallbackYears` ahead when there is none.
std::string cardDate(const std::string& stored, int fallbackYears) {
    const std::optional<data::DateTime> date = data::parseDateTime(stored);
    return data::formatDateTime(date ? *date : todayPlusYears(fallbackYears), kCardDatePattern);
}

std::string cardSource(const db::ConversionOptions& options) {
    if (!options.ornix4()) return std::string(kPelmor40Cards) + kCardsOfPelmor40Holders + kPelmor40CardOrder;
    const char* select =
        options.employeeNo() == db::EmployeeNoField::JobTitle ? kCardsWithJobTitle : kCardsWithHolderNo;
    return std::string(select) + kCardsOfOrnix4Holders + kOrnix4CardOrder;
}

}  // namespace

void ConvertCards(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), carddata(ws.adqCard), users(ws.adqHolder);
    const run::FieldRef cardNo = source("CardNo"), cardId = source("CardID"), jobTitle = source("JobTitle"),
                        pwd = source("pwd"), disableCard = source("DisableCard"), apbFlag = source("APB");
    std::optional<run::FieldRef> effectiveDate, expireDate;  // the validity of a Pelmor40 card
    if (!ornix4) {
        effectiveDate = source("EffectiveDate");
        expireDate = source("ExpireDate");
    }
    const run::FieldRef cardid = carddata("cardid"), cardcode = carddata("cardcode"), uid = carddata("uid"),
                        cardtype = carddata("cardtype"), cardPwd = carddata("card_pwd"), active = carddata("active"),
                        apb = carddata("apb"), effectivedate = carddata("effectivedate"), expdate = carddata("expdate");
    const run::FieldRef userEmpno = users("empno"), userId = users("id");

    run::runConverter(
        ws, {
                .destination = &carddata,
                .deleteFirst = {kDeleteMemberCards},
                .destinationSql = kCards,
                .prepare =
                    [&] {
                        run::openOnDestination(ws, ws.adqHolder, kUsers);
                        ws.adqHolder.first();
                    },
                .source = &source,
                .sourceKey = {cardNo, cardId},
                .sourceSql = [&] { return cardSource(ws.options); },
                // The cards are the outer side of the join; SQLite never indexes that side itself.
                .sourceIndexes = {{"CardData", ornix4 ? "GetCardHolder" : "HolderNo"}},
                .lookups = {&users},
                .record =
                    [&](const run::SourceRecord& r) {
                        const std::string storedCode = r.trimmed(cardId);
                        if (storedCode.empty()) return run::RecordResult::PassedOver;
                        const std::string cardNumber = r.trimmed(cardNo);
                        // A card without holder belongs to nobody, even when some user has no number.
                        const std::string holderNo = r.trimmed(jobTitle);
                        const std::string holderId =
                            !holderNo.empty() && run::LocateByKey(ws, userEmpno, holderNo) ? userId.trimmed() : "";
                        return run::writeByKey(ws, cardid, cardNumber, [&](run::Columns& out) {
                            out[cardid] = cardNumber;
                            out[cardcode] = cardCode(storedCode);
                            out[uid] = holderId;
                            out[cardtype] = "0";
                            out[cardPwd] = r.trimmed(pwd);
                            // A disabled or stopped card never arrives active, whichever lookup found
                            // what.
                            out[active] = data::truthValue(r.asStored(disableCard)) ? "0" : "1";
                            out[apb] = data::truthValue(r.asStored(apbFlag)) ? "1" : "0";
                            out[effectivedate] = ornix4 ? "" : cardDate(r.asStored(*effectiveDate), 0);
                            out[expdate] = ornix4 ? "" : cardDate(r.asStored(*expireDate), kCardLifeYears);
                        });
                    },
            });
}

// ---- card access groups

namespace {

constexpr const char* kDeleteCardGroups = " DELETE FROM card_appset ";
constexpr const char* kOrnix4HolderGroups =
    " SELECT T2.CardNo,T1.AppSetData                              "
    "   FROM CardData T2,HolderData T1                            "
    "  WHERE ( T1.HolderNo = T2.GetCardHolder                   ) "
    "  ORDER BY T2.CardNo                                         ";
constexpr const char* kPelmor40CardGroups =
    " SELECT T1.*                                      "
    "   FROM CardData T3,DeviceUnit T2,CardAppSet T1   "
    "  WHERE T1.DeviceNo = T2.DeviceNo                 "
    "    AND T1.CardNo = T3.CardNo                     "
    "  ORDER BY T1.DeviceNo,T1.CardNo                  ";
// The rows already stored are read in pages, in key order, so that only one page is held as a
// result set at a time.
constexpr const char* kFirstStoredGroups =
    " SELECT cardid, ctrlno, group_no FROM card_appset ORDER BY cardid, ctrlno LIMIT 50000 ";
constexpr const char* kNextStoredGroups =
    " SELECT cardid, ctrlno, group_no FROM card_appset WHERE ( cardid, ctrlno ) > ( :cardid, :ctrlno )"
    " ORDER BY cardid, ctrlno LIMIT 50000 ";
constexpr const char* kInsertCardGroup = " INSERT INTO card_appset ( cardid, ctrlno, group_no ) VALUES ";
constexpr const char* kUpdateCardGroup =
    " UPDATE card_appset SET group_no = :group_no WHERE cardid = :cardid AND ctrlno = :ctrlno ";
// Ornix4 keeps a two-digit group for each controller numbered up to 99 in the holder's text.
constexpr std::int64_t kHighestOrnix4Controller = 99;

// Byte offset of the character with the given index (0-based) in a UTF-8 text; the text's size
// when it has fewer characters.
std::size_t offsetOfCharacter(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == index) return at;
    }
    return text.size();
}

// The group of controller n in an Ornix4 holder's text: the two characters from position 2n-1
// read as a whole number, 0 when they are missing or not a number.
std::int64_t groupOfController(std::string_view appSetData, std::int64_t controllerNo) {
    const auto first = static_cast<std::size_t>(std::max<std::int64_t>(controllerNo, 1) * 2 - 2);
    const std::size_t from = offsetOfCharacter(appSetData, first);
    const std::size_t to = offsetOfCharacter(appSetData, first + 2);
    return data::wholeNumberOr(appSetData.substr(from, to - from), 0);
}

// The card number as a decimal number, so that "00012" and "12" are one card.
std::int64_t decimalCardNumber(const std::string& cardNo) { return data::wholeNumberOr(cardNo, 0); }

// One controller's group for a card; no value is NULL.
struct ControllerGroup {
    std::int64_t ctrlno;
    std::optional<std::int64_t> group;
};

// The card_appset rows of every card, read once before the loop and kept current by the
// converter's own writes. A row takes 12 bytes, so a million rows stay small.
class StoredCardGroups {
public:
    struct Row {
        std::int32_t ctrlno;
        std::int32_t group;
        bool hasGroup;
    };
    using CardRows = std::vector<Row>;  // ordered by ctrlno

    void read(run::Workspace& ws, run::FieldList& fields, run::FieldRef cardid, run::FieldRef ctrlno,
              run::FieldRef group) {
        byCard_.clear();
        data::Query& query = fields.query();
        std::optional<std::pair<std::int64_t, std::int64_t>> after;  // the last key of the page before
        for (;;) {
            query.close();
            ws.onDestination(query).setSql(after ? kNextStoredGroups : kFirstStoredGroups);
            if (after) {
                query.setParam("cardid", data::Value::integer(after->first));
                query.setParam("ctrlno", data::Value::integer(after->second));
            }
            query.open();
            fields.resolve();
            if (query.isEmpty()) break;
            for (query.first(); !query.eof(); query.next()) {
                const std::int64_t card = cardid.value().asInteger();
                const std::int64_t controller = ctrlno.value().asInteger();
                const bool hasGroup = !group.value().isNull();
                byCard_[card].rows.push_back({static_cast<std::int32_t>(controller),
                                              hasGroup ? static_cast<std::int32_t>(group.value().asInteger()) : 0,
                                              hasGroup});
                after = {card, controller};
            }
        }
        query.close();
    }

    CardRows& ofCard(std::int64_t card) { return byCard_[card].rows; }

    // Whether `card` was met before while the writes of batch `batch` (counted from 1) are held;
    // from now on it has been.
    bool metInBatch(std::int64_t card, std::uint64_t batch) {
        Card& entry = byCard_[card];
        return std::exchange(entry.batch, batch) == batch;
    }

    static Row* find(CardRows& rows, std::int64_t ctrlno) {
        auto at = std::lower_bound(rows.begin(), rows.end(), ctrlno,
                                   [](const Row& row, std::int64_t wanted) { return row.ctrlno < wanted; });
        return at != rows.end() && at->ctrlno == ctrlno ? &*at : nullptr;
    }

    static void set(CardRows& rows, const ControllerGroup& written) {
        Row row{static_cast<std::int32_t>(written.ctrlno), static_cast<std::int32_t>(written.group.value_or(0)),
                written.group.has_value()};
        auto at = std::lower_bound(rows.begin(), rows.end(), written.ctrlno,
                                   [](const Row& r, std::int64_t wanted) { return r.ctrlno < wanted; });
        if (at != rows.end() && at->ctrlno == written.ctrlno)
            *at = row;
        else
            rows.insert(at, row);
    }

    static bool holds(const Row& row, const ControllerGroup& wanted) {
        return row.hasGroup == wanted.group.has_value() && (!row.hasGroup || row.group == *wanted.group);
    }

private:
    struct Card {
        CardRows rows;
        std::uint64_t batch = 0;
    };
    std::unordered_map<std::int64_t, Card> byCard_;
};

data::Value groupValue(const std::optional<std::int64_t>& group) {
    return group ? data::Value::integer(*group) : data::Value();
}

void updateGroup(run::Workspace& ws, StoredCardGroups::CardRows& rows, std::int64_t card, const ControllerGroup& g) {
    run::queueOnDestination(ws, kUpdateCardGroup,
                            {{"group_no", groupValue(g.group)},
                             {"cardid", data::Value::integer(card)},
                             {"ctrlno", data::Value::integer(g.ctrlno)}});
    StoredCardGroups::set(rows, g);
}

// The insert of `count` rows of one card: ( :cardid, :ctrlno0, :group0 ), ( :cardid, :ctrlno1, ... ).
run::DestinationInsert cardGroupInsert(std::size_t count) {
    run::DestinationInsert insert{
        .sql = kInsertCardGroup, .table = "card_appset", .columns = {"cardid", "ctrlno", "group_no"}};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        insert.sql.append(i == 0 ? "( :cardid, :ctrlno" : ", ( :cardid, :ctrlno").append(n).append(", :group");
        insert.sql.append(n).append(" )");
        insert.params.insert(insert.params.end(), {"cardid", "ctrlno" + n, "group" + n});
    }
    insert.sql.append(" ");
    return insert;
}

// Adds a card's rows with one statement.
void insertGroups(run::Workspace& ws, StoredCardGroups::CardRows& rows, std::int64_t card,
                  const std::vector<ControllerGroup>& groups) {
    std::vector<std::pair<std::string, data::Value>> params{{"cardid", data::Value::integer(card)}};
    params.reserve(1 + 2 * groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string n = std::to_string(i);
        params.emplace_back("ctrlno" + n, data::Value::integer(groups[i].ctrlno));
        params.emplace_back("group" + n, groupValue(groups[i].group));
    }
    // Most cards get one row at a time: that insert is made once.
    static const run::DestinationInsert oneRow = cardGroupInsert(1);
    run::insertOnDestination(ws, groups.size() == 1 ? oneRow : cardGroupInsert(groups.size()), params);
    for (const ControllerGroup& g : groups)
        StoredCardGroups::set(rows, g);
}

// Adds the rows a card lacks in one statement; when that fails, each row alone, so that a failure
// costs only its controller.
void insertMissingGroups(run::Workspace& ws, StoredCardGroups::CardRows& rows, std::int64_t card,
                         const std::vector<ControllerGroup>& missing) {
    if (missing.empty()) return;
    if (ws.adoDestination1().batchedWrites()) {
        // Held back and sent with other cards' rows: each row is a part of its own, as when the
        // card's one statement is refused.
        for (const ControllerGroup& g : missing)
            run::protectUnit(ws, [&] { insertGroups(ws, rows, card, {g}); });
        return;
    }
    try {
        insertGroups(ws, rows, card, missing);
        return;
    } catch (const data::CommitError&) {
        throw;
    } catch (...) {
        ws.cancelPendingChanges();
    }
    for (const ControllerGroup& g : missing)
        run::protectUnit(ws, [&] { insertGroups(ws, rows, card, {g}); });
}

// The controllers an Ornix4 card gets rows on, in the order of their numbers.
std::vector<std::int64_t> ornix4Controllers(data::Query& controllers, run::FieldRef ctrlno) {
    std::vector<std::int64_t> numbers;
    for (controllers.first(); !controllers.eof(); controllers.next()) {
        const std::int64_t number = ctrlno.value().asInteger();
        if (number <= kHighestOrnix4Controller) numbers.push_back(number);
    }
    std::stable_sort(numbers.begin(), numbers.end());
    controllers.first();
    return numbers;
}

}  // namespace

void ConvertCardAppSets(run::Workspace& ws) {
    const bool ornix4 = ws.options.ornix4();
    run::FieldList source(ws.adqMain), cards(ws.adqCard), stored(ws.adqCardAppSet);
    const run::FieldRef cardNo = source("CardNo");
    std::optional<run::FieldRef> appSetData, deviceNo, appSetNo;
    if (ornix4) {
        appSetData = source("AppSetData");
    } else {
        deviceNo = source("DeviceNo");
        appSetNo = source("AppSetNo");
    }
    const run::FieldRef cardid = cards("cardid");
    const run::FieldRef storedCard = stored("cardid"), storedController = stored("ctrlno"),
                        storedGroup = stored("group_no");
    ControllerLookup controllers(ws);
    std::vector<std::int64_t> ornix4ControllerNos;
    StoredCardGroups groups;
    // Batched writes: the batch of writes held since the last flush, and the failures seen when the
    // rows were last read. A card met again in the same batch is flushed first; when something was
    // refused meanwhile, the stored rows are read again, so that a refused row is not taken for a
    // stored one.
    const bool batched = ws.adoDestination1().batchedWrites();
    std::uint64_t batch = 1;
    std::int64_t failuresSeen = 0;
    const auto failures = [&] {
        const run::TableTally& tally = ws.report.table(ws.currentTableKey);
        return tally.failed + tally.failedParts;
    };

    run::runConverter(
        ws,
        {
            .destination = &stored,
            .deleteFirst = {kDeleteCardGroups},
            .prepare =
                [&] {
                    run::openOnDestination(ws, ws.adqCard, kCards);
                    controllers.open();
                    if (ornix4) ornix4ControllerNos = ornix4Controllers(ws.adqDeviceUnit, controllers.ctrlno());
                    groups.read(ws, stored, storedCard, storedController, storedGroup);
                },
            .source = &source,
            .sourceKey =
                ornix4 ? std::vector<run::FieldRef>{cardNo} : std::vector<run::FieldRef>{cardNo, *deviceNo, *appSetNo},
            .sourceSql = [&] { return std::string(ornix4 ? kOrnix4HolderGroups : kPelmor40CardGroups); },
            .lookups = {&cards, controllers.fields()},
            .record =
                [&](const run::SourceRecord& r) {
                    const std::int64_t card = decimalCardNumber(r.trimmed(cardNo));
                    if (!run::LocateByKey(ws, cardid, std::to_string(card))) return run::RecordResult::PassedOver;
                    if (batched && groups.metInBatch(card, batch)) {
                        ws.adoDestination1().flushWrites();
                        ++batch;
                        if (failures() != failuresSeen) {
                            groups.read(ws, stored, storedCard, storedController, storedGroup);
                            failuresSeen = failures();
                        }
                        groups.metInBatch(card, batch);
                    }
                    if (ornix4) {
                        const std::string holderGroups = r.trimmed(*appSetData);
                        StoredCardGroups::CardRows& rows = groups.ofCard(card);
                        std::vector<ControllerGroup> missing;
                        for (const std::int64_t controller : ornix4ControllerNos) {
                            run::protectUnit(ws, [&] {
                                const ControllerGroup wanted{controller, groupOfController(holderGroups, controller)};
                                const StoredCardGroups::Row* row = StoredCardGroups::find(rows, controller);
                                if (!row)
                                    missing.push_back(wanted);
                                else if (!StoredCardGroups::holds(*row, wanted))
                                    updateGroup(ws, rows, card, wanted);
                            });
                            ws.refresh();
                        }
                        insertMissingGroups(ws, rows, card, missing);
                        return missing.empty() ? run::RecordResult::Updated : run::RecordResult::Inserted;
                    }
                    const std::string device = r.trimmed(*deviceNo);
                    if (!controllers.contains(device)) return run::RecordResult::PassedOver;
                    const std::int64_t controller = controllers.ctrlno().value().asInteger();
                    const data::Value group =
                        data::convertForColumn(data::Value::text(r.trimmed(*appSetNo)), data::FieldType::Integer);
                    const ControllerGroup wanted{controller,
                                                 group.isNull() ? std::nullopt : std::optional(group.asInteger())};
                    StoredCardGroups::CardRows& rows = groups.ofCard(card);
                    const StoredCardGroups::Row* row = StoredCardGroups::find(rows, controller);
                    if (!row) {
                        insertGroups(ws, rows, card, {wanted});
                        return run::RecordResult::Inserted;
                    }
                    if (!StoredCardGroups::holds(*row, wanted)) updateGroup(ws, rows, card, wanted);
                    return run::RecordResult::Updated;
                },
            .alsoClosing = {&ws.adqCardAppSet},
        });
}

}  // namespace kaven::convert
