// Destination faults: the server of the destination stops (fast or immediate) in the middle of a
// large run. The run must end within seconds with the failures in its report, never hang; after
// the server is back, a second run must leave the destination as an uninterrupted run does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "connect/connection.h"
#include "convert/converters.h"
#include "core/conversions.h"
#include "faults/private_server.h"
#include "odbc/odbc_backend.h"
#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A run of the large ORNIX4 sample's departments, card holders, cards, controllers and card access
// groups (1.6 million destination rows, a run of several seconds) into v7 of the private server,
// in-process.
class LargeRun {
public:
    explicit LargeRun(const PrivateServer& server) : server_(server) {
        h_.settings.accessPath01 = fixture("ornix4_large.mdb");
        h_.tables.selectOnly({"DepartmentData", "HolderData", "CardData", "DeviceUnit", "CardAppSet"});
        h_.ws.connections.setConnectionOpener([this](data::Connection& connection) {
            if (&connection == &h_.ws.adoDestination1())
                connection.attach(data::openOdbcBackend(server_.odbcConnectionString(), 5, true, false));
            else
                connection.open();
        });
    }
    void run() { run::btnExchangClick(h_.ws, convert::converterTable()); }
    const run::RunReport& report() const { return h_.ws.report; }

private:
    const PrivateServer& server_;
    RunHarness h_;
};

// Stops the server once `table` holds at least `rows` rows, from a thread of its own.
class StopWhenRowsStored {
public:
    StopWhenRowsStored(PrivateServer& server, const std::string& mode, const std::string& table, int rows) {
        thread_ = std::thread([this, &server, mode, table, rows] {
            const auto giveUp = Clock::now() + std::chrono::seconds(120);
            while (!done_ && Clock::now() < giveUp) {
                try {
                    auto count = server.rows("SELECT count(*) FROM " + table);
                    if (!count.empty() && std::stoi(count.front()) >= rows) break;
                } catch (...) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (done_) return;
            server.stop(mode);
            stoppedAt = Clock::now();
            stopped = true;
        });
    }
    ~StopWhenRowsStored() { join(); }
    // Waits for the stop (or gives it up when it has not begun).
    void join() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<bool> stopped{false};
    Clock::time_point stoppedAt{};

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(DestinationFaults, ServerStoppedMidRunEndsTheRunWithinTenSecondsAndARerunConverges) {
    KAVEN_REQUIRE_FIXTURES();
    data::Clock::set(data::DateTime::fromParts(2026, 12, 15, 9, 30, 0));
    PrivateServer server;

    const auto referenceStart = Clock::now();
    {
        LargeRun uninterrupted(server);
        uninterrupted.run();
        ASSERT_FALSE(uninterrupted.report().anyFailed()) << uninterrupted.report().toText();
    }
    const double uninterruptedSeconds = secondsSince(referenceStart);
    const std::string reference = naturalKeyDump(server);
    ASSERT_EQ(server.rows("SELECT count(*) > 19000 FROM users"), std::vector<std::string>{"t"})
        << "the large sample was not converted";

    for (const char* mode : {"fast", "immediate"}) {
        SCOPED_TRACE(mode);
        server.recreateV7();
        double endAfterStop = -1;
        {
            LargeRun interrupted(server);
            // In the middle of the card access groups, the longest converter.
            StopWhenRowsStored stopper(server, mode, "card_appset", 200000);
            interrupted.run();
            const auto ended = Clock::now();
            stopper.join();
            ASSERT_TRUE(stopper.stopped) << "the run ended before the server was stopped";
            endAfterStop = std::chrono::duration<double>(ended - stopper.stoppedAt).count();
            // The first statement that finds the server gone ends the converter and every one after
            // it fails at its first statement: no record left is tried one by one.
            EXPECT_LT(endAfterStop, 10.0);
            const std::string text = interrupted.report().toText();
            EXPECT_NE(text.find("the connection to the server is lost"), std::string::npos) << text;
            // The failures are in the report; the CLI turns this into exit code 1.
            EXPECT_TRUE(interrupted.report().anyFailed());
            EXPECT_GT(interrupted.report().failedRecords() +
                          static_cast<std::int64_t>(interrupted.report().runErrors().size()),
                      0)
                << text;
        }
        server.start();
        const auto rerunStart = Clock::now();
        {
            LargeRun rerun(server);
            rerun.run();
            EXPECT_FALSE(rerun.report().anyFailed()) << rerun.report().toText();
        }
        EXPECT_EQ(naturalKeyDump(server), reference);
        std::printf(
            "[ figures  ] stop -m %s: the run ended %.2f s after the stop; uninterrupted run %.1f s, rerun %.1f s\n",
            mode, endAfterStop, uninterruptedSeconds, secondsSince(rerunStart));
    }
    data::Clock::set(std::nullopt);
}

}  // namespace
}  // namespace kaven::test
