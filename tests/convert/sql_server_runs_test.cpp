// Whole runs of the PELMOR-40 sample read from SQL Server (the TDS emulator, through FreeTDS) give
// the destination that the run of the same Access file gives: with the types a migration of the
// tables gives, with other SQL Server types for dates, times and numbers, and from an older server
// that sends the newer types as texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "convert/holders_test_support.h"
#include "run/run_report.h"
#include "support/tds_peer.h"

namespace kaven::test {
namespace {

const std::vector<std::string> kEveryTable = {
    "DepartmentData",  "HolderData", "CardData",    "DeviceUnit", "CardAppSet", "Timer",    "TimeZone",
    "HolidayDataType", "KX480Door",  "KX480AppSet", "KX480DiSet", "KX480DoSet", "KX480Flow"};

// The destination after a run of every table of the sample Access file (made once).
const std::string& accessRunDestination() {
    static const std::string dump = [] {
        FixedClock clock;
        RunHarness h;
        h.settings.ornix4 = false;
        h.settings.accessPath02 = fixture("pelmor40_sample.mdb");
        runTables(h, kEveryTable);
        return dumpDestination(h.destination);
    }();
    return dump;
}

struct ServerCase {
    const char* name;
    std::vector<std::string> columnTypes;
    std::string maxTds;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class SqlServerRuns : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SqlServerRuns, GiveTheDestinationOfTheAccessRun) {
    KAVEN_REQUIRE_FIXTURES();
    KAVEN_REQUIRE_TDS_PEER();
    const std::string& expected = accessRunDestination();
    TdsPeerOptions options;
    options.columnTypes = GetParam().columnTypes;
    options.maxTds = GetParam().maxTds;
    TdsPeer peer(options);
    FixedClock clock;
    RunHarness h;
    h.settings.ornix4 = false;
    h.settings.access02 = false;
    h.settings.sqlServer02 = peer.server();
    h.settings.winSec02 = false;
    h.settings.sqlUser02 = TdsPeer::kUser;
    h.settings.sqlPassword02 = peer.password();
    h.settings.sqlDatabase02 = TdsPeer::kDatabase;

    runTables(h, kEveryTable);

    ASSERT_TRUE(h.ws.connections.ConnectionsReady) << peer.log();
    EXPECT_EQ(h.ws.connections.SourceConnectionString02.find("Provider=SQLOLEDB.1;"), 0u);
    EXPECT_EQ(tallyOf(h, "Timer").failed, 0);
    // Every period of the sample's eight timers, as the Access run writes them.
    EXPECT_EQ(rowsText(h.destination, "SELECT count(*) FROM period"), "8\n");
    EXPECT_EQ(dumpDestination(h.destination), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SqlServerRuns,
    ::testing::Values(ServerCase{"the types of a migration", {}, ""},
                      ServerCase{
                          "TIME periods, DATE, DATETIME2, DATETIMEOFFSET, SMALLDATETIME dates, MONEY and TINYINT",
                          {"Timer.TimerStart=TIME", "Timer.TimerEnd=TIME(0)", "HolderData.Birthday=DATE",
                           "HolderData.StartDate=DATETIME2", "HolderData.ExpiredDate=DATETIMEOFFSET",
                           "CardData.EffectiveDate=SMALLDATETIME", "CardData.ExpireDate=DATETIME2(3)",
                           "DeviceUnit.DeviceID=MONEY", "KX480Door.APBLevel=TINYINT"},
                          ""},
                      ServerCase{"TDS 7.1, TIME periods and DATETIME2 dates sent as texts",
                                 {"Timer.TimerStart=TIME", "Timer.TimerEnd=TIME", "HolderData.StartDate=DATETIME2",
                                  "CardData.EffectiveDate=DATE"},
                                 "7.1"}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::to_string(info.index); });

const std::vector<std::string> kPeople = {"DepartmentData", "HolderData", "CardData"};
constexpr const char* kCardDates = "SELECT cardid, effectivedate, expdate FROM carddata ORDER BY cardid";
constexpr const char* kHolderDates =
    "SELECT empno, bday, onboard_date, COALESCE(quit_date::text, '<NULL>') FROM users WHERE gid = 3 ORDER BY empno";

// The dates of cards and of new users after a run of the people tables of the sample Access file
// (made once).
const std::pair<std::string, std::string>& accessPeopleDates() {
    static const std::pair<std::string, std::string> dates = [] {
        FixedClock clock;
        RunHarness h;
        h.settings.ornix4 = false;
        h.settings.accessPath02 = fixture("pelmor40_sample.mdb");
        runTables(h, kPeople);
        return std::pair{rowsText(h.destination, kCardDates), rowsText(h.destination, kHolderDates)};
    }();
    return dates;
}

void readFromPeer(RunHarness& h, const TdsPeer& peer) {
    h.settings.ornix4 = false;
    h.settings.access02 = false;
    h.settings.sqlServer02 = peer.server();
    h.settings.winSec02 = false;
    h.settings.sqlUser02 = TdsPeer::kUser;
    h.settings.sqlPassword02 = peer.password();
    h.settings.sqlDatabase02 = TdsPeer::kDatabase;
}

// A server of each protocol version, with the newer date types for every date of a card and of a
// holder: before TDS 7.3 the server sends them as texts ("2030-12-31 00:00:00.0000000 +08:00"),
// which give the cards and users the dates the values give from a newer server and the Access file.
class SqlServerDates : public ::testing::TestWithParam<const char*> {};

TEST_P(SqlServerDates, CardsAndHoldersKeepTheirDatesAtEveryProtocolVersion) {
    KAVEN_REQUIRE_FIXTURES();
    KAVEN_REQUIRE_TDS_PEER();
    const auto& [cardDates, holderDates] = accessPeopleDates();
    TdsPeerOptions options;
    options.columnTypes = {"HolderData.Birthday=DATE", "HolderData.StartDate=DATETIME2",
                           "HolderData.ExpiredDate=DATETIMEOFFSET", "CardData.EffectiveDate=DATETIMEOFFSET(0)",
                           "CardData.ExpireDate=DATETIMEOFFSET(3)"};
    options.maxTds = GetParam();
    TdsPeer peer(options);
    FixedClock clock;
    RunHarness h;
    readFromPeer(h, peer);

    runTables(h, kPeople);

    ASSERT_TRUE(h.ws.connections.ConnectionsReady) << peer.log();
    EXPECT_NE(peer.log().find("ExpireDate datetimeoffset"), std::string::npos);
    EXPECT_EQ(tallyOf(h, "HolderData").failed, 0);
    EXPECT_EQ(tallyOf(h, "CardData").failed, 0);
    EXPECT_EQ(rowsText(h.destination, kCardDates), cardDates);
    EXPECT_EQ(rowsText(h.destination, kHolderDates), holderDates);
    // Of the sample's ten cards and nine new users, only card 00002 has no expiry date (it runs a
    // hundred years from the run's day) and only A0002 no quit date.
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata WHERE expdate <> '2126-12-15'"), "9");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM users WHERE gid = 3 AND quit_date IS NOT NULL"), "8");
}

INSTANTIATE_TEST_SUITE_P(Versions, SqlServerDates, ::testing::Values("7.1", "7.2", "7.3", "7.4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return "Tds" + std::string(info.param).replace(1, 1, "");
                         });

// A date text that cannot be read fails its card, naming the field and the text; the card is not
// written with the no-date default, and the other cards keep their dates.
TEST(SqlServerDatesFromText, AnUnreadableDateTextFailsItsCard) {
    KAVEN_REQUIRE_FIXTURES();
    KAVEN_REQUIRE_TDS_PEER();
    TdsPeerOptions options;
    options.columnTypes = {"CardData.ExpireDate=NVARCHAR(40)"};
    options.statements = {
        "UPDATE CardData SET ExpireDate = '2030-12-31 00:00:00 +8:00' WHERE CardNo COLLATE BINARY = '00001'"};
    options.maxTds = "7.1";
    TdsPeer peer(options);
    FixedClock clock;
    RunHarness h;
    readFromPeer(h, peer);

    runTables(h, {"CardData"});

    EXPECT_EQ(tallyOf(h, "CardData").failed, 1);
    ASSERT_EQ(h.ws.report.rejected().size(), 1u);
    EXPECT_EQ(h.ws.report.rejected().front().error,
              "field 'ExpireDate': '2030-12-31 00:00:00 +8:00' is not a valid date and time");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata WHERE cardid = 1"), "0");
    EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM carddata WHERE expdate <> '2126-12-15'"), "8");
}

}  // namespace
}  // namespace kaven::test
