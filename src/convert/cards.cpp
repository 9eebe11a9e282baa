// The converter of cards. It holds its fixed statements and its mapping; the frame (run/frame.h)
// does everything else.
#include "convert/cards.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/conversions.h"
#include "run/frame.h"

namespace kaven::convert {

namespace {

const data::TableSelect kUsers{"users", " "};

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
const run::TableUses kCardUses{
    .destination =
        {
            {.table = "users", .rights = run::kSelect, .columns = {"id", "empno"}, .wholeRows = true},
            {.table = "carddata",
             .rights = run::kSelect | run::kInsert | run::kUpdate,
             .columns = {"cardid", "cardcode", "uid", "cardtype", "card_pwd", "active", "apb", "effectivedate",
                         "expdate"},
             .wholeRows = true},
            {.table = "carddata", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
            {.table = "users", .rights = run::kSelect, .columns = {"id", "gid"}, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "CardData", .columns = {"CardNo", "CardID"}},
            {.table = "CardData", .columns = {"GetCardHolder"}, .when = run::UseWhen::Ornix4},
            {.table = "HolderData",
             .columns = {"HolderNo", "JobTitle", "Password", "DisableCard", "ExecAPB"},
             .when = run::UseWhen::Ornix4},
            {.table = "CardData",
             .columns = {"HolderNo", "CardStopUse", "ExecAPB", "EffectiveDate", "ExpireDate"},
             .when = run::UseWhen::Pelmor40},
            {.table = "HolderData", .columns = {"HolderNo", "PIN"}, .when = run::UseWhen::Pelmor40},
        },
};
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

// A Pelmor40 validity date: the source date, or today `fallbackYears` ahead when the field is
// empty. A text that is no date fails the card (run::SourceRecord::storedDate): an expiry date the
// source holds never becomes a card valid for a century.
std::string cardDate(const std::optional<data::DateTime>& date, int fallbackYears) {
    return data::formatDateTime(date ? *date : todayPlusYears(fallbackYears), kCardDatePattern);
}

// The card row a card number addresses: "00010" and "10" are one card.
std::string cardRow(const std::string& cardNumber) {
    const std::optional<std::int64_t> number = data::wholeNumber(cardNumber);
    return number ? std::to_string(*number) : cardNumber;
}

std::string cardSource(const db::ConversionOptions& options) {
    if (!options.ornix4()) return std::string(kPelmor40Cards) + kCardsOfPelmor40Holders + kPelmor40CardOrder;
    const char* select =
        options.employeeNo() == db::EmployeeNoField::JobTitle ? kCardsWithJobTitle : kCardsWithHolderNo;
    return std::string(select) + kCardsOfOrnix4Holders + kOrnix4CardOrder;
}

}  // namespace

const run::TableUses& CardUses() { return kCardUses; }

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

    run::LaterWrites laterWrites;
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
                .scan =
                    [&](const run::SourceRecord& r) {
                        if (!r.trimmed(cardId).empty())
                            laterWrites.note(cardRow(r.trimmed(cardNo)), ws.adqMain.recNo());
                    },
                .record =
                    [&](const run::SourceRecord& r) {
                        const std::string storedCode = r.trimmed(cardId);
                        if (storedCode.empty()) return run::passOver(run::PassOverReason::NoCardCode);
                        const std::string cardNumber = r.trimmed(cardNo);
                        // A stored card takes the values of the last record of its number.
                        if (laterWrites.writtenAfterCurrent(ws, cardRow(cardNumber)) &&
                            run::LocateByKey(ws, cardid, cardNumber))
                            return run::passOver(run::PassOverReason::LaterRecordSameRow);
                        // A card without holder belongs to nobody, even when some user has no number.
                        const std::string holderNo = r.trimmed(jobTitle);
                        const std::string holderId =
                            !holderNo.empty() && run::LocateByKey(ws, userEmpno, holderNo) ? userId.trimmed() : "";
                        const std::string validFrom = ornix4 ? "" : cardDate(r.storedDate(*effectiveDate), 0);
                        const std::string validTo = ornix4 ? "" : cardDate(r.storedDate(*expireDate), kCardLifeYears);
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
                            out[effectivedate] = validFrom;
                            out[expdate] = validTo;
                        });
                    },
            });
}

}  // namespace kaven::convert
