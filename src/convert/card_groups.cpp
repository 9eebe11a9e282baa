// The converter of per-card access groups. It holds its fixed statements and its mapping; the
// frame (run/frame.h, run/stored_rows.h) does everything else.
#include "convert/card_groups.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/controller_lookup.h"
#include "core/conversions.h"
#include "run/frame.h"
#include "run/record_steps.h"
#include "run/statement.h"
#include "run/stored_rows.h"
#include "run/verify.h"

namespace kaven::convert {

namespace {

const data::TableSelect kCards{"carddata", " "};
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
// The cards of the source, for a verify: a converted card without any card-group record keeps
// its stored groups after a run.
constexpr const char* kSourceCards = " SELECT CardNo FROM CardData ";
// The rows already stored, read a page at a time in key order (run/stored_rows.h).
constexpr const char* kFirstStoredGroups =
    " SELECT cardid, ctrlno, group_no FROM card_appset ORDER BY cardid, ctrlno LIMIT 50000 ";
constexpr const char* kNextStoredGroups =
    " SELECT cardid, ctrlno, group_no FROM card_appset WHERE ( cardid, ctrlno ) > ( :cardid, :ctrlno )"
    " ORDER BY cardid, ctrlno LIMIT 50000 ";
constexpr const char* kInsertCardGroup = " INSERT INTO card_appset ( cardid, ctrlno, group_no ) VALUES ";
constexpr const char* kUpdateCardGroup =
    " UPDATE card_appset SET group_no = :group_no WHERE cardid = :cardid AND ctrlno = :ctrlno ";
const run::TableUses kCardAppSetUses{
    .destination =
        {
            {.table = "carddata", .rights = run::kSelect, .columns = {"cardid"}, .wholeRows = true},
            {.table = "card_appset",
             .rights = run::kSelect | run::kInsert,
             .columns = {"cardid", "ctrlno", "group_no"}},
            {.table = "card_appset", .rights = run::kUpdate, .columns = {"group_no"}},
            {.table = "card_appset", .rights = run::kDelete, .when = run::UseWhen::DeleteFirst},
        },
    .source =
        {
            {.table = "CardData", .columns = {"CardNo"}},
            {.table = "CardData", .columns = {"GetCardHolder"}, .when = run::UseWhen::Ornix4},
            {.table = "HolderData", .columns = {"HolderNo", "AppSetData"}, .when = run::UseWhen::Ornix4},
            {.table = "CardAppSet", .columns = {"CardNo", "DeviceNo", "AppSetNo"}, .when = run::UseWhen::Pelmor40},
            {.table = "DeviceUnit", .columns = {"DeviceNo"}, .when = run::UseWhen::Pelmor40},
        },
};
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

// The card_appset rows of every card: key cardid, subkey ctrlno, value group_no.
using CardRows = run::StoredRows::KeyRows;

data::Value groupValue(const std::optional<std::int64_t>& group) {
    return group ? data::Value::integer(*group) : data::Value();
}

void updateGroup(run::Workspace& ws, CardRows& rows, std::int64_t card, const ControllerGroup& g) {
    run::queueOnDestination(ws, kUpdateCardGroup,
                            {{"group_no", groupValue(g.group)},
                             {"cardid", data::Value::integer(card)},
                             {"ctrlno", data::Value::integer(g.ctrlno)}});
    run::StoredRows::set(rows, g.ctrlno, g.group);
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
void insertGroups(run::Workspace& ws, CardRows& rows, std::int64_t card, std::span<const ControllerGroup> groups) {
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
        run::StoredRows::set(rows, g.ctrlno, g.group);
}

// In a verify: the stored rows of a converted card on controllers that no source record gives it
// are extra; a run leaves them. `given`: the controllers the card's records give, in order;
// `sourceKey`: the source key the rows are listed with (none: the running record's).
void listStrayGroups(run::Workspace& ws, std::int64_t card, const CardRows& rows,
                     const std::vector<std::int64_t>& given,
                     const std::optional<std::vector<run::KeyField>>& sourceKey = std::nullopt) {
    const std::string cardText = std::to_string(card);
    for (const run::StoredRows::Row& row : rows) {
        if (std::binary_search(given.begin(), given.end(), static_cast<std::int64_t>(row.subkey))) continue;
        const std::string ctrlno = std::to_string(row.subkey);
        run::listExtraRow(
            ws, "card_appset", {{"cardid", cardText}, {"ctrlno", ctrlno}},
            {{"cardid", cardText, std::nullopt},
             {"ctrlno", ctrlno, std::nullopt},
             {"group_no", row.hasValue ? std::optional(std::to_string(row.value)) : std::nullopt, std::nullopt}},
            sourceKey);
    }
}

// In a verify, after the loop: the cards of the source's CardData (by number, with the text of
// the last record of each number) that no card-group record names: an Ornix4 card without holder,
// a Pelmor40 card without CardAppSet row. Those of them in carddata keep every stored group after
// a run, and no source record gives one: each row is extra, listed with the card as source key.
void listGroupsOfCardsWithoutRecords(run::Workspace& ws, const run::StoredRows& groups, run::FieldRef cardid,
                                     const std::unordered_map<std::int64_t, std::size_t>& cardsWithRecords) {
    run::FieldList fields(ws.adqMain2);
    const run::FieldRef sourceCardNo = fields("CardNo");
    data::Query& cards = ws.onSource(ws.adqMain2);
    run::reopen(cards, kSourceCards, {}, &fields);
    std::map<std::int64_t, std::string> withoutRecords;
    for (cards.first(); !cards.eof(); cards.next()) {
        const std::string cardNo = sourceCardNo.trimmed();
        const std::optional<std::int64_t> card = data::wholeNumber(cardNo);
        if (card && !cardsWithRecords.contains(*card)) withoutRecords[*card] = cardNo;
    }
    cards.close();
    for (const auto& [card, cardNo] : withoutRecords) {
        const CardRows* rows = groups.stored(card);
        if (!rows || !run::LocateByKey(ws, cardid, std::to_string(card))) continue;
        listStrayGroups(ws, card, *rows, {}, std::vector<run::KeyField>{{"CardNo", cardNo}});
    }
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

const run::TableUses& CardAppSetUses() {
    static const run::TableUses uses = kCardAppSetUses.plus(controllerLookupUses());
    return uses;
}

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
    ControllerLookup controllers(ws);
    std::vector<std::int64_t> ornix4ControllerNos;
    run::StoredRows groups(ws, {.fields = &stored,
                                .key = stored("cardid"),
                                .subkey = stored("ctrlno"),
                                .value = stored("group_no"),
                                .firstPage = kFirstStoredGroups,
                                .nextPage = kNextStoredGroups});

    // A card's stored groups are left to the last source row that gives them (two cards of one
    // number; one card twice on a controller). The row is the card (Ornix4), or the card and the
    // device as the source writes it (Pelmor40): by their numbers when the device is written as
    // plain decimal digits, else by their text.
    run::LaterWrites laterWrites;
    struct SourceRow {
        std::int64_t card = 0;
        std::optional<std::int64_t> device;
        std::string text;  // card "|" device, when the device is no plain number
    };
    const auto rowOf = [&](const run::SourceRecord& r) {
        SourceRow row;
        row.card = decimalCardNumber(r.trimmed(cardNo));
        if (ornix4) {
            row.device = 0;
            return row;
        }
        std::string device = r.trimmed(*deviceNo);
        row.device = data::wholeNumber(device);
        if (!row.device || std::to_string(*row.device) != device) {
            row.device.reset();
            row.text = std::to_string(row.card) + "|" + device;
        }
        return row;
    };
    const auto writtenLater = [&](const SourceRow& row) {
        return row.device ? laterWrites.writtenAfterCurrent(ws, row.card, *row.device)
                          : laterWrites.writtenAfterCurrent(ws, row.text);
    };
    // A verify lists the stored groups of a converted card that no source record gives (a run
    // leaves them): once per card, at its last source record, when each of the card's records has
    // said which controllers it gives.
    const bool verify = ws.report.verify();
    // A verify with delete-first: a card's record gives back its groups on the controllers it gives.
    const bool givingBack = verify && ws.options.deleteFirst();
    std::unordered_map<std::int64_t, std::size_t> lastRecordOfCard;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> givenControllers;  // Pelmor40
    CardRows* rowsOfRecord = nullptr;  // the stored rows of the card the running record converts
    const auto convertRecord = [&](const run::SourceRecord& r, std::int64_t card) {
        if (!run::LocateByKey(ws, cardid, std::to_string(card)))
            return run::passOver(run::PassOverReason::CardNotConverted);
        CardRows& rows = groups.meet(card);
        rowsOfRecord = &rows;
        const auto givesBack = [&](std::int64_t controller) {
            run::noteRowGivenBack(ws, "card_appset",
                                  {{"cardid", std::to_string(card)}, {"ctrlno", std::to_string(controller)}});
        };
        const bool givenLater = writtenLater(rowOf(r));
        if (ornix4) {
            const bool allStored =
                std::all_of(ornix4ControllerNos.begin(), ornix4ControllerNos.end(),
                            [&](std::int64_t c) { return run::StoredRows::find(rows, c) != nullptr; });
            if (givingBack)
                for (const std::int64_t controller : ornix4ControllerNos)
                    givesBack(controller);
            if (givenLater && allStored) return run::passOver(run::PassOverReason::LaterRecordSameRow);
            const std::string holderGroups = r.trimmed(*appSetData);
            std::vector<ControllerGroup> missing;
            // Each controller's update is a part of its own; a controller whose
            // stored group is the one wanted needs none.
            for (const std::int64_t controller : ornix4ControllerNos) {
                const ControllerGroup wanted{controller, groupOfController(holderGroups, controller)};
                const run::StoredRows::Row* row = run::StoredRows::find(rows, controller);
                if (!row)
                    missing.push_back(wanted);
                else if (!run::StoredRows::holds(*row, wanted.group))
                    run::protectUnit(ws, [&] { updateGroup(ws, rows, card, wanted); });
                ws.refresh();
            }
            run::storeAllOrEach(ws, missing,
                                [&](std::span<const ControllerGroup> some) { insertGroups(ws, rows, card, some); });
            return missing.empty() ? run::RecordResult::Updated : run::RecordResult::Inserted;
        }
        const std::string device = r.trimmed(*deviceNo);
        if (!controllers.contains(device)) return run::passOver(run::PassOverReason::ControllerNotConverted);
        const std::int64_t controller = controllers.ctrlno().value().asInteger();
        if (verify) givenControllers[card].push_back(controller);
        if (givingBack) givesBack(controller);
        const data::Value group =
            data::convertForColumn(data::Value::text(r.trimmed(*appSetNo)), data::FieldType::Integer);
        const ControllerGroup wanted{controller, group.isNull() ? std::nullopt : std::optional(group.asInteger())};
        const run::StoredRows::Row* row = run::StoredRows::find(rows, controller);
        if (!row) {
            insertGroups(ws, rows, card, {&wanted, 1});
            return run::RecordResult::Inserted;
        }
        if (givenLater) return run::passOver(run::PassOverReason::LaterRecordSameRow);
        if (!run::StoredRows::holds(*row, wanted.group)) updateGroup(ws, rows, card, wanted);
        return run::RecordResult::Updated;
    };
    run::runConverter(
        ws, {
                .destination = &stored,
                .deleteFirst = {kDeleteCardGroups},
                .prepare =
                    [&] {
                        run::openOnDestination(ws, ws.adqCard, kCards);
                        controllers.open();
                        if (ornix4) ornix4ControllerNos = ornix4Controllers(ws.adqDeviceUnit, controllers.ctrlno());
                        groups.read();
                    },
                .source = &source,
                .sourceKey = ornix4 ? std::vector<run::FieldRef>{cardNo}
                                    : std::vector<run::FieldRef>{cardNo, *deviceNo, *appSetNo},
                .sourceSql = [&] { return std::string(ornix4 ? kOrnix4HolderGroups : kPelmor40CardGroups); },
                .lookups = {&cards, controllers.fields()},
                .scan =
                    [&](const run::SourceRecord& r) {
                        const SourceRow row = rowOf(r);
                        if (row.device)
                            laterWrites.note(row.card, *row.device, ws.adqMain.recNo());
                        else
                            laterWrites.note(row.text, ws.adqMain.recNo());
                        if (verify) lastRecordOfCard[row.card] = ws.adqMain.recNo();
                    },
                .record =
                    [&](const run::SourceRecord& r) {
                        const std::int64_t card = decimalCardNumber(r.trimmed(cardNo));
                        rowsOfRecord = nullptr;
                        if (!verify) return convertRecord(r, card);
                        // The stray groups are listed also when the card's last record fails.
                        std::exception_ptr failure;
                        run::RecordResult result = run::RecordResult::Unchanged;
                        try {
                            result = convertRecord(r, card);
                        } catch (const data::CommitError&) {
                            throw;
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        const auto last = lastRecordOfCard.find(card);
                        if (rowsOfRecord && last != lastRecordOfCard.end() && last->second == ws.adqMain.recNo()) {
                            std::vector<std::int64_t> given;
                            if (!ornix4) {
                                if (const auto found = givenControllers.find(card); found != givenControllers.end()) {
                                    given = std::move(found->second);
                                    givenControllers.erase(found);
                                    std::sort(given.begin(), given.end());
                                }
                            }
                            listStrayGroups(ws, card, *rowsOfRecord, ornix4 ? ornix4ControllerNos : given);
                        }
                        if (failure) std::rethrow_exception(failure);
                        return result;
                    },
                .afterLoop =
                    [&] {
                        if (verify && !ws.cancelToken->cancelled())
                            listGroupsOfCardsWithoutRecords(ws, groups, cardid, lastRecordOfCard);
                    },
                .alsoClosing = {&ws.adqCardAppSet, &ws.adqMain2},
            });
}

}  // namespace kaven::convert
