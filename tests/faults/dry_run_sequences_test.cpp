// A dry run leaves nothing behind, the destination's sequences included: kaven-migrate-cli's dry
// run of the ORNIX4 sample into a fresh v7 of a private server, then a real run, numbers the
// controllers, doors and card holders as a real run alone does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "faults/private_server.h"
#include "support/test_support.h"

namespace kaven::test {
namespace {

TEST(DryRunSequences, ADryRunThenARealRunNumbersRowsAsTheRealRunAlone) {
    KAVEN_REQUIRE_FIXTURES();
    TempOdbcIni ini;
    TempDir dir;
    PrivateServer server;
    const auto run = [&](const std::string& options) {
        return runCommand("KAVEN_DB_PORT=" + std::to_string(server.port()) + " KAVEN_DB_PASSWORD=" +
                          shellQuote(pgPassword()) + " KAVEN_ACCESS_PASSWORD= " + shellQuote(KAVEN_CLI_PATH) +
                          " run --today 2026-12-15 --language en --access " + shellQuote(fixture("ornix4_sample.mdb")) +
                          " " + options);
    };
    // The ids the database assigned, each beside the key the tool finds its row by.
    const auto ids = [&] {
        std::vector<std::string> rows;
        for (const char* sql : {"SELECT 'controller ' || ctrlno || ' id ' || id FROM controllers ORDER BY ctrlno",
                                "SELECT 'door ' || ctrlno || '/' || doorno || ' id ' || id FROM doors "
                                "ORDER BY ctrlno, doorno, id",
                                "SELECT 'user ' || username || ' id ' || id FROM users ORDER BY username, id"}) {
            for (const std::string& row : server.rows(sql))
                rows.push_back(row);
        }
        return rows;
    };
    const auto sequences = [&] {
        std::vector<std::string> states;
        for (const std::string& name :
             server.rows("SELECT schemaname || '.' || sequencename FROM pg_sequences ORDER BY 1")) {
            for (const std::string& state : server.rows("SELECT last_value || '/' || is_called FROM " + name))
                states.push_back(name + " " + state);
        }
        return states;
    };

    run("");
    const std::vector<std::string> alone = ids();
    ASSERT_EQ(server.rows("SELECT count(*) || ' ' || min(id) || '-' || max(id) FROM controllers"),
              std::vector<std::string>{"6 1-6"});
    ASSERT_EQ(server.rows("SELECT count(*) || ' ' || min(id) || '-' || max(id) FROM doors"),
              std::vector<std::string>{"24 1-24"});

    server.recreateV7();
    const std::vector<std::string> fresh = sequences();
    ASSERT_GE(fresh.size(), 2u) << "v7 has no sequences to watch";
    const std::string report = dir.file("dry-run.json");
    run("--dry-run --report " + shellQuote(report));
    EXPECT_EQ(sequences(), fresh);
    EXPECT_EQ(server.rows("SELECT count(*) FROM controllers"), std::vector<std::string>{"0"});
    std::ifstream in(report);
    const std::string reportText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(reportText.find("\"dryRun\": true"), std::string::npos) << reportText;
    EXPECT_NE(reportText.find("\"runErrors\": []"), std::string::npos) << reportText;

    run("");
    EXPECT_EQ(ids(), alone);
}

}  // namespace
}  // namespace kaven::test
