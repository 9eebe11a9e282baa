// The preflight through kaven-migrate-cli: a destination, a source or a file that a run would miss
// ends the run before its first write, with one message naming what is missing and exit code 2,
// and leaves every row and every sequence of the destination as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/private_server.h"
#include "support/test_support.h"

namespace kaven::test {
namespace {

// Every destination table row by row, and where each sequence stands.
std::string dumpWithSequences(const PrivateServer& server) {
    // Rows are cast whole to text and sorted by it, so their physical order in a table does not
    // matter. Two dumps are equal only when tables, rows and sequence positions agree.
    std::string dump;
    for (const std::string& table :
         server.rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")) {
        // The heading is written for an empty table too, so a table that appears or vanishes
        // shows, and equal rows in different tables stay apart.
        dump += "== " + table + "\n";
        for (const std::string& row : server.rows("SELECT t::text FROM " + table + " t ORDER BY 1"))
            dump += row + "\n";
    }
    // pg_sequences gives null as last_value until a sequence is first used, and null would swallow
    // the name joined to it. With 'unused' in its place, the first number drawn from a sequence
    // starting at 1 changes its line from "unused" to "1".
    dump += "== sequences\n";
    for (const std::string& row :
         server.rows("SELECT sequencename || ' ' || coalesce(last_value::text, 'unused') FROM pg_sequences ORDER BY 1"))
        dump += row + "\n";
    return dump;
}

// One way for a run to miss something. An empty setup leaves v7 as it was made.
struct Case {
    const char* name;
    std::string setup;      // statements on v7 before the run (as the superuser)
    std::string arguments;  // of `run`, besides --today and --language
    // Goes into the command as shell text, so values carry their own quotes. It follows the
    // default assignments, and env lets the later one of a name win: KAVEN_DB_PASSWORD='clerk#1'
    // replaces the superuser's password.
    std::string environment;
    // Each is looked for together with the newline after it, so a message line that goes on with
    // further words does not match.
    std::vector<std::string> expected;  // lines the message holds
};

// Each case takes a fresh v7, breaks it if the case has a setup, notes its state, runs the tool
// and compares the state again.
TEST(Preflight, WhatARunWouldMissEndsItBeforeItsFirstWriteWithOneMessage) {
    KAVEN_REQUIRE_FIXTURES();
    PrivateServer server;
    TempDir dir;
    TempOdbcIni ini;
    const std::string ornix4 = "--access " + shellQuote(fixture("ornix4_sample.mdb"));
    const std::string pelmor40 = "--access " + shellQuote(fixture("pelmor40_sample.mdb"));
    // Nothing creates this folder, so the two cases that write below it fail at the folder, not at
    // the file.
    const std::string missingFolder = dir.file("no-such-folder");
    // Roles belong to the whole server and outlast the dropping of v7, so a role name can be
    // created by one case only: a new case with a login needs a new name. The serial case replaces
    // the identity column because PostgreSQL asks for no separate right on an identity column's
    // sequence, while nextval in a default needs one. GRANT ALL ON ALL TABLES does not cover
    // sequences, which leaves kaven_keeper without it.
    const Case cases[] = {
        {"a table dropped",
         "DROP TABLE exception_list",
         ornix4,
         "",
         {"KAVEN database:", "  HolidayDataType: table exception_list: missing"}},
        {"a column renamed",
         "ALTER TABLE period RENAME COLUMN name TO title",
         ornix4 + " --tables Timer",
         "",
         {"  Timer: table period: column name: missing"}},
        {"a login without INSERT on one table",
         "CREATE ROLE kaven_clerk LOGIN PASSWORD 'clerk#1'; GRANT ALL ON ALL TABLES IN SCHEMA public TO kaven_clerk; "
         "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO kaven_clerk; REVOKE INSERT ON timezone FROM kaven_clerk",
         ornix4 + " --dest-user kaven_clerk",
         "KAVEN_DB_PASSWORD='clerk#1'",
         {"  TimeZone: table timezone: no INSERT right"}},
        {"a serial column whose sequence the login may not use",
         "ALTER TABLE controllers ALTER COLUMN id DROP IDENTITY; CREATE SEQUENCE controllers_id_seq OWNED BY "
         "controllers.id; ALTER TABLE controllers ALTER COLUMN id SET DEFAULT nextval('controllers_id_seq'); "
         "CREATE ROLE kaven_keeper LOGIN PASSWORD 'keeper#1'; GRANT ALL ON ALL TABLES IN SCHEMA public TO "
         "kaven_keeper",
         ornix4 + " --tables DeviceUnit --dest-user kaven_keeper",
         "KAVEN_DB_PASSWORD='keeper#1'",
         {"  DeviceUnit: table controllers: column id: no USAGE right on its sequence public.controllers_id_seq"}},
        {"a PELMOR-40 file run as ORNIX4",
         "",
         pelmor40 + " --tables Timer,KX480Flow",
         "",
         {"ORNIX4 source:", "  Timer: table CRTimerData: missing", "  Timer, KX480Flow: table ControllerData: missing",
          "  KX480Flow: table CRFlowData: missing",
          "  The source has the tables of PELMOR-40, not of ORNIX4: choose PELMOR-40 as the source (in the window "
          "the button \"PELMOR-40\", on the command line --source pelmor40)."}},
        {"an ORNIX4 file run as PELMOR-40",
         "",
         "--source pelmor40 " + ornix4,
         "",
         {"PELMOR-40 source:", "  HolderData: table HolderData: column Birthday: missing",
          "  DeviceUnit, CardAppSet, KX480Door, KX480AppSet, KX480DiSet, KX480DoSet, KX480Flow: table DeviceUnit: "
          "missing",
          "  The source has the tables of ORNIX4, not of PELMOR-40: choose ORNIX4 as the source (in the window the "
          "button \"ORNIX4 or ORNIX4-NET or W614.27\", on the command line --source ornix4)."}},
        {"a report into a folder that does not exist",
         "",
         ornix4 + " --report " + shellQuote(missingFolder + "/report.json"),
         "",
         {"Files:", "  report file " + missingFolder + "/report.json: cannot be written: No such file or directory"}},
        {"a data source file in a folder that does not exist",
         "",
         ornix4,
         "ODBCINI=" + shellQuote(missingFolder + "/odbc.ini"),
         {"  ODBC data source file " + missingFolder + "/odbc.ini: cannot be written: No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the setup of the case before, such as a dropped table or a renamed column.
        server.recreateV7();
        if (!c.setup.empty()) server.exec(c.setup);
        // Taken after the setup, so that the setup's own changes do not count as the run's.
        const std::string before = dumpWithSequences(server);

        // The locale variables are removed so that the tester's language cannot change the texts
        // compared, the system's "No such file or directory" among them. --delete-first makes the
        // unchanged dump a stronger proof, since the run was asked to delete rows as well as to
        // write them.
        const CommandResult result =
            runCommand("env -u LC_ALL -u LC_MESSAGES -u LANG ODBCINI=" + shellQuote(ini.path()) +
                       " KAVEN_ACCESS_PASSWORD= KAVEN_DB_PASSWORD=" + shellQuote(pgPassword()) +
                       " KAVEN_DB_PORT=" + std::to_string(server.port()) + " " + c.environment + " " + KAVEN_CLI_PATH +
                       " run --today 2026-12-15 --delete-first " + c.arguments);

        EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
        const std::string message =
            "Wrong Message: Nothing was converted: the run would not find everything it "
            "needs. Put the following right, then start again.\n";
        EXPECT_TRUE(result.err.starts_with(message)) << result.err;
        for (const std::string& line : c.expected)
            EXPECT_NE(result.err.find(line + "\n"), std::string::npos) << line << "\n--- in:\n" << result.err;
        // The message begins at position 0, so a search from 1 finds only a second one.
        EXPECT_EQ(result.err.find("Wrong Message", 1), std::string::npos) << "one message only:\n" << result.err;
        EXPECT_EQ(result.err.find("adq"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("The preflight failed: nothing was converted."), std::string::npos) << result.out;
        // Covers sequences as well as rows: a number drawn and rolled back would leave the rows
        // equal but move its sequence.
        EXPECT_EQ(dumpWithSequences(server), before);
    }
    // The report's check left no file behind, nor a folder.
    EXPECT_EQ(runCommand("ls -A " + shellQuote(dir.path())).out, "");
}

}  // namespace
}  // namespace kaven::test
