// Whole runs of the PELMOR-40 sample read from SQL Server (the TDS emulator, through FreeTDS) give
// the destination that the run of the same Access file gives: with the types a migration of the
// tables gives, with other SQL Server types for dates, times and numbers, and from an older server
// that sends the newer types as texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/holders_test_support.h"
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

}  // namespace
}  // namespace kaven::test
