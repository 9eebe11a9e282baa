// The client's work per record of two converters, without a server: card access groups (ORNIX4,
// a holder's group text cut for every controller; PELMOR-40, one CardAppSet row per card and
// device) and card holders (PELMOR-40, with their dates). The source is an in-memory SQLite copy;
// the destination answers its reads from rows made here and takes every write without sending
// it, so what is timed is the path from a source row to a held write: reading the source, the
// key lookups, the stored rows, the values and parameters of each write. Each case runs as a
// first run (the destination holds no rows yet, every record writes) and as a refresh (the
// destination holds exactly what the first run wrote, no record writes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "access/sqlite_backend.h"
#include "access/sqlite_db.h"
#include "connect/connection.h"
#include "convert/card_groups.h"
#include "convert/people.h"
#include "core/backend.h"
#include "core/conversions.h"
#include "db/settings.h"
#include "db/ui.h"
#include "run/ports.h"
#include "run/workspace.h"

namespace {

using namespace kaven;
using data::Column;
using data::FieldType;
using data::Value;

constexpr int kCards = 4000;
constexpr int kControllers = 12;     // ORNIX4: rows per card
constexpr int kPelmor40Devices = 8;  // PELMOR-40: CardAppSet rows per card
constexpr int kHolders = 8000;

// Every destination row a converter reads, by the statement that reads it.
struct DestinationRows {
    std::vector<Column> cards{{"cardid", FieldType::Integer}};
    std::vector<data::Row> cardRows;
    std::vector<Column> controllers{{"id", FieldType::Integer}, {"ctrlno", FieldType::Integer}};
    std::vector<data::Row> controllerRows;
    std::vector<data::Row> groupRows;  // cardid, ctrlno, group_no in key order
    std::vector<Column> users{{"id", FieldType::Integer},    {"gid", FieldType::Integer}, {"username", FieldType::Text},
                              {"password", FieldType::Text}, {"salt", FieldType::Text},   {"hash", FieldType::Text},
                              {"empno", FieldType::Text},    {"name", FieldType::Text},   {"depid", FieldType::Text}};
    std::vector<data::Row> userRows;
    std::vector<data::Row> departmentRows;
};

// Takes a dataset's writes and forgets them.
class DroppingWriter : public data::RowWriter {
public:
    data::Row insertRow(const std::vector<Column>&, const data::Row& row, const std::vector<bool>&) override {
        return row;
    }
    void updateRow(const std::vector<Column>&, const data::Row&, const data::Row&, const std::vector<bool>&) override {}
};

// A destination that holds every write back and never sends it.
class FakeDestination : public data::Backend {
public:
    explicit FakeDestination(const DestinationRows& rows) : rows_(rows) {}

