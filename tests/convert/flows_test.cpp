// ConvertFlows: event-action flows into kx480_flow, numbered per controller and replaced per
// controller.
#include <gtest/gtest.h>

#include "convert/rulesets_test_support.h"

namespace kaven::test {
namespace {

// One key serves both products, although the ORNIX4 source table is CRFlowData; runKey and tallyOf
// have to be given the same one.
constexpr const char* kKey = "KX480Flow";
// This order is also the order of the values in each text that rowsText returns. In
// "3|1|4|11|12|13|14|15|16|17|0" the 3 is the controller, 1 the flow number, 4 the event type and
// 11 the event id, so reordering the list breaks the expected rows that use it.
constexpr const char* kColumns =
    "ctrlno, flow_no, event_type_no, event_id, event_ch, delay_time, action_type_no, action_id, action_ch, "
    "action_method, action_time";

// The flows of either product. Each row is "controller, number, then the nine values" in the
// order of the destination columns; for ORNIX4 the number is the event type, whose own value is
// then left out.
std::vector<std::string> flowSource(bool ornix4, const std::vector<std::string>& rows,
                                    const std::string& controllerType = "INTEGER") {
    std::vector<std::string> statements = ornix4 ? ornix4Controllers() : pelmor40Devices();
    if (ornix4) {
        // This table has ten columns instead of eleven because it holds no flow number. An empty
        // controllerType leaves the controller column untyped, so that a test can store numbers
        // and texts in it side by side.
        statements.push_back("CREATE TABLE CRFlowData (ControllerNo " + controllerType +
                             ", EventNo INTEGER, EventID INTEGER, EventChannel INTEGER, ActionDelay INTEGER, "
                             "ActionNo INTEGER, ActionID INTEGER, ActionChannel INTEGER, ActionMethod INTEGER, "
                             "ActionTime INTEGER)");
        for (const std::string& row : rows) {
            // Drop the third value: EventNo is the event type.
            const std::size_t second = row.find(',', row.find(',') + 1), third = row.find(',', second + 1);
            // For "3, 4, 2, 11, ..." the second comma follows the 4 and the third follows the 2,
            // so "3, 4" and ", 11, ..." join to "3, 4, 11, ...". The cut goes by commas alone: the
            // first three values must not contain one, and a fourth value must follow them.
            statements.push_back("INSERT INTO CRFlowData VALUES (" + row.substr(0, second) + row.substr(third) + ")");
        }
    } else {
        // Flow number and event type are separate columns here, so a row goes in whole with its
        // eleven values.
        statements.push_back("CREATE TABLE KX480Flow (DeviceNo " + controllerType +
                             ", FlowNo INTEGER, EventTypeNo INTEGER, EventID INTEGER, EventCH INTEGER, "
                             "DelayTime INTEGER, ActionTypeNo INTEGER, ActionID INTEGER, ActionCH INTEGER, "
                             "ActionMethod INTEGER, ActionTime INTEGER)");
        for (const std::string& row : rows)
            statements.push_back("INSERT INTO KX480Flow VALUES (" + row + ")");
    }
    return statements;
}

const char* productName(bool ornix4) { return ornix4 ? "Ornix4" : "Pelmor40"; }

TEST(Flows, EveryColumnComesFromItsSourceColumnAsADecimalInteger) {
    struct Case {
        bool ornix4;
        std::vector<std::string> expected;
    };
    // The first source row starts "3, 4, 2": ORNIX4 takes event type 4 from EventNo, PELMOR-40
    // takes 2 from EventTypeNo. Both expect flow number 1, since flows are counted afresh and the
    // 4 and 6 in the source's number position are not copied as numbers.
    for (const Case& c : {Case{true, {"3|1|4|11|12|13|14|15|16|17|0", "3|2|6|0|0|-4|0|0|0|0|0"}},
                          Case{false, {"3|1|2|11|12|13|14|15|16|17|0", "3|2|6|0|0|-4|0|0|0|0|0"}}}) {
        SCOPED_TRACE(productName(c.ornix4));
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        addControllers(h, "3");
        // An empty or non-numeric value (NULL, 'x', '', 2.5) counts as 0.
        h.sourceFrom(flowSource(c.ornix4, {"3, 4, 2, 11, 12, 13, 14, 15, 16, 17, NULL",
                                           "3, 6, 6, 'x', '', -4, 2.5, NULL, ' ', 'twelve', 'x'"}));

        runKey(h, kKey);

        // In the second row -4 keeps its sign, while 2.5 becomes 0 and is neither rounded nor cut
        // to 2. A bad value costs only itself: the row is still written.
        EXPECT_EQ(rowsText(h, "kx480_flow", kColumns), c.expected);
    }
}

TEST(Flows, TextValuesAreReadTrimmed) {
    struct Case {
        bool ornix4;
        std::vector<std::string> source;
    };
    // Blanks and tabs around a number do not make it 0; blanks inside it still do.
    const std::string values = "' 4 ', '5 ', ' 6', '7' || char(9), char(9) || '8', ' 1 2 ', '-3 ', ' +2 ', char(9)";
    // TEXT columns keep the padding in the stored value, where an integer column could already
    // turn ' 4 ' into 4. The nine values start at the event type, so PELMOR-40 needs the flow
    // number 1 put before them and ORNIX4 does not.
    for (const Case& c :
         {Case{true, joined(ornix4Controllers(),
                            {"CREATE TABLE CRFlowData (ControllerNo INTEGER, EventNo TEXT, EventID TEXT, "
                             "EventChannel TEXT, ActionDelay TEXT, ActionNo TEXT, ActionID TEXT, ActionChannel TEXT, "
                             "ActionMethod TEXT, ActionTime TEXT)",
                             "INSERT INTO CRFlowData VALUES (3, " + values + ")"})},
          Case{false, joined(pelmor40Devices(),
                             {"CREATE TABLE KX480Flow (DeviceNo INTEGER, FlowNo INTEGER, EventTypeNo TEXT, "
                              "EventID TEXT, EventCH TEXT, DelayTime TEXT, ActionTypeNo TEXT, ActionID TEXT, "
                              "ActionCH TEXT, ActionMethod TEXT, ActionTime TEXT)",
                              "INSERT INTO KX480Flow VALUES (3, 1, " + values + ")"})}}) {
        SCOPED_TRACE(productName(c.ornix4));
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        addControllers(h, "3");
        h.sourceFrom(c.source);

        runKey(h, kKey);

        // Traced in order: ' 4 ' gives 4, '7' with a tab behind it gives 7, ' 1 2 ' gives 0, ' +2
        // ' gives 2 without its sign, and the lone tab gives 0.
        EXPECT_EQ(rowsText(h, "kx480_flow", kColumns), (std::vector<std::string>{"3|1|4|5|6|7|8|0|-3|2|0"}));
    }
}

TEST(Flows, EachControllerIsNumberedFromOneAndItsOlderFlowsAreReplaced) {
    struct Case {
        bool ornix4;
        bool deleteFirst;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> replaced = {"3|1|1", "3|2|2", "3|3|3", "5|1|1", "5|2|2"};
    // Controller 8 is selected but has no source flows. Its old row therefore survives a plain
    // run, which clears a controller only when flows for it arrive, and goes only with
    // deleteFirst.
    const std::vector<std::string> keptTooOf8 = {"3|1|1", "3|2|2", "3|3|3", "5|1|1", "5|2|2", "8|1|99"};
    for (const Case& c : {Case{true, false, keptTooOf8}, Case{false, false, keptTooOf8}, Case{true, true, replaced},
                          Case{false, true, replaced}}) {
        SCOPED_TRACE(std::string(productName(c.ornix4)) + (c.deleteFirst ? ", delete-first" : ""));
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        h.settings.deleteFirst = c.deleteFirst;
        // 6 is not linked (ORNIX4) and 99 has no DeviceUnit row (PELMOR-40): neither is read.
        addControllers(h, "3, 5, 6, 8, 99");
        // The old rows carry event type 99 to tell them from new ones. Numbers 4 and 7 of
        // controller 3 and 9 of controller 5 lie beyond the new flows, so overwriting equal
        // numbers would not be enough: they have to be deleted.
        h.destination.exec(
            "INSERT INTO kx480_flow (ctrlno, flow_no, event_type_no) VALUES (3, 1, 99), (3, 2, 99), (3, 4, 99), "
            "(3, 7, 99), (5, 1, 99), (5, 9, 99), (8, 1, 99)");
        // Controllers and flow numbers are mixed on purpose. The result can only come out right if
        // the rows are handled grouped by controller and in ascending number within each.
        h.sourceFrom(flowSource(c.ornix4, {"5, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0", "3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0",
                                           "6, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0", "3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0",
                                           "99, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0", "5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0",
                                           "3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0"}));

        runKey(h, kKey);

        EXPECT_EQ(rowsText(h, "kx480_flow", "ctrlno, flow_no, event_type_no"), c.expected);
        const run::TableTally& tally = tallyOf(h, kKey);
        // Three flows of controller 3 and two of controller 5 make 5. The rows of 6 and 99 do not
        // even enter the total.
        EXPECT_EQ(tally.total, 5);
        EXPECT_EQ(tally.inserted, 5);
        EXPECT_EQ(tally.failed, 0);

        // A second run leaves the same flows.
        const std::string afterFirst = dumpDestination(h.destination);
        // With deleteFirst off, the second run has to clear each controller's flows itself before
        // numbering from 1 again; otherwise the rows of the first run would be in its way.
        h.settings.deleteFirst = false;
        runKey(h, kKey);
        EXPECT_EQ(dumpDestination(h.destination), afterFirst);
    }
}

TEST(Flows, RowOfAControllerNotInControllersDoesNotStartANewController) {
    RunHarness h;
    h.settings.ornix4 = false;
    addControllers(h, "3");
    // An untyped column sorts whole numbers before texts: the rows come as 3, 9, " 3".
    h.sourceFrom(flowSource(
        false,
        {"' 3', 1, 30, 0, 0, 0, 0, 0, 0, 0, 0", "9, 1, 90, 0, 0, 0, 0, 0, 0, 0, 0", "3, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0"},
        ""));

    runKey(h, kKey);

    // The text ' 3' is trimmed to controller 3 and continues at number 2. Had the row of 9 in
    // between counted as a change of controller, ' 3' would have deleted "3|1|10" and started
    // again at 1.
    EXPECT_EQ(rowsText(h, "kx480_flow", "ctrlno, flow_no, event_type_no"),
              (std::vector<std::string>{"3|1|10", "3|2|30"}));
    // The row of 9 is read and then counted as passed over, unlike rows that are not read at all.
    EXPECT_EQ(tallyOf(h, kKey).passedOver, 1);
}

TEST(Flows, FailedInsertLeavesAGapAndFailedDeleteKeepsCounting) {
    RunHarness h;
    h.settings.ornix4 = false;
    addControllers(h, "3, 5");
    // Controller 5 needs existing rows, because a row-level trigger does not fire for a delete
    // that matches nothing.
    h.destination.exec("INSERT INTO kx480_flow (ctrlno, flow_no, event_type_no) VALUES (5, 1, 99), (5, 2, 99)");
    h.destination.exec(
        "CREATE FUNCTION refuse_delete() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
        "LANGUAGE plpgsql");
    // The WHEN condition limits the refusal to controller 5, so clearing controller 3 still works.
    h.destination.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON kx480_flow FOR EACH ROW WHEN (OLD.ctrlno = 5) "
        "EXECUTE FUNCTION refuse_delete()");
    // The first flow of 3 does not fit an integer column; deleting the flows of 5 is refused.
    h.sourceFrom(flowSource(false, {"3, 1, 1, 99999999999, 0, 0, 0, 0, 0, 0, 0", "3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0",
                                    "3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0", "5, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0",
                                    "5, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0"}));

    runKey(h, kKey);

    // Flow 1 of controller 3 fails but its number stays used, so the next flows are 2 and 3. For
    // controller 5 the old rows remain and the count does not restart: its second flow gets 4, the
    // number after controller 3's last, and so does not collide with 1 or 2.
    EXPECT_EQ(rowsText(h, "kx480_flow", "ctrlno, flow_no, event_type_no"),
              (std::vector<std::string>{"3|2|2", "3|3|3", "5|1|99", "5|2|99", "5|4|5"}));
    const run::TableTally& tally = tallyOf(h, kKey);
    // One failure is the oversized value of controller 3, the other the first flow of controller
    // 5, whose event type 4 is missing from the result.
    EXPECT_EQ(tally.failed, 2);
    EXPECT_EQ(tally.inserted, 3);
}

TEST(Flows, FromTheSampleFiles) {
    KAVEN_REQUIRE_FIXTURES();
    // Each entry gives the product flag, the rows and two counts. For PELMOR-40, 8 is the seven
    // rows plus the one of device 7, which is the 1 that follows.
    expectFromSamples(kKey, "kx480_flow", kColumns,
                      {
                          // Controller 6 is not linked and 9 is not a controller: neither is read.
                          {true,
                           {
                               "1|1|9|3|2|0|5|0|2|1|60",
                               "1|2|10|3|1|0|5|0|2|1|60",
                               "3|1|1|1|1|0|1|0|1|1|3",
                               "3|2|2|1|2|10|2|1|4|2|0",
                               "3|3|3|2|1|5|4|0|1|0|0",
                               "5|1|1|1|3|0|2|0|3|1|10",
                               "5|2|2|1|2|0|3|1|2|1|5",
                           },
                           7,
                           0},
                          // Device 7 is no controller; 99 has no DeviceUnit row and is not read.
                          {false,
                           {
                               "1|1|3|2|0|5|0|2|1|1|60",
                               "1|2|3|1|0|5|0|2|1|1|60",
                               "3|1|1|1|0|1|0|1|1|1|3",
                               "3|2|1|2|10|2|1|4|2|1|0",
                               "3|3|2|1|5|4|0|1|0|1|9",
                               "5|1|1|3|0|2|0|3|1|1|10",
                               "5|2|1|2|0|3|1|2|1|5|5",
                           },
                           8,
                           1},
                      });
}

}  // namespace
}  // namespace kaven::test
