// The converters of rows that belong to a controller (controllers, doors, rule sets, flows): the
// source statement each sends for each product, and how often a written row lets the window
// process its messages.
#include <gtest/gtest.h>

#include "convert/rulesets_test_support.h"

namespace kaven::test {
namespace {

// The condition of the ORNIX4 controllers that are converted, as every statement spells it.
#define LINKED_CONTROLLERS                                                                                        \
    "WHERE ((ControllerType='KX480NT' OR ControllerType='KX480NT2' OR ControllerType='KX480NT4') AND LinkFlag = " \
    "true) "

TEST(ControllerStatements, EachConverterSendsTheFixedSourceStatementOfItsProduct) {
    struct Case {
        const char* tableKey;
        bool ornix4;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"DeviceUnit", true, " SELECT * FROM ControllerData " LINKED_CONTROLLERS},
             {"DeviceUnit", false,
              " SELECT T1.*,T2.DevicePortValue FROM DevicePort T2,DeviceUnit T1 WHERE T1.DevicePortNo = "
              "T2.DevicePortNo  "},
             {"KX480Door", true, " SELECT * FROM ControllerData " LINKED_CONTROLLERS},
             {"KX480Door", false,
              " SELECT T1.* FROM DeviceUnit T2,KX480Door T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY "
              "T1.DeviceNo,T1.DoorNo "},
             {"KX480AppSet", true,
              " SELECT T2.*                                                     "
              "   FROM CRAppSetData T2,ControllerData T1                        "
              "  " LINKED_CONTROLLERS "    AND ( T1.ControllerNo = T2.ControllerNo                    ) "
              "  ORDER BY T2.ControllerNo,T2.AppSetNo                           "},
             {"KX480AppSet", false,
              " SELECT T1.* FROM DeviceUnit T2,KX480AppSet T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY "
              "T1.DeviceNo,T1.AppSetNo "},
             {"KX480DiSet", true,
              " SELECT T2.*                                                     "
              "   FROM CRDISetData T2,ControllerData T1                         "
              "  " LINKED_CONTROLLERS "    AND ( T1.ControllerNo = T2.ControllerNo                    ) "
              "  ORDER BY T2.ControllerNo,T2.DISetNo                            "},
             {"KX480DiSet", false,
              " SELECT T1.* FROM DeviceUnit T2,KX480DiSet T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY "
              "T1.DeviceNo,T1.DiSetNo "},
             {"KX480DoSet", true,
              " SELECT T2.*                                                     "
              "   FROM CRDOSetData T2,ControllerData T1                         "
              "  " LINKED_CONTROLLERS "    AND ( T1.ControllerNo = T2.ControllerNo                    ) "
              "  ORDER BY T2.ControllerNo,T2.DOSetNo                            "},
             {"KX480DoSet", false,
              " SELECT T1.* FROM DeviceUnit T2,KX480DoSet T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY "
              "T1.DeviceNo,T1.DoSetNo "},
             {"KX480Flow", true,
              " SELECT T2.*                                                     "
              "   FROM CRFlowData T2,ControllerData T1                          "
              "  " LINKED_CONTROLLERS "    AND ( T1.ControllerNo = T2.ControllerNo                    ) "
              "  ORDER BY T1.ControllerNo,T2.EventNo                            "},
             {"KX480Flow", false,
              " SELECT T1.* FROM DeviceUnit T2,KX480Flow T1 WHERE T1.DeviceNo = T2.DeviceNo ORDER BY "
              "T1.DeviceNo,T1.FlowNo "},
         }) {
        SCOPED_TRACE(std::string(c.tableKey) + (c.ornix4 ? " ORNIX4" : " PELMOR-40"));
        RunHarness h;
        h.settings.ornix4 = c.ornix4;
        h.sourceFrom(c.ornix4 ? ornix4Controllers() : pelmor40Devices());

        // Only the text matters here: the tables it names need not be in the source.
        h.tables.selectOnly({c.tableKey});
        run::btnExchangClick(h.ws, undeclared(convert::converterTable()));

        EXPECT_EQ(h.ws.adqMain.sql(), c.expected);
    }
}

#undef LINKED_CONTROLLERS

// A row that is written lets the window process its messages once more than a row of a controller
// that is not converted: after its write (the rule sets also look their row up first, which does
// so once more as the table was empty).
TEST(ControllerStatements, EachWrittenRowOfRuleSetsAndFlowsRefreshesTheWindow) {
    struct Case {
        const char* tableKey;
        std::string sourceTable;
        std::string row;  // the values of a row after its device number
        int perWrittenRow;
    };
    for (const Case& c : std::vector<Case>{
             {"KX480DoSet",
              "CREATE TABLE KX480DoSet (DeviceNo INTEGER, DoSetNo INTEGER, Description TEXT, HolidayTimeZone TEXT, "
              "WeekTimeZone TEXT, ActiveMode TEXT)",
              "1, 'Set', '0102', '0304', '1'", 2},
             {"KX480Flow",
              "CREATE TABLE KX480Flow (DeviceNo INTEGER, FlowNo INTEGER, EventTypeNo INTEGER, EventID INTEGER, "
              "EventCH INTEGER, DelayTime INTEGER, ActionTypeNo INTEGER, ActionID INTEGER, ActionCH INTEGER, "
              "ActionMethod INTEGER, ActionTime INTEGER)",
              "1, 2, 3, 4, 5, 6, 7, 8, 9, 10", 1},
         }) {
        SCOPED_TRACE(c.tableKey);
        const std::string table = std::string(c.tableKey);
        const std::vector<std::string> source =
            joined(pelmor40Devices(), {c.sourceTable, "INSERT INTO " + table + " VALUES (1, " + c.row + "), (2, " +
                                                          c.row + "), (3, " + c.row + ")"});
        // The same rows, once for controllers that are converted and once for others.
        const auto refreshesWith = [&](const std::string& controllers) {
            RunHarness h;
            h.settings.ornix4 = false;
            h.sourceFrom(source);
            addControllers(h, controllers);
            runKey(h, c.tableKey);
            EXPECT_EQ(tallyOf(h, c.tableKey).abortError, "");
            EXPECT_EQ(tallyOf(h, c.tableKey).failed, 0);
            return std::pair(h.window.pendingMessagesProcessed, tallyOf(h, c.tableKey).passedOver);
        };
        const auto [written, nonePassedOver] = refreshesWith("1, 2, 3");
        const auto [passedOver, allPassedOver] = refreshesWith("7");
        EXPECT_EQ(nonePassedOver, 0);
        EXPECT_EQ(allPassedOver, 3);
        EXPECT_EQ(written - passedOver, 3 * c.perWrittenRow);
    }
}

}  // namespace
}  // namespace kaven::test
