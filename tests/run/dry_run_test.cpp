// A dry run through the driver: however it ends (its converters done, one of them failed, Cancel
// pressed), the destination's sequences stand where they stood; one that another session took a
// value from meanwhile stays advanced, and the run report says so.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/driver.h"
#include "run/driver_test_support.h"
#include "run/run_harness.h"

namespace kaven::test {
namespace {

TEST(DryRun, TheSequencesStandWhereTheyStoodHoweverTheRunEnds) {
    // Takes two values from the controllers sequence and four from the doors sequence. PostgreSQL
    // does not give sequence values back on a rollback, so undoing the rows alone would leave both
    // sequences advanced. Numbering on from the highest ctrlno lets the block run twice in one
    // run.
    const auto addControllers = [](run::Workspace& ws) {
        ws.adoDestination1().backend().execute(
            "INSERT INTO controllers (ctrlno) SELECT last + g FROM (SELECT coalesce(max(ctrlno), 0) AS last FROM "
            "controllers) c, generate_series(1, 2) g",
            {});
        ws.adoDestination1().backend().execute(
            "INSERT INTO doors (ctrlno, doorno) SELECT 1, g FROM generate_series(1, 4) g", {});
    };
    struct Case {
        const char* name;
        std::function<void(RunHarness& h, run::Workspace& ws)> after;  // what the second converter does
        bool cancelled;
        std::vector<std::string> runErrors;
        const char* controllersSequence;
    };
    // The last column is last_value and is_called: 1/false means the next value is 1, as in an
    // unused sequence, and 5/true means it is 6. In the last case the first converter takes 1 and
    // 2, the other session takes 3, and the third converter takes 4 and 5. Going back to 1 would
    // hand out the other session's 3 again, so the sequence stays at 5.
    const std::vector<Case> cases = {
        {"the run ends", [](RunHarness&, run::Workspace&) {}, false, {}, "1/false"},
        {"a converter fails",
         [](RunHarness&, run::Workspace&) { throw std::runtime_error("broken"); },
         false,
         {"broken"},
         "1/false"},
        {"Cancel is pressed", [](RunHarness& h, run::Workspace&) { h.progress.cancel = true; }, true, {}, "1/false"},
        {"another session adds a controller",
         [](RunHarness& h, run::Workspace&) { h.destination.exec("INSERT INTO controllers (ctrlno) VALUES (9)"); },
         false,
         {"closing adoDestination1: the dry run leaves a sequence advanced: public.controllers_id_seq stays at last "
          "value 5 (it stood at next value 1): another session took values from it meanwhile"},
         "5/true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h;
        h.sourceFrom(kFiveDepartments);
        h.tables.selectOnly({"DepartmentData", "HolderData", "CardData"});
        h.ws.adoDestination1().setDryRun(true);
        run::btnExchangClick(h.ws, {{"DepartmentData", addControllers},
                                    {"HolderData", [&](run::Workspace& ws) { c.after(h, ws); }},
                                    {"CardData", addControllers}});

        EXPECT_EQ(h.ws.report.cancelled(), c.cancelled);
        EXPECT_EQ(h.ws.report.runErrors(), c.runErrors);
        // Read through the harness's own session after the run has closed its connections, so it
        // shows what the dry run left on the server.
        EXPECT_EQ(valueOf(h.destination, "SELECT last_value || '/' || is_called FROM controllers_id_seq"),
                  c.controllersSequence);
        // No other session touches doors, so its sequence goes back even in the case where the
        // controllers sequence has to stay advanced.
        EXPECT_EQ(valueOf(h.destination, "SELECT last_value || '/' || is_called FROM doors_id_seq"), "1/false");
        EXPECT_EQ(valueOf(h.destination, "SELECT count(*) FROM doors"), "0");
        expectWindowRestored(h);
    }
}

}  // namespace
}  // namespace kaven::test