    data::ResultSet select(const std::string& sql, const std::vector<Value>& params) override {
        data::ResultSet result;
        if (sql.find("FROM card_appset") != std::string::npos) {
            result.columns = {
                {"cardid", FieldType::Integer}, {"ctrlno", FieldType::Integer}, {"group_no", FieldType::Integer}};
            // One page holds them all; the page after the last is empty.
            if (params.empty()) result.rows = rows_.groupRows;
        } else if (sql.find("FROM carddata") != std::string::npos) {
            result.columns = rows_.cards;
            result.rows = rows_.cardRows;
        } else if (sql.find("FROM controllers") != std::string::npos) {
            result.columns = rows_.controllers;
            result.rows = rows_.controllerRows;
        } else if (sql.find("MAX(id)") != std::string::npos) {
            result.columns = {{"id", FieldType::Integer}};
            result.rows = {{Value::integer(10000 + static_cast<std::int64_t>(rows_.userRows.size()))}};
        } else if (sql.find("FROM usergroups") != std::string::npos) {
            result.columns = {{"id", FieldType::Integer}};
            result.rows = {{Value::integer(3)}};
        } else if (sql.find("FROM users") != std::string::npos) {
            result.columns = rows_.users;
            if (sql.find("gid=2") != std::string::npos)
                result.rows = {{Value::integer(1), Value::integer(2), Value::text("admin"), Value::text("pw"),
                                Value::text("salt"), Value::text("hash"), Value::text("A1"), Value::text("admin"),
                                Value::text("1")}};
            else
                result.rows = rows_.userRows;
        } else if (sql.find("depdata") != std::string::npos) {
            result.columns = {{"depid", FieldType::Text}, {"depname", FieldType::Text}, {"depdesc", FieldType::Text}};
            result.rows = rows_.departmentRows;
        }
        result.writer = writer_;
        return result;
    }
    std::int64_t execute(const std::string&, const std::vector<Value>&) override {
        ++writes_;
        return 1;
    }
    void setWriteOwner(std::shared_ptr<data::WriteOwner> owner) override { owner_ = std::move(owner); }
    std::shared_ptr<data::WriteOwner> writeOwner() const override { return owner_; }
    void executeLater(const std::string&, std::vector<Value>) override { ++writes_; }
    bool holdRows(data::TableRows) override {
        ++writes_;
        return true;
    }
    std::uint64_t writesRequested() const override { return writes_; }

private:
    const DestinationRows& rows_;
    std::shared_ptr<DroppingWriter> writer_ = std::make_shared<DroppingWriter>();
    std::shared_ptr<data::WriteOwner> owner_;
    std::uint64_t writes_ = 0;
};

class QuietWindow : public db::WindowState {
public:
    void setSettingsEnabled(bool) override {}
    void setWindowEnabled(bool) override {}
    void tableListToFirstRow() override {}
    void processPendingMessages() override {}
};

class QuietMessages : public db::Messages {
public:
    void show(const std::string&, const std::string&, db::MessageIcon, const std::string&) override {}
};

class QuietProgress : public run::Progress {
public:
    void createWindow() override {}
    void destroyWindow() override {}
    bool windowExists() const override { return true; }
    void setMin(int) override {}
    void setMax(int) override {}
    void setPosition(int) override {}
    bool CancelRequested() const override { return false; }
    void clearCancelRequested() override {}
    void setStatusText(const std::string&) override {}
    void setBusyCursor(bool) override {}
};

std::string padded(int number) { return fmt::format("{:05}", number); }

// ORNIX4: holders with a group text for 12 controllers, one card each.
std::vector<std::string> ornix4Source() {
    std::vector<std::string> sql = {
        "CREATE TABLE HolderData (HolderNo TEXT, AppSetData TEXT)",
        "CREATE TABLE CardData (CardNo TEXT, GetCardHolder TEXT)",
    };
    for (int card = 1; card <= kCards; ++card) {
        std::string groups;
        for (int c = 1; c <= kControllers; ++c)
            groups += fmt::format("{:02}", (card + c) % 60);
        sql.push_back(fmt::format("INSERT INTO HolderData VALUES ('H{}', '{}')", card, groups));
        sql.push_back(fmt::format("INSERT INTO CardData VALUES ('{}', 'H{}')", padded(card), card));
    }
    return sql;
}

// PELMOR-40: cards, devices, and a CardAppSet row per card and device.
std::vector<std::string> pelmor40GroupSource() {
    std::vector<std::string> sql = {
        "CREATE TABLE CardData (CardNo TEXT)",
        "CREATE TABLE DeviceUnit (DeviceNo INTEGER)",
        "CREATE TABLE CardAppSet (CardNo TEXT, DeviceNo INTEGER, AppSetNo INTEGER)",
    };
    for (int device = 1; device <= kPelmor40Devices; ++device)
        sql.push_back(fmt::format("INSERT INTO DeviceUnit VALUES ({})", device));
    for (int card = 1; card <= kCards; ++card) {
        sql.push_back(fmt::format("INSERT INTO CardData VALUES ('{}')", padded(card)));
        for (int device = 1; device <= kPelmor40Devices; ++device)
            sql.push_back(fmt::format("INSERT INTO CardAppSet VALUES ('{}', {}, {})", padded(card), device,
                                      (card + device) % 60));
    }
    return sql;
}

// PELMOR-40 holders with their dates, in ten departments.
std::vector<std::string> pelmor40HolderSource() {
    std::vector<std::string> sql = {
        "CREATE TABLE HolderData (HolderNo TEXT, HolderName TEXT, DepartmentNo TEXT, Birthday DATETIME, "
        "StartDate DATETIME, ExpiredDate DATETIME)",
    };
    for (int holder = 1; holder <= kHolders; ++holder)
        sql.push_back(fmt::format("INSERT INTO HolderData VALUES ('{}', 'Holder {}', 'D{}', {}, {}, {})",
                                  padded(holder), holder, holder % 10, 30000 + holder % 9000, 44000 + holder % 900,
                                  holder % 3 == 0 ? std::string("NULL") : std::to_string(47000 + holder % 500)));
    return sql;
}

// The destination's cards and controllers; with `stored`, the card_appset rows a first run wrote.
DestinationRows groupDestination(bool ornix4, bool stored) {
    DestinationRows rows;
    const int controllers = ornix4 ? kControllers : kPelmor40Devices;
    for (int card = 1; card <= kCards; ++card)
        rows.cardRows.push_back({Value::integer(card)});
    for (int c = 1; c <= controllers; ++c)
        rows.controllerRows.push_back({Value::integer(c), Value::integer(c)});
    if (stored)
        for (int card = 1; card <= kCards; ++card)
            for (int c = 1; c <= controllers; ++c)
                rows.groupRows.push_back({Value::integer(card), Value::integer(c), Value::integer((card + c) % 60)});
    return rows;
}

DestinationRows holderDestination(bool stored) {
    DestinationRows rows;
    for (int d = 0; d < 10; ++d)
        rows.departmentRows.push_back({Value::text(fmt::format("D{}", d)), Value::text("dep"), Value::text("dep")});
    if (stored)
        for (int holder = 1; holder <= kHolders; ++holder)
            rows.userRows.push_back(
                {Value::integer(10000 + holder), Value::integer(3), Value::text(fmt::format("Holder {}", holder)),
                 Value::text("pw"), Value::text("salt"), Value::text("hash"), Value::text(padded(holder)),
                 Value::text(fmt::format("Holder {}", holder)), Value::text(fmt::format("D{}", holder % 10))});
    return rows;
}

// One converter over `source` into `destination`, timed per source record.
void runConverter(benchmark::State& state, const std::vector<std::string>& source, const DestinationRows& destination,
                  bool ornix4, const std::string& tableKey, void (*converter)(run::Workspace&)) {
    data::SqliteDb db = data::SqliteDb::openMemory();
    for (const std::string& statement : source)
        db.exec(statement);
    auto backend = data::makeSqliteBackend(std::move(db));
    db::Settings settings;
    settings.ornix4 = ornix4;
    QuietMessages messages;
    QuietWindow window;
    QuietProgress progress;
    run::TableRows tables;
    run::Workspace ws(settings, messages, window, progress, tables);
    ws.adoSource().attach(std::move(backend));
    ws.currentTableKey = tableKey;
    std::int64_t records = 0;
    for (auto _ : state) {
        ws.adoDestination1().attach(std::make_unique<FakeDestination>(destination));
        ws.report.beginRun();
        converter(ws);
        records += ws.report.table(tableKey).read;
    }
    state.SetItemsProcessed(records);
    const run::TableTally& tally = ws.report.table(tableKey);
    state.counters["written"] = static_cast<double>(tally.inserted + tally.updated);
    state.counters["failed"] = static_cast<double>(tally.failed + tally.failedParts);
}

void BM_CardGroupsOrnix4(benchmark::State& state) {
    static const auto source = ornix4Source();
    const auto destination = groupDestination(true, state.range(0) != 0);
    runConverter(state, source, destination, true, "CardAppSet", &convert::ConvertCardAppSets);
}
void BM_CardGroupsPelmor40(benchmark::State& state) {
    static const auto source = pelmor40GroupSource();
    const auto destination = groupDestination(false, state.range(0) != 0);
    runConverter(state, source, destination, false, "CardAppSet", &convert::ConvertCardAppSets);
}
void BM_HoldersPelmor40(benchmark::State& state) {
    static const auto source = pelmor40HolderSource();
    const auto destination = holderDestination(state.range(0) != 0);
    runConverter(state, source, destination, false, "HolderData", &convert::ConvertHolders);
}

// Argument 0: a first run; 1: a refresh over the rows the first run wrote.
BENCHMARK(BM_CardGroupsOrnix4)->ArgName("refresh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardGroupsPelmor40)->ArgName("refresh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldersPelmor40)->ArgName("refresh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
