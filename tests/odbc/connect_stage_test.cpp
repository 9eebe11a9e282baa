// A failed SQL Server login through FreeTDS tells how far it got (host not found, nothing
// answering, a login the driver could not make, a login the server refused), and its message
// keeps the driver's words whole whatever the password is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "odbc/odbc.h"
#include "support/tds_peer.h"
#include "support/test_support.h"

namespace kaven::data {
namespace {

TEST(ConnectStage, FreeTdsNumbersTellHowFarTheLoginGot) {
    struct Case {
        std::vector<long> numbers;
        ConnectStage stage;
    };
    const Case cases[] = {
        {{0, 20013}, ConnectStage::HostNotFound},
        {{20009, 0}, ConnectStage::NoAnswer},
        {{20003, 0}, ConnectStage::NoAnswer},
        {{0, 20002}, ConnectStage::LoginFailed},
        {{18456, 0}, ConnectStage::LoginRefused},
        {{18452, 0}, ConnectStage::LoginRefused},
        {{18456, 4060, 0}, ConnectStage::LoginRefused},
        {{0}, ConnectStage::Unknown},
        {{}, ConnectStage::Unknown},
        {{101}, ConnectStage::Unknown},  // another driver's number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.numbers));
        EXPECT_EQ(odbc::connectStageOf(c.numbers), c.stage);
    }
}

// The real driver against what there is here: names under .invalid that no name service knows, a
// closed port, an instance no browser service answers for, and the TDS peer.
TEST(ConnectStage, FreeTdsLoginsEndAtTheirStage) {
    KAVEN_REQUIRE_TDS_PEER();
    test::TdsPeer peer;
    const std::string peerServer = "Server=127.0.0.1;Port=" + std::to_string(peer.port()) + ";";
    struct Case {
        const char* name;
        std::string server;  // Server, Port and the login keys
        ConnectStage stage;
        std::string words;  // a part of the message that must stay whole
    };
    const Case cases[] = {
        {"unknown host", "Server=nohost.invalid;Port=1433;", ConnectStage::HostNotFound, "Unknown host"},
        {"closed port", "Server=127.0.0.1;Port=" + std::to_string(test::closedPort()) + ";", ConnectStage::NoAnswer,
         "[FreeTDS][SQL Server]"},
        {"instance without a browser service", "Server=127.0.0.1\\KAVENTEST;", ConnectStage::NoAnswer,
         "[FreeTDS][SQL Server]"},
        {"integrated security without a ticket", peerServer, ConnectStage::LoginFailed, "[FreeTDS][SQL Server]"},
        {"password SQL refused", peerServer + "UID=kaven;PWD=SQL;", ConnectStage::LoginRefused,
         "[FreeTDS][SQL Server]Login failed for user 'kaven'."},
        {"password e refused", peerServer + "UID=kaven;PWD=e;", ConnectStage::LoginRefused,
         "[FreeTDS][SQL Server]Login failed for user 'kaven'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            odbc::Session session("Driver=FreeTDS;" + c.server + "TDS_Version=7.4;ClientCharset=UTF-8;", 5);
            ADD_FAILURE() << "connected";
        } catch (const ConnectionError& error) {
            EXPECT_EQ(error.stage(), c.stage) << error.what();
            const std::string text = error.what();
            EXPECT_NE(text.find(c.words), std::string::npos) << text;
            EXPECT_EQ(text.find("***"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace kaven::data
