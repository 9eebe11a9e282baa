// ODBC destination: selects over psqlODBC, write-back of datasets, chunked transactions, dry run,
// login timeouts. Each test works in a fresh PostgreSQL database of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "core/date_time.h"
#include "core/errors.h"
#include "odbc/odbc_backend.h"
#include "support/test_support.h"

namespace kaven::data {
namespace {

using test::TempRole;

using test::PgTestDatabase;
using test::SilentListener;

// Drives a destination session against a real PostgreSQL database and checks the outcome through a
// second path, the test database's own exec, query and scalar. The fixture makes one table with a
// text key, one with a serial key and one with no key, so write-back can be tried by key and by
// row identity. A test attaches a backend to a Connection and writes through a Query or the
// backend itself; the writes stay in an open chunk until commitPending, a due commitIfDue or
// close. Until then the second path still sees the old rows. The plain tests at the end check how
// logins fail.
class DestinationTest : public ::testing::Test {
protected:
    // Several tests lean on these column limits to get a refusal from the server: depname is NOT
    // NULL, empno holds 20 characters, gid takes whole numbers. doors has no key, so it can hold
    // rows that are equal in every column.
    void SetUp() override {
        db.exec(
            "CREATE TABLE depdata (depid varchar(20) PRIMARY KEY, depname varchar(50) NOT NULL, depdesc text);"
            "CREATE TABLE users (id serial PRIMARY KEY, gid integer, empno varchar(20), active boolean, "
            "  onboard_date timestamp, bday date, rate numeric(8,2), salt varchar(20));"
            "CREATE TABLE doors (ctrlno integer, doorno integer, doorname varchar(30), locked boolean);");
    }
    // The dry-run flag goes to the Connection before attach, because setDryRun throws once a
    // session is attached; the backend gets the same flag, so the two agree. The third argument of
    // openOdbcBackend makes a session that may write; the source test passes false there and gets
    // datasets that refuse to post.
    void connect(Connection& connection, bool dryRun = false) {
        connection.setDryRun(dryRun);
        connection.attach(openOdbcBackend(db.odbcConnectionString(), 5, true, dryRun));
    }
    // What the server holds, read past the code under test (psql's closing line break removed).
    std::string scalar(const std::string& sql) const {
        std::string value = db.scalar(sql);
        // The emptiness check comes first because back() on an empty string is undefined; an empty
        // result simply stays empty. Every trailing line break goes, so a stored value that ends
        // in one compares as if it did not.
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    // Runs a select given as plain text. Its rows can be read, and even edited in memory, but a
    // post fails because nothing names the table they belong to; tests that write back use the
    // TableSelect overload.
    static void openOn(Query& query, Connection& connection, const std::string& sql) {
        query.setConnection(connection);
        query.setSql(sql);
        query.open();
    }
    // Runs a select declared as the rows of one table, which lets the dataset post appends and
    // edits back. The second part of the TableSelect is the tail put after the table name, such as
    // a WHERE or an ORDER BY.
    static void openOn(Query& query, Connection& connection, const TableSelect& rows) {
        query.setConnection(connection);
        query.setSql(rows);
        query.open();
    }

    // As a member of the fixture the database outlives the connections, which are locals of the
    // test bodies: their sessions end before the database object is destroyed.
    PgTestDatabase db{false};
};

// The id reads 1 because the serial starts there in the fresh table. The texts are the program's
// own form of each value, not PostgreSQL's: the boolean reads "True" rather than "t", and 12.5,
// stored as 12.50 by numeric(8,2), reads without the extra zero.
TEST_F(DestinationTest, SelectMapsColumnTypesNullsAndChineseText) {
    db.exec(
        "INSERT INTO users (gid, empno, active, onboard_date, bday, rate, salt) VALUES "
        "(3, '員工001', true, '2012-07-18 08:30:05', '1980-02-29', 12.5, NULL);");
    Connection destination("adoDestination1");
    connect(destination);
    Query query("adqHolder");
    query.setConnection(destination);
    query.setSql(TableSelect{"users", " "});
    query.open();
    ASSERT_EQ(query.recordCount(), 1u);
    struct Case {
        const char* field;
        FieldType type;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"id", FieldType::Integer, "1"},
        {"gid", FieldType::Integer, "3"},
        {"empno", FieldType::Text, "員工001"},
        {"active", FieldType::Boolean, "True"},
        {"onboard_date", FieldType::DateTime, "2012-07-18 08:30:05"},
        {"bday", FieldType::Date, "1980-02-29"},
        {"rate", FieldType::Float, "12.5"},
        {"salt", FieldType::Text, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query.fieldByName(c.field).type(), c.type) << c.field;
        EXPECT_EQ(query.fieldByName(c.field).asString(), c.text) << c.field;
    }
    // A NULL and an empty text both give "" from asString, so the last case of the loop cannot
    // tell them apart; isNull can.
    EXPECT_TRUE(query.fieldByName("salt").isNull());
}

TEST_F(DestinationTest, ChineseAndLongTextsRoundTripThroughParameters) {
    // The last character lies outside the Basic Multilingual Plane: it takes four bytes in UTF-8
    // and two units in UTF-16. A conversion that counts one unit per character would cut or spoil
    // it.
    const std::string chinese = "資料庫連線正確!! 资料库 𠀋";
    // 20,000 single-byte characters and then one of three bytes, 20,003 bytes in all. With the odd
    // character at the very end, a read that stops early or miscounts bytes changes the text.
    const std::string longText = std::string(20000, 'x') + "尾";
    Connection destination;
    connect(destination);
    Query insert;
    insert.setConnection(destination);
    insert.setSql("INSERT INTO depdata (depid, depname, depdesc) VALUES (:id, :name, :desc)");
    insert.setParam("id", Value::text("D1"));
    insert.setParam("name", Value::text(chinese));
    insert.setParam("desc", Value::text(longText));
    insert.execSql();
    EXPECT_EQ(insert.rowsAffected(), 1);
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT depname FROM depdata"), chinese);

    Query read;
    // openOn runs the select before :name has a value. The query is then closed, given the value
    // and opened again, so the one row found shows that a bound Chinese text also matches in a
    // WHERE, not just in an insert.
    openOn(read, destination, "SELECT depname, depdesc FROM depdata WHERE depname = :name");
    read.close();
    read.setParam("name", Value::text(chinese));
    read.open();
    ASSERT_EQ(read.recordCount(), 1u);
    EXPECT_EQ(read.fieldByName("depname").asString(), chinese);
    EXPECT_EQ(read.fieldByName("depdesc").asString(), longText);
}

TEST_F(DestinationTest, PostConvertsAssignedTextsToTheColumnTypes) {
    Connection destination;
    connect(destination);
    Query users;
    openOn(users, destination, TableSelect{"users", " "});
    struct Case {
        const char* gid;
        const char* active;
        const char* onboard;
        const char* bday;
        const char* expected;  // gid|active|onboard_date|bday as PostgreSQL prints them
    };
    // Each row gives the texts assigned and then what the server must hold. "00012" becomes 12 and
    // " 7 " becomes 7; "True" and "-1" are true, "False" and "0" are false; a time without seconds
    // gets :00 and a date alone means midnight. An empty text is stored as NULL in the integer,
    // timestamp and date columns.
    const std::vector<Case> cases = {
        {"00012", "True", "2012-07-18 08:30", "1980-02-29", "12|t|2012-07-18 08:30:00|1980-02-29"},
        {"", "-1", "2012-07-18", "", "<NULL>|t|2012-07-18 00:00:00|<NULL>"},
        {" 7 ", "False", "", "2001-01-31", "7|f|<NULL>|2001-01-31"},
        {"0", "0", "1999-12-31 23:59:59", "1999-12-31", "0|f|1999-12-31 23:59:59|1999-12-31"},
    };
    for (const auto& c : cases) {
        users.append();
        users.fieldByName("gid").setAsString(c.gid);
        users.fieldByName("active").setAsString(c.active);
        users.fieldByName("onboard_date").setAsString(c.onboard);
        users.fieldByName("bday").setAsString(c.bday);
        users.fieldByName("empno").setAsString(c.gid);
        users.post();
    }
    destination.commitPending();
    auto rows = db.query("SELECT gid, active, onboard_date, bday FROM users ORDER BY id");
    ASSERT_EQ(rows.size(), cases.size());
    // The serial ids follow the order of the appends, so ordering by id lines row i up with case
    // i. The row is copied because the closing line break is cut from its last field before the
    // comparison; the helper shows a NULL as <NULL>.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = rows[i];
        while (!r[3].empty() && r[3].back() == '\n')
            r[3].pop_back();
        EXPECT_EQ(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3], cases[i].expected) << "case " << i;
    }
}

// The new row has no gid and so does not match the dataset's own WHERE gid=2. It must still stay
// in the dataset after the post, show the id the table gave it, and be found by locate.
TEST_F(DestinationTest, PostedRecordShowsTheDatabaseDefaults) {
    // An insert with an explicit id does not move the sequence, so setval marks 41 as used and the
    // next default is 42. Without it the new row would get 1.
    db.exec("INSERT INTO users (id, empno) VALUES (41, 'old'); SELECT setval('users_id_seq', 41);");
    Connection destination;
    connect(destination);
    Query users;
    openOn(users, destination, TableSelect{"users", " WHERE gid=2 ORDER BY gid,id"});
    users.append();
    users.fieldByName("empno").setAsString("E1");
    users.post();
    EXPECT_EQ(users.fieldByName("id").asInteger(), 42);
    EXPECT_EQ(users.fieldByName("empno").asString(), "E1");
    EXPECT_TRUE(users.locate("empno", {"E1"}));
}

TEST_F(DestinationTest, EditWithoutPrimaryKeyChangesExactlyTheLocatedRow) {
    // The first two rows are equal in every column, so no comparison of values can tell them
    // apart; the update has to address one physical row. The two counts of 1 further down show
    // that one twin changed and the other did not.
    db.exec("INSERT INTO doors VALUES (1, 1, 'Door #1', false), (1, 1, 'Door #1', false), (1, 2, 'Door #2', true);");
    Connection destination;
    connect(destination);
    Query doors;
    openOn(doors, destination, TableSelect{"doors", " "});
    ASSERT_TRUE(doors.locate("ctrlno;doorno", {"1", "1"}));
    doors.edit();
    doors.fieldByName("doorname").setAsString("正門");
    doors.fieldByName("locked").setAsString("True");
    doors.post();
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT count(*) FROM doors WHERE doorname = '正門' AND locked"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM doors WHERE doorname = 'Door #1' AND NOT locked"), "1");
    EXPECT_EQ(scalar("SELECT doorname FROM doors WHERE doorno = 2"), "Door #2");
}

TEST_F(DestinationTest, EditOnKeyedTableUpdatesByKeyAndFailsWhenTheRowIsGone) {
    db.exec("INSERT INTO depdata VALUES ('0001', 'Sales', ''), ('0002', 'Stock', '');");
    Connection destination;
    connect(destination);
    Query deps;
    openOn(deps, destination, TableSelect{"depdata", " ORDER BY depid "});
    ASSERT_TRUE(deps.locate("depid", {"0002"}));
    deps.edit();
    deps.fieldByName("depname").setAsString("倉庫");
    deps.post();
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT depname FROM depdata WHERE depid = '0002'"), "倉庫");
    EXPECT_EQ(scalar("SELECT depname FROM depdata WHERE depid = '0001'"), "Sales");

    // The row is deleted from outside after the dataset was read. The dataset still has it in
    // memory, so locate and edit succeed, and the loss shows only when the update matches no row
    // on the server.
    db.exec("DELETE FROM depdata WHERE depid = '0001';");
    ASSERT_TRUE(deps.locate("depid", {"0001"}));
    deps.edit();
    deps.fieldByName("depname").setAsString("gone");
    try {
        deps.post();
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below cannot mistake a missing error for the expected one.
        FAIL() << "updating a deleted row must fail";
    } catch (const DataError& error) {
        EXPECT_NE(std::string(error.what()).find("row to update was not found"), std::string::npos) << error.what();
    }
}

// PostgreSQL refuses every further statement of a transaction after an error until there is a
// rollback. The append at the end can succeed only if each failed post was undone by itself, and
// the dataset must be back in Browse, without the half-filled record, before the next append
// starts.
TEST_F(DestinationTest, AFailedPostLeavesNothingPendingAndTheNextAppendWorks) {
    db.exec("INSERT INTO depdata VALUES ('0001', 'Sales', '');");
    Connection destination;
    connect(destination);
    Query deps;
    openOn(deps, destination, TableSelect{"depdata", " "});
    Query users;
    openOn(users, destination, TableSelect{"users", " "});
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Case> failures = {
        {"unique key violated",
         [&] {
             deps.append();
             deps.fieldByName("depid").setAsString("0001");
             deps.fieldByName("depname").setAsString("dup");
             deps.post();
         }},
        {"NOT NULL violated",
         [&] {
             // depname is left unassigned, which is what breaks the NOT NULL rule.
             deps.append();
             deps.fieldByName("depid").setAsString("0009");
             deps.post();
         }},
        {"text in an integer column",
         [&] {
             users.append();
             users.fieldByName("gid").setAsString("abc");
             users.post();
         }},
        {"text too long for its column",
         [&] {
             users.append();
             users.fieldByName("empno").setAsString(std::string(30, '9'));
             users.post();
         }},
    };
    // Both datasets are checked after each failure, though one of them did the writing: they share
    // the session, and a failed post of one must not leave the other in an edit state.
    for (const auto& failure : failures) {
        EXPECT_THROW(failure.write(), DataError) << failure.what;
        EXPECT_EQ(deps.state(), Dataset::State::Browse) << failure.what;
        EXPECT_EQ(users.state(), Dataset::State::Browse) << failure.what;
    }
    deps.append();
    deps.fieldByName("depid").setAsString("0002");
    deps.fieldByName("depname").setAsString("Stock");
    deps.post();
    // close commits the chunk, so no commitPending is needed. The expected list holds the row from
    // the setup and the last append, and users stays empty because both of its appends failed.
    destination.close();
    EXPECT_EQ(scalar("SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "0001,0002");
    EXPECT_EQ(scalar("SELECT count(*) FROM users"), "0");
}

TEST_F(DestinationTest, AFailingStatementInAChunkLosesNoOtherRecord) {
    Connection destination;
    connect(destination);
    Query insert;
    insert.setConnection(destination);
    insert.setSql("INSERT INTO depdata (depid, depname) VALUES (:id, :name)");
    struct Step {
        const char* id;
        bool fails;
    };
    // The second "A" breaks the primary key in the middle of one open chunk. The "A" before it and
    // the "C" after it must both be stored by the single commit below, so the failure may undo its
    // own statement and nothing else.
    for (const Step& step : {Step{"A", false}, Step{"A", true}, Step{"C", false}}) {
        insert.setParam("id", Value::text(step.id));
        insert.setParam("name", Value::text(std::string("name ") + step.id));
        if (step.fails)
            EXPECT_THROW(insert.execSql(), DataError);  // the second "A" breaks the key
        else
            EXPECT_NO_THROW(insert.execSql());
    }
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "A,C");
}

// The owner of held writes: notes each refusal with its name.
class NotingOwner : public WriteOwner {
public:
    // Holds a reference to the caller's list, which must outlive every use of the owner. In the
    // tests the list is declared after the Connection and is destroyed first, so they flush the
    // held writes and set the write owner back to null before the list goes out of scope.
    NotingOwner(std::string name, std::vector<std::string>& refusals) : name_(std::move(name)), refusals_(refusals) {}
    // Stays true after a refusal, so the owner's other held writes are still sent. Tests that put
    // many rows under one owner depend on this: an owner that said false after its first refusal
    // would have the rest of its rows dropped.
    bool stillWanted() const override { return true; }
    // Keeps the whole error text, because one test compares the refusals of held rows with those
    // of single rows word for word. The kind of error is not looked at.
    void refused(const std::string& errorText, ErrorKind) override { refusals_.push_back(name_ + ": " + errorText); }

private:
    std::string name_;
    std::vector<std::string>& refusals_;
};

// Held inserts go to the server as one array per column. Texts for number, date and time columns
// must be read by those columns exactly as a single row's texts are: the same rows stored, the
// same rows refused with the same text.
TEST_F(DestinationTest, HeldInsertsStoreAndRefuseTextsForNumbersAndDatesAsSingleRowsDo) {
    // A null pointer stands for NULL and "" for an empty text. The two must stay apart: the row
    // with a null gid is stored, while the row with an empty gid is refused.
    struct Row {
        const char* gid;
        const char* empno;
        const char* onboard;
        const char* bday;
    };
    const std::vector<Row> rows = {
        {"3", "e1", "2026-12-15 10:11:12", "1990-02-28"},
        {" 7 ", "e \"2\" \\", "2026-12-15", "1990-2-3"},
        {"x", "e3", "2026-12-15", "1990-02-28"},           // not a number
        {"4", "e4", "2026-12-15 25:00:00", "1990-02-28"},  // no such hour
        {"5", "e5", "2026-12-15", "1990-02-30"},           // no such day
        {"6", "e6-is-longer-than-twenty", "", ""},         // too long, empty dates
        {nullptr, "e7", nullptr, nullptr},
        {"", "e8", "2026-12-15", "1990-02-28"},  // an empty number
        {"9", "e9", "2026-01-01 00:00:00.123456", "2000-01-01"},
    };
    const auto text = [](const char* value) { return value ? Value::text(value) : Value(); };
    // Stores the same rows once in each mode and returns what the table holds and the refusals in
    // order. TRUNCATE leaves the serial running, so the ids differ between the two runs; the
    // result is ordered by id but does not show it.
    const auto store = [&](bool batched) {
        db.exec("TRUNCATE users");
        Connection destination;
        destination.setBatchedWrites(batched);
        connect(destination);
        std::vector<std::string> refusals;
        for (const Row& row : rows) {
            auto owner = std::make_shared<NotingOwner>(row.empno, refusals);
            destination.backend().setWriteOwner(owner);
            try {
                const std::vector<Value> values{text(row.gid), text(row.empno), text(row.onboard), text(row.bday)};
                // holdRows returns false when the session does not hold writes, and the row then
                // goes out at once as an ordinary insert. With batching on, the row waits and the
                // flush below sends it.
                if (!destination.backend().holdRows(
                        {.table = "users", .columns = {"gid", "empno", "onboard_date", "bday"}, .values = values}))
                    destination.backend().execute(
                        "INSERT INTO users ( gid, \"empno\", onboard_date, bday ) VALUES ( ?, ?, ?, ? )", values);
            } catch (const DataError& e) {
                // A row sent at once reports its refusal as an exception, a held row through its
                // owner. Noting the exception with the same owner gives both lists the same form,
                // so they can be compared directly.
                owner->refused(e.what(), e.kind());
            }
        }
        // The flush must come before the results are read: until then refusals of rows still held
        // have not reached their owners.
        destination.flushWrites();
        destination.backend().setWriteOwner(nullptr);
        destination.commitPending();
        // concat_ws leaves NULLs out along with their separator, so the row that has nothing but
        // an empno shows as just e7.
        const std::string stored =
            scalar("SELECT string_agg(concat_ws('|', gid, empno, onboard_date, bday), ';' ORDER BY id) FROM users");
        return std::pair(stored, refusals);
    };
    const auto [oneByOne, refusedOneByOne] = store(false);
    const auto [held, refusedHeld] = store(true);
    EXPECT_EQ(oneByOne,
              "3|e1|2026-12-15 10:11:12|1990-02-28;7|e \"2\" \\|2026-12-15 00:00:00|1990-02-03;e7;"
              "9|e9|2026-01-01 00:00:00.123456|2000-01-01");
    EXPECT_EQ(held, oneByOne);
    // Refused are the gid x, the hour 25, the 30th of February, the empno of 24 characters and the
    // empty gid. The other four of the nine rows are stored, as the expected text above lists
    // them.
    EXPECT_EQ(refusedOneByOne.size(), 5u);
    EXPECT_EQ(refusedHeld, refusedOneByOne);
}

// A dataset's new row is held back with the session's other writes and shows at once; it is sent
// when something needs what the table made of it: a look-up that lands on it, a look-up by a field
// the insert left to the table, a value read from it. A refused row then disappears.
TEST_F(DestinationTest, HeldDatasetRowsAreSentWhenTheirStoredValuesAreNeeded) {
    // A rule that exists only on the server: the client cannot know that a row is bad before the
    // insert has been sent, which is what lets a refused row be visible in the dataset for a
    // while.
    db.exec("ALTER TABLE users ADD CONSTRAINT no_bad CHECK (empno NOT LIKE 'bad%')");
    Connection destination;
    connect(destination);
    std::vector<std::string> refusals;
    destination.backend().setWriteOwner(std::make_shared<NotingOwner>("owner", refusals));
    Query users;
    openOn(users, destination, TableSelect{"users", " ORDER BY id"});
    // Sets empno and salt but not id, so after the post the dataset knows the first two values of
    // the held row while the id has yet to come from the table. The look-ups below differ in which
    // kind of field they use.
    const auto add = [&](const char* empno) {
        users.append();
        users.fieldByName("empno").setAsString(empno);
        users.fieldByName("salt").setAsString("s");
        users.post();
    };
    EXPECT_FALSE(users.locate("empno", {"zzz"}));  // a look-up builds its index on the rows there are
    add("bad");
    add("e1");
    EXPECT_FALSE(users.locate("empno", {"zzz"}));
    EXPECT_TRUE(refusals.empty()) << "a look-up that finds nothing sent the held rows";

    // The look-up lands on a held row: both rows are sent, the refused one goes.
    ASSERT_TRUE(users.locate("empno", {"e1"}));
    // One refusal, from the row "bad" that was held along with e1. Landing on e1 sent both; e1 was
    // stored and got its id, and "bad" left the dataset, so the record count is 1.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals.front().find("no_bad"), std::string::npos) << refusals.front();
    const std::string e1Id = users.fieldByName("id").asString();
    EXPECT_FALSE(e1Id.empty()) << "the table's own id did not come back";
    EXPECT_EQ(users.recordCount(), 1u);
    EXPECT_FALSE(users.locate("empno", {"bad"}));

    // A field the insert left to the table is not known before the row is sent.
    ASSERT_TRUE(users.locate("id", {e1Id}));
    add("bad2");
    // The new row has no id yet, so a look-up by id cannot rule it out from memory. It must be
    // sent first even though the row being looked for is already stored; the second refusal is the
    // proof that it was.
    ASSERT_TRUE(users.locate("id", {e1Id}));
    EXPECT_EQ(refusals.size(), 2u) << "a look-up by the table's own id did not send the held row first";

    // Reading a value of a held row sends it and shows it as stored.
    add("e3");
    EXPECT_EQ(users.fieldByName("salt").asString(), "s");
    // Greater than, not one more: PostgreSQL does not give back sequence values taken by inserts
    // that were refused, so gaps between the ids of e1 and e3 are normal.
    EXPECT_GT(users.fieldByName("id").asInteger(), std::stoll(e1Id));
    EXPECT_EQ(users.recordCount(), 2u);
    destination.backend().setWriteOwner(nullptr);
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT string_agg(empno, ',' ORDER BY id) FROM users"), "e1,e3");
}

// Held dataset rows are joined into one insert under a savepoint of ours. When that insert is the
// first statement after a commit and is refused, only the refused row may go: the rows before it
// in the chunk and the others of the insert are stored.
TEST_F(DestinationTest, ARefusedJoinedInsertThatOpensItsChunkCostsOnlyTheRefusedRow) {
    db.exec("ALTER TABLE depdata ADD CONSTRAINT no_bad CHECK (depid NOT LIKE 'bad%')");
    // In the first round the joined insert is the first statement of its transaction, in the
    // second it follows b1. Undoing too much would show in the second round as a missing b1, and
    // undoing by ending the transaction would show in either.
    for (const bool rowBeforeIt : {false, true}) {
        SCOPED_TRACE(rowBeforeIt ? "after a row sent alone" : "first after the commit");
        db.exec("TRUNCATE depdata");
        Connection destination;
        connect(destination);
        std::vector<std::string> refusals;
        destination.backend().setWriteOwner(std::make_shared<NotingOwner>("owner", refusals));
        Query departments;
        openOn(departments, destination, TableSelect{"depdata", ""});
        const auto add = [&](const std::string& depid) {
            departments.append();
            departments.fieldByName("depid").setAsString(depid);
            departments.fieldByName("depname").setAsString("d");
            departments.post();
        };
        for (const char* depid : {"a1", "a2", "a3"})
            add(depid);
        // Ends the chunk, so whatever is sent next opens a new transaction. a1 to a3 are there to
        // bring the session into the state of having committed before.
        destination.commitPending();
        if (rowBeforeIt) {
            add("b1");
            // Sends b1 by itself. Without this flush it would be held and joined with the five
            // rows below, and the round would not differ from the first in the way its trace text
            // says.
            destination.flushWrites();
        }
        for (const char* depid : {"c1", "c2", "bad", "c3", "c4"})
            add(depid);
        // A refusal of a held row goes to its owner and is not thrown from the flush. The bad row
        // stands in the middle of the five, so rows on both sides of it have to survive.
        EXPECT_NO_THROW(destination.flushWrites());
        destination.backend().setWriteOwner(nullptr);
        destination.commitPending();
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_NE(refusals.front().find("no_bad"), std::string::npos) << refusals.front();
        EXPECT_EQ(scalar("SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"),
                  rowBeforeIt ? "a1,a2,a3,b1,c1,c2,c3,c4" : "a1,a2,a3,c1,c2,c3,c4");
    }
}

// The helper reads in another session, which under PostgreSQL's isolation sees committed rows
// only. A count of 0 therefore means the insert is still pending, not that it failed.
TEST_F(DestinationTest, WritesBecomeVisibleToOthersAtCommitPoints) {
    Connection destination;
    connect(destination);
    Query insert;
    insert.setConnection(destination);
    insert.setSql("INSERT INTO depdata (depid, depname) VALUES (:id, 'x')");
    insert.setParam("id", Value::text("0001"));
    insert.execSql();
    EXPECT_EQ(scalar("SELECT count(*) FROM depdata"), "0");  // still inside the open chunk
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT count(*) FROM depdata"), "1");
    insert.setParam("id", Value::text("0002"));
    insert.execSql();
    destination.close();  // closing commits what is pending
    EXPECT_EQ(scalar("SELECT count(*) FROM depdata"), "2");
}

// execSql does not commit by itself, whatever the length of the chunk; commitIfDue is the point
// where the caller says a record has ended. The loop runs to exactly 2000, the count at which a
// chunk is due, and the single insert after that shows that counting starts again with the new
// chunk.
TEST_F(DestinationTest, ALongChunkIsCommittedBetweenRecordsOnly) {
    Connection destination;
    connect(destination);
    Query insert;
    insert.setConnection(destination);
    insert.setSql("INSERT INTO doors (ctrlno, doorno) VALUES (:n, 1)");
    // Inside one record nothing is committed, however long the chunk grows: a commit never splits
    // the writes of a record.
    for (int n = 1; n <= 2000; ++n) {
        insert.setParam("n", Value::integer(n));
        insert.execSql();
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM doors"), "0");
    // Between records: 2000 statements close a chunk, and every row is visible to another session.
    destination.commitIfDue();
    EXPECT_EQ(scalar("SELECT count(*) FROM doors"), "2000");
    // A short, young chunk waits.
    insert.setParam("n", Value::integer(2001));
    insert.execSql();
    destination.commitIfDue();
    EXPECT_EQ(scalar("SELECT count(*) FROM doors"), "2000");
}

TEST_F(DestinationTest, DryRunLeavesTheDatabaseUnchanged) {
    db.exec("INSERT INTO depdata VALUES ('0001', 'Sales', '');");
    {
        Connection destination;
        connect(destination, true);
        Query deps;
        openOn(deps, destination, TableSelect{"depdata", " "});
        deps.append();
        deps.fieldByName("depid").setAsString("0002");
        deps.fieldByName("depname").setAsString("Stock");
        deps.post();
        Query change;
        change.setConnection(destination);
        change.setSql("UPDATE depdata SET depname = 'changed'");
        change.execSql();
        // Two rows: the one from the setup and the one just appended. Statements of a dry run
        // really run and see each other's effects; what is missing is the lasting commit, so
        // neither commitPending nor close may leave a trace.
        EXPECT_EQ(change.rowsAffected(), 2);
        destination.commitPending();
        destination.close();
    }
    EXPECT_EQ(scalar("SELECT string_agg(depid || ':' || depname, ',') FROM depdata"), "0001:Sales");
}

TEST_F(DestinationTest, OnlyTheRowsOfATableCanBeWrittenBack) {
    Connection destination;
    connect(destination);
    // The same statement given as text reads the same rows but cannot write them back: only a
    // select declared as one table's rows names the table its rows go back to.
    const std::vector<std::pair<std::string, std::string>> plainSelects = {
        {" SELECT * FROM depdata ", "depid"}, {" SELECT MAX(id) as id  FROM users ", "id"}};
    // Append and assignment work in memory for any select, so the error is expected from post and
    // not earlier. The second select also renames an aggregate to a real column name, which must
    // not be enough to make it writable.
    for (const auto& [sql, field] : plainSelects) {
        Query plain;
        openOn(plain, destination, sql);
        plain.append();
        plain.fieldByName(field).setAsString("1");
        EXPECT_THROW(plain.post(), DataError) << sql;
    }
    Query rows;
    openOn(rows, destination, TableSelect{"depdata", " WHERE depid = :depid "});
    // The text is put together from " SELECT * FROM ", the table name and the tail exactly as
    // given, blanks included. :depid was given no value before the open, and the append below
    // still works, since writing back needs the table's name and not the rows the select found.
    EXPECT_EQ(rows.sql(), " SELECT * FROM depdata WHERE depid = :depid ");
    rows.append();
    rows.fieldByName("depid").setAsString("0009");
    rows.fieldByName("depname").setAsString("Nine");
    rows.post();
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT depname FROM depdata WHERE depid = '0009'"), "Nine");
}

TEST_F(DestinationTest, TheDataSourceProviderOpensTheRegisteredDataSource) {
    test::TempOdbcIni odbcIni;
    {
        // The inner block closes the stream, which writes the file out in full before the driver
        // manager reads it during open.
        std::ofstream ini(odbcIni.path());
        ini << "[ODBC Data Sources]\nTELVA_KAVEN = PostgreSQL Unicode\n\n[TELVA_KAVEN]\nDriver = PostgreSQL Unicode\n"
               "Servername = 127.0.0.1\nPort = 5432\nDatabase = v7\nProtocol = 7.4\nBoolsAsChar = 1\n"
               "UseServerSidePrepare = 0\nSSLmode = disable\n";
    }
    Connection destination("adoDestination1");
    // The data source names another database than Initial Catalog does. The inserted row is later
    // read from the test's own database, so the catalog of the connection string must win over the
    // entry in the ini file.
    destination.setConnectionString("Provider=MSDASQL.1;Password=\"" + test::pgPassword() +
                                    "\";Persist Security Info=True;User ID=postgres;Data Source=TELVA_KAVEN;"
                                    "Initial Catalog=" +
                                    db.name());
    destination.open();
    ASSERT_TRUE(destination.connected());
    Query insert;
    insert.setConnection(destination);
    insert.setSql("INSERT INTO depdata (depid, depname) VALUES ('1', :name)");
    insert.setParam("name", Value::text("部門"));
    insert.execSql();
    destination.close();
    EXPECT_FALSE(destination.connected());
    EXPECT_EQ(scalar("SELECT depname FROM depdata"), "部門");

    destination.setConnectionString(
        "Provider=MSDASQL.1;Password=wrong;User ID=postgres;Data Source=TELVA_KAVEN;"
        "Initial Catalog=" +
        db.name());
    try {
        destination.open();
        FAIL() << "a wrong password must not connect";
    } catch (const ConnectionError& error) {
        // The password of this attempt is the word "wrong", so the check is that the message does
        // not repeat it. The error text therefore must not use that word in any other sense
        // either.
        EXPECT_EQ(std::string(error.what()).find("wrong"), std::string::npos) << error.what();
    }
}

TEST_F(DestinationTest, AnyUserNameLogsInThroughTheDataSource) {
    test::TempOdbcIni odbcIni;
    {
        std::ofstream ini(odbcIni.path());
        // A name of its own: the driver manager keeps what it read of another odbc.ini by section.
        ini << "[ODBC Data Sources]\nKAVEN_LOGIN = PostgreSQL Unicode\n\n[KAVEN_LOGIN]\nDriver = PostgreSQL Unicode\n"
               "Servername = 127.0.0.1\nPort = 5432\nDatabase = "
            << db.name()
            << "\nProtocol = 7.4\n"
               "BoolsAsChar = 1\nUseServerSidePrepare = 0\nSSLmode = disable\n";
    }
    // Roles in PostgreSQL belong to the whole server and not to one database, so the process id
    // keeps two runs at the same time from creating the same role.
    const std::string suffix = std::to_string(::getpid());
    struct Case {
        std::string user;
        std::string password;
        std::string catalog;  // Initial Catalog; the data source leads to the test database itself
    };
    // Each case has characters that mean something in an ODBC connection string. If the second
    // user name were pasted in raw, its DATABASE=postgres part would be read as a setting of its
    // own and move the session. The third case gives no catalog, so the database comes from the
    // data source entry.
    const std::vector<Case> cases = {
        {"rv2 sp" + suffix, "pw x;1}", db.name()},
        {"kv;DATABASE=postgres{" + suffix + "}", "p=w", db.name()},
        {"{kv3}" + suffix, "p", ""},
    };
    for (const auto& c : cases) {
        // The role is declared outside the block that holds the Connection, so the session logged
        // in as this role has ended by the time the role object is destroyed.
        TempRole role(db, c.user, c.password);
        {
            Connection destination("adoDestination1");
            std::string catalog = c.catalog.empty() ? "" : ";Initial Catalog=" + c.catalog;
            destination.setConnectionString("Provider=MSDASQL.1;Password=\"" + c.password +
                                            "\";Persist Security Info=True;User ID=\"" + c.user +
                                            "\";Data Source=KAVEN_LOGIN" + catalog);
            ASSERT_NO_THROW(destination.open()) << c.user;
            Query who;
            openOn(who, destination, "SELECT current_user AS who, current_database() AS db");
            EXPECT_EQ(who.fieldByName("who").asString(), c.user);
            // Comparing the user alone would not be enough: a name split at its semicolon could
            // still log in somewhere. The server's own current_database shows that nothing in the
            // name changed the target.
            EXPECT_EQ(who.fieldByName("db").asString(), db.name()) << c.user;
        }
    }

    // A user name the driver cannot take in a connection string cannot move the session to
    // another database either.
    TempRole role(db, "kv;x" + suffix, "p");
    Connection destination("adoDestination1");
    destination.setConnectionString("Provider=MSDASQL.1;Password=p;User ID=\"kv;x" + suffix +
                                    "\";Data Source=KAVEN_LOGIN;Initial Catalog=postgres");
    EXPECT_THROW(destination.open(), ConnectionError);
}

TEST_F(DestinationTest, ADatasetCannotWriteAfterItsConnectionClosed) {
    db.exec("INSERT INTO depdata VALUES ('0001', 'Sales', '');");
    Connection destination;
    connect(destination);
    Query deps;
    openOn(deps, destination, TableSelect{"depdata", " "});
    deps.edit();
    deps.fieldByName("depname").setAsString("first");
    deps.post();
    destination.close();  // commits
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"edit",
         [&] {
             deps.edit();
             deps.fieldByName("depname").setAsString("late");
             deps.post();
         }},
        {"append",
         [&] {
             deps.append();
             deps.fieldByName("depid").setAsString("0002");
             deps.fieldByName("depname").setAsString("late");
             deps.post();
         }},
    };
    // After close the rows are still in memory, so the calls run against a dataset that looks
    // usable, and the error must name the closed connection. The Browse check matters for the next
    // round as well: the append starts from whatever state the failed edit left.
    for (const auto& c : cases) {
        try {
            c.write();
            ADD_FAILURE() << c.what << " after close must fail";
        } catch (const DataError& error) {
            std::string text = error.what();
            EXPECT_NE(text.find("connection"), std::string::npos) << text;
            EXPECT_NE(text.find("closed"), std::string::npos) << text;
        }
        EXPECT_EQ(deps.state(), Dataset::State::Browse) << c.what;
    }
    EXPECT_EQ(scalar("SELECT string_agg(depid || ':' || depname, ',') FROM depdata"), "0001:first");
    // No session of this test is left on the server.
    EXPECT_EQ(
        scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"),
        "0");
}

// Rows one and three are equal, and the second differs from them by one microsecond, finer than
// the milliseconds a DateTime holds. A search by values as the program reads them could hit the
// wrong row or several. Ordering by note descending puts "b" first, so locate lands on it.
TEST_F(DestinationTest, EditsWithoutKeyFindTheStoredRowEvenBeyondMilliseconds) {
    db.exec(
        "CREATE TABLE stamps (ctrlno integer, doorno integer, at timestamp, note text);"
        "INSERT INTO stamps VALUES (1, 1, '2020-01-01 10:00:00.123456', 'a'), "
        "(1, 1, '2020-01-01 10:00:00.123457', 'b'), (1, 1, '2020-01-01 10:00:00.123456', 'a');");
    Connection destination;
    connect(destination);
    Query stamps;
    openOn(stamps, destination, TableSelect{"stamps", " WHERE ctrlno = 1 ORDER BY note DESC"});
    ASSERT_EQ(stamps.columns().size(), 4u);  // the row identity is not a field
    ASSERT_TRUE(stamps.locate("ctrlno;doorno", {"1", "1"}));
    EXPECT_EQ(stamps.fieldByName("note").asString(), "b");
    for (const char* note : {"x", "y"}) {  // the second edit finds the row by its new identity
        stamps.edit();
        stamps.fieldByName("note").setAsString(note);
        stamps.post();
    }
    stamps.append();
    stamps.fieldByName("ctrlno").setAsString("2");
    stamps.fieldByName("note").setAsString("new");
    stamps.post();
    // Edits the appended row straight after its post, without reading the table again. The post
    // must therefore have brought back the new row's identity; the expected "new@-/7" shows that
    // the edit reached it.
    stamps.edit();
    stamps.fieldByName("doorno").setAsString("7");
    stamps.post();
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT string_agg(note || '@' || coalesce(to_char(at, 'SS.US'), '-') || '/' || "
                     "coalesce(doorno::text, '-'), ',' ORDER BY note) FROM stamps"),
              "a@00.123456/1,a@00.123456/1,new@-/7,y@00.123457/1");
}

TEST_F(DestinationTest, AnEditWithoutKeyFailsWhenTheLocatedRowWasChangedOrItsSlotTaken) {
    struct Case {
        const char* name;
        const char* otherSession;  // what another session does to door 1 after the dataset was read
        const char* holderOfSlot;  // the door then stored where door 1 was read
        const char* expected;      // the table afterwards, door by door
    };
    // Two ways for a remembered row position to go stale. In the first another row sits at that
    // position, and an update by position alone would overwrite it; in the second the update by
    // another session moved the row, so the position holds no visible row, and the holder reads as
    // an empty text.
    const std::vector<Case> cases = {
        // PostgreSQL gives the freed slot (0,1) of door 1 to the next row inserted.
        {"slot taken by another row",
         "DELETE FROM doors WHERE doorno = 1; VACUUM doors; INSERT INTO doors VALUES (9, 9, 'Other', true);", "9",
         "1/2/Door #2 edited/true,9/9/Other/true"},
        {"row changed", "UPDATE doors SET locked = true WHERE doorno = 1;", "",
         "1/1/Door #1/true,1/2/Door #2 edited/true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec(
            "DELETE FROM doors; VACUUM doors; INSERT INTO doors VALUES (1, 1, 'Door #1', false), (1, 2, 'Door #2', "
            "true);");
        // Checks the starting point the cases rely on: the delete and vacuum above freed the page,
        // so the first door inserted is back in the first slot. If the server placed it elsewhere,
        // the rest of the test would prove nothing.
        ASSERT_EQ(scalar("SELECT ctid FROM doors WHERE doorno = 1"), "(0,1)");
        Connection destination;
        connect(destination);
        Query doors;
        openOn(doors, destination, TableSelect{"doors", " "});
        db.exec(c.otherSession);
        // Confirms that the other session had the intended effect on the slot before the edit is
        // tried. The dataset was opened earlier and still remembers door 1 as it was.
        ASSERT_EQ(scalar("SELECT doorno FROM doors WHERE ctid = '(0,1)'"), c.holderOfSlot);

        ASSERT_TRUE(doors.locate("doorno", {"1"}));
        doors.edit();
        doors.fieldByName("doorname").setAsString("overwritten");
        try {
            doors.post();
            FAIL() << "the edit of a row that is no longer the located one must fail";
        } catch (const DataError& error) {
            EXPECT_NE(std::string(error.what()).find("row to update was not found"), std::string::npos) << error.what();
        }
        // The failed record stops nothing else.
        ASSERT_TRUE(doors.locate("doorno", {"2"}));
        doors.edit();
        doors.fieldByName("doorname").setAsString("Door #2 edited");
        doors.post();
        destination.commitPending();
        EXPECT_EQ(scalar("SELECT string_agg(ctrlno || '/' || doorno || '/' || doorname || '/' || locked, ',' "
                         "ORDER BY doorno) FROM doors"),
                  c.expected);
    }
}

TEST_F(DestinationTest, EditsWithoutKeyWorkTwiceOnEveryColumnTypeWithNullsAndMicroseconds) {
    // The columns cover types that a comparison with old values handles badly: PostgreSQL has no
    // equality operator for json, xml and point, and 9007199254740993 is 2^53 + 1, which a double
    // cannot hold. The second row is NULL nearly everywhere, and "= NULL" matches nothing. The
    // time zone is fixed so that the timestamptz prints the same on any machine.
    db.exec(
        "SET TIME ZONE 'UTC';"
        "CREATE TABLE kinds (note text, i4 int4, i8 int8, n numeric, n82 numeric(8,2), n182 numeric(18,2), n30 "
        "numeric(30,4), "
        "  f4 float4, f8 float8, m money, b bool, d date, ts timestamp, tstz timestamptz, t time, ttz timetz, "
        "  ba bytea, vc varchar(10), ch char(5), j json, jb jsonb, x xml, pt point, u uuid, iv interval, "
        "  ip inet, arr int[]);"
        "INSERT INTO kinds VALUES ('full', -7, 9007199254740993, 1.5, 2.25, 1234567890123456.78, "
        "123456789012345678901234.5678, "
        "  0.1, 0.30000000000000004, 12.34, true, '2020-01-02', '2020-01-02 03:04:05.123456', '2020-01-02 "
        "03:04:05.999999+02', "
        "  '03:04:05.123456', '03:04:05.123456+02', '\\x0001ff', 'vc', 'ab', '{\"a\":1}', '{\"a\":1}', '<a/>', "
        "  '(1,2)', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '1 day 02:03:04.5', '10.0.0.1', '{1,NULL}');"
        "INSERT INTO kinds (note) VALUES ('nulls');");
    Connection destination;
    connect(destination);
    Query kinds;
    openOn(kinds, destination, TableSelect{"kinds", ""});
    for (const char* note : {"full", "nulls"}) {
        SCOPED_TRACE(note);
        ASSERT_TRUE(kinds.locate("note", {note}));
        kinds.edit();
        kinds.fieldByName("note").setAsString(std::string(note) + " once");
        // numeric(8,2) stores this as 1.23. The second edit has to look for the stored value,
        // since a search for the assigned 1.234 would find no row and the post would fail.
        kinds.fieldByName("n82").setAsString("1.234");  // stored rounded: the next edit must know
        kinds.post();
        kinds.edit();
        kinds.fieldByName("note").setAsString(std::string(note) + " twice");
        kinds.fieldByName("t").setAsString("23:59:59");
        kinds.post();
    }
    destination.commitPending();
    // The whole row is printed as one text, so a change to any column shows. Only note, n82 and t
    // may differ from what was inserted; the timestamptz 03:04:05.999999+02 prints as
    // 01:04:05.999999+00, the same moment in UTC.
    const auto rows = db.query("SET TIME ZONE 'UTC'; SELECT kinds::text FROM kinds ORDER BY note");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0],
              "(\"full "
              "twice\",-7,9007199254740993,1.5,1.23,1234567890123456.78,123456789012345678901234.5678,0.1,0."
              "30000000000000004,$12.34,t,"
              "2020-01-02,\"2020-01-02 03:04:05.123456\",\"2020-01-02 01:04:05.999999+00\",23:59:59,"
              "03:04:05.123456+02,\"\\\\x0001ff\",vc,\"ab   \",\"{\"\"a\"\":1}\",\"{\"\"a\"\": 1}\",<a/>,\"(1,2)\","
              "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11,\"1 day 02:03:04.5\",10.0.0.1,\"{1,NULL}\")");
    EXPECT_EQ(rows[1][0], "(\"nulls twice\",,,,1.23,,,,,,,,,,23:59:59,,,,,,,,,,,,)");
}

TEST_F(DestinationTest, AFailingUpdateInAChunkLosesNeitherTheUpdateBeforeNorTheAppendAfter) {
    db.exec(
        "INSERT INTO depdata VALUES ('0001', 'Sales', ''), ('0002', 'Stock', '');"
        "ALTER TABLE depdata ADD CHECK (depname <> 'bad');");
    Connection destination;
    connect(destination);
    Query deps;
    openOn(deps, destination, TableSelect{"depdata", " ORDER BY depid "});
    struct Step {
        const char* locate;  // nothing: append
        const char* id;
        const char* name;
        bool fails;
    };
    // The steps share one open chunk: an update that works, an update the CHECK refuses, then an
    // append. The refused one leaves 0002 as Stock, and must neither undo "good" on 0001 nor block
    // the insert of 0003.
    for (const Step& step : {Step{"0001", "0001", "good", false}, Step{"0002", "0002", "bad", true},
                             Step{nullptr, "0003", "added", false}}) {
        if (step.locate) {
            ASSERT_TRUE(deps.locate("depid", {step.locate}));
            deps.edit();
        } else {
            deps.append();
            deps.fieldByName("depid").setAsString(step.id);
        }
        deps.fieldByName("depname").setAsString(step.name);
        if (step.fails)
            EXPECT_THROW(deps.post(), DataError) << step.id;
        else
            EXPECT_NO_THROW(deps.post()) << step.id;
    }
    destination.close();
    EXPECT_EQ(scalar("SELECT string_agg(depid || ':' || depname, ',' ORDER BY depid) FROM depdata"),
              "0001:good,0002:Stock,0003:added");
}

TEST_F(DestinationTest, AFailedChunkCommitIsACommitError) {
    // A deferred unique constraint is checked at commit, so both inserts of a duplicate succeed as
    // statements and the commit is what fails. That is how the test gets an error no single record
    // can be blamed for.
    db.exec("CREATE TABLE tags (tag integer UNIQUE DEFERRABLE INITIALLY DEFERRED);");
    Connection destination;
    connect(destination);
    Query insert;
    insert.setConnection(destination);
    insert.setSql("INSERT INTO tags VALUES (:n)");
    auto add = [&](int n) {
        insert.setParam("n", Value::integer(n));
        insert.execSql();
    };
    // Asked for: the duplicate is found only by the commit.
    add(1);
    add(1);
    EXPECT_THROW(destination.commitPending(), CommitError);
    // Between records, once the chunk is long: the commit fails.
    add(5);
    add(5);
    int thrownAt = 0;
    // Zero means no failure yet, which works because n starts at 10. The two fives and the values
    // 10 to 2007 make 2000 statements, the length at which a chunk is due; the bound of 2100
    // leaves some room and keeps the loop from running on if the commit never fails.
    for (int n = 10; n < 2100 && thrownAt == 0; ++n) {
        try {
            add(n);
            destination.commitIfDue();
        } catch (const CommitError&) {
            thrownAt = n;
        }
    }
    EXPECT_GT(thrownAt, 0) << "the failed commit of a long chunk was not reported";
    add(3000);
    destination.commitPending();
    // Both failed chunks are gone as a whole, including the valid tags from 10 upwards, and the
    // session went on to store 3000. A failed commit thus costs every write since the commit
    // before it.
    EXPECT_EQ(scalar("SELECT string_agg(tag::text, ',') FROM tags"), "3000");
}

// A statement that ran and sent rows, then an error: what it did cannot be known, whatever the
// error's SQLSTATE says (a division by zero here, whose class would refuse rows). The chunk it ran
// in is rolled back as a whole and the error says so.
TEST_F(DestinationTest, AnErrorAfterTheFirstRowsOfAResultRollsTheChunkBack) {
    Connection destination;
    // Rows come through a cursor, ten at a time: the error of the 15th row arrives at a fetch.
    destination.attach(openOdbcBackend(db.odbcConnectionString() + ";UseDeclareFetch=1;Fetch=10", 5, true, false));
    destination.backend().execute("INSERT INTO depdata (depid, depname) VALUES ('A', 'written before')", {});
    try {
        // Rows 1 to 14 are valid and row 15 divides by zero; with ten rows a fetch, the first ten
        // have arrived before the error. The divisor is written g - g because PostgreSQL works out
        // a constant 1 / 0 while planning, and the statement would then fail before its first row.
        destination.backend().select(
            "SELECT CASE WHEN g < 15 THEN g ELSE 1 / (g - g) END AS n FROM generate_series(1, 20) g", {});
        ADD_FAILURE() << "the error after the first rows was not reported";
    } catch (const CommitError& error) {
        // The kind says that the state of the chunk is lost, while sqlState still carries the
        // server's own code for division by zero. A caller must go by the kind here, as the code
        // alone would look like an ordinary refused row.
        EXPECT_EQ(error.kind(), ErrorKind::Broken) << error.what();
        EXPECT_EQ(error.sqlState(), "22012") << error.what();
        EXPECT_NE(std::string(error.what()).find("the writes since the last commit are rolled back"), std::string::npos)
            << error.what();
    }
    destination.backend().execute("INSERT INTO depdata (depid, depname) VALUES ('B', 'written after')", {});
    destination.commitPending();
    // A was inserted before the error in the same chunk and is gone with it; B shows that the
    // session takes writes again straight afterwards.
    EXPECT_EQ(scalar("SELECT string_agg(depid, ',' ORDER BY depid) FROM depdata"), "B");
}

TEST_F(DestinationTest, DryRunIsChosenBeforeTheConnectionOpens) {
    Connection destination;
    connect(destination);
    // The backend was given its dry-run flag when it was opened, so changing the Connection's flag
    // afterwards would leave the two at odds. The refused call must leave the flag as it was, and
    // after close it can be set again.
    EXPECT_THROW(destination.setDryRun(true), DataError);
    EXPECT_FALSE(destination.dryRun());
    destination.close();
    destination.setDryRun(true);
    EXPECT_TRUE(destination.dryRun());
}

TEST_F(DestinationTest, ASourceSessionGivesReadOnlyDatasets) {
    db.exec("INSERT INTO depdata VALUES ('0001', 'Sales', '');");
    Connection source("adoSource");
    // The third argument is false here, which makes the session read-only. Editing in memory is
    // still allowed, and the refusal comes from post.
    source.attach(openOdbcBackend(db.odbcConnectionString(), 5, false, false));
    Query deps;
    openOn(deps, source, TableSelect{"depdata", " "});
    deps.edit();
    deps.fieldByName("depname").setAsString("changed");
    try {
        deps.post();
        FAIL() << "a source dataset must not write";
    } catch (const DataError& error) {
        EXPECT_NE(std::string(error.what()).find("read-only"), std::string::npos) << error.what();
    }
    source.close();
    EXPECT_EQ(scalar("SELECT depname FROM depdata"), "Sales");
}

// The first two values have 30 and 25 digits, more than a 64-bit integer or a double can hold, so
// they are compared as texts. Eighteen nines still fit a 64-bit integer, whose largest value has
// 19 digits, so that column must read as an integer.
TEST_F(DestinationTest, NumbersBeyondEighteenDigitsReadExactly) {
    db.exec(
        "CREATE TABLE big (n numeric(30,0), d numeric(25,5), small numeric(18,0));"
        "INSERT INTO big VALUES (123456789012345678901234567890, 12345678901234567890.12345, 999999999999999999);");
    Connection destination;
    connect(destination);
    Query big;
    openOn(big, destination, "SELECT n, d, small FROM big");
    EXPECT_EQ(big.fieldByName("n").asString(), "123456789012345678901234567890");
    EXPECT_EQ(big.fieldByName("d").asString(), "12345678901234567890.12345");
    EXPECT_EQ(big.fieldByName("small").asInteger(), 999999999999999999);
}

// A result of whole numbers only is read a block of rows at a time: every row, NULLs and the
// extremes of each integer type come through as they are stored, across several blocks.
TEST_F(DestinationTest, ResultsOfWholeNumbersOnlyKeepEveryRowAndNull) {
    Connection destination;
    connect(destination);
    Query numbers;
    // Three widths of integer in one result: n, a 64-bit product far beyond 32 bits, and a
    // smallint. Every seventh row has a NULL in the middle column, so a NULL mark that slips by a
    // row or a column shows up at once.
    openOn(numbers, destination,
           "SELECT g AS n, CASE WHEN g % 7 = 0 THEN NULL ELSE -g * 1000000000000 END AS big, "
           "(g % 3)::smallint AS small FROM generate_series(1, 1300) g ORDER BY g");
    ASSERT_EQ(numbers.recordCount(), 1300u);
    int wrong = 0;
    std::int64_t g = 0;
    for (numbers.first(); !numbers.eof(); numbers.next()) {
        ++g;
        const bool right = numbers.fieldByName("n").asInteger() == g &&
                           numbers.fieldByName("big").isNull() == (g % 7 == 0) &&
                           (g % 7 == 0 || numbers.fieldByName("big").asInteger() == -g * 1000000000000) &&
                           numbers.fieldByName("small").asInteger() == g % 3;
        // The counter goes up for wrong rows alone, and just the first five are reported, so a
        // mistake that hits every row does not flood the output with 1300 messages.
        if (!right && ++wrong <= 5) ADD_FAILURE() << "row " << g << " reads wrong";
    }
    EXPECT_EQ(g, 1300);

    Query extremes;
    // The lowest bigint is built as the negated maximum minus one, because 9223372036854775808
    // without its sign is too large for a bigint.
    openOn(extremes, destination,
           "SELECT 9223372036854775807::bigint AS top, (-9223372036854775807 - 1)::bigint AS bottom, "
           "(-2147483648)::integer AS low, NULL::integer AS none");
    EXPECT_EQ(extremes.fieldByName("top").asInteger(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(extremes.fieldByName("bottom").asInteger(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(extremes.fieldByName("low").asInteger(), -2147483648LL);
    EXPECT_TRUE(extremes.fieldByName("none").isNull());
    EXPECT_EQ(extremes.fieldByName("none").type(), FieldType::Integer);
}

// Rows of texts, dates, booleans and numbers are read a block of rows at a time too: every value
// comes through as stored, across several blocks, also a text longer than the size its column
// declares (an unbounded varchar) and one that fills its declared size with characters outside
// the Basic Multilingual Plane.
TEST_F(DestinationTest, ResultsOfEveryColumnKindKeepEveryValueAcrossBlocks) {
    // Each column repeats at its own period, so NULLs, short and long values meet in changing
    // combinations. Row 100 has a note of 3100 characters where its neighbours have about ten, and
    // in rows 1, 6, 11 and so on the code fills varchar(4) with characters that take two UTF-16
    // units each, eight units in all.
    db.exec(
        "CREATE TABLE mixed (n integer PRIMARY KEY, code varchar(4), note varchar, memo text, flag boolean, "
        "  day date, at timestamp, clock time, rate numeric(8,2), ratio double precision);"
        "INSERT INTO mixed SELECT g, CASE WHEN g % 5 = 0 THEN NULL WHEN g % 5 = 1 THEN '𠀋𠀋𠀋𠀋' "
        "  ELSE lpad(g::text, 4, '0') END, "
        "  CASE WHEN g % 100 = 0 THEN repeat('長', 3000 + g) ELSE 'note ' || g END, "
        "  CASE WHEN g % 3 = 0 THEN NULL ELSE repeat('m', g % 50) END, "
        "  CASE WHEN g % 4 = 0 THEN NULL ELSE g % 2 = 0 END, "
        "  DATE '2026-01-01' + g, TIMESTAMP '2026-01-01 00:00:00.123' + g * INTERVAL '61 seconds', "
        "  TIME '00:00:00' + g * INTERVAL '1 minute', g / 4.0, g / 8.0 "
        "FROM generate_series(1, 1300) g;");
    Connection destination;
    connect(destination);
    Query mixed;
    openOn(mixed, destination, "SELECT * FROM mixed ORDER BY n");
    ASSERT_EQ(mixed.recordCount(), 1300u);
    int wrong = 0;
    std::int64_t g = 0;
    for (mixed.first(); !mixed.eof(); mixed.next()) {
        ++g;
        // Reports the first ten mismatches and shows at most 40 bytes of each value, since a note
        // can run to thousands of characters. It reads the current row through the captured query,
        // so it has to be called before the loop moves on.
        const auto expect = [&](const char* field, bool same) {
            if (!same && ++wrong <= 10)
                ADD_FAILURE() << "row " << g << ": " << field << " reads "
                              << (mixed.fieldByName(field).isNull()
                                      ? std::string("NULL")
                                      : mixed.fieldByName(field).asString().substr(0, 40));
        };
        std::string code = std::to_string(g);
        // Does what lpad does in the setup: 7 becomes 0007. The subtraction is unsigned and needs
        // at most four digits, which holds up to the last row, 1300; a five-digit row number would
        // wrap around.
        code.insert(0, 4 - code.size(), '0');
        expect("n", mixed.fieldByName("n").asInteger() == g);
        expect("code", g % 5 == 0   ? mixed.fieldByName("code").isNull()
                       : g % 5 == 1 ? mixed.fieldByName("code").asString() == "𠀋𠀋𠀋𠀋"
                                    : mixed.fieldByName("code").asString() == code);
        std::string note = "note " + std::to_string(g);
        if (g % 100 == 0) {
            note.clear();
            for (std::int64_t i = 0; i < 3000 + g; ++i)
                note += "長";
        }
        expect("note", mixed.fieldByName("note").asString() == note);
        expect("memo",
               g % 3 == 0 ? mixed.fieldByName("memo").isNull()
                          : mixed.fieldByName("memo").asString() == std::string(static_cast<std::size_t>(g % 50), 'm'));
        expect("flag",
               g % 4 == 0 ? mixed.fieldByName("flag").isNull() : mixed.fieldByName("flag").asBoolean() == (g % 2 == 0));
        const DateTime start = DateTime::fromParts(2026, 1, 1);
        const DateTime day{start.days + g, 0};
        // Milliseconds since the start of the first day: 61 seconds a row plus the fixed 123. Row
        // 2 gives 122,123, which is 00:02:02.123. Row 1300 gives 79,300,123, still below the
        // 86,400,000 of a full day, so the division yields day 0 throughout; with more rows it
        // would carry into the next day.
        const std::int64_t atMs = 123 + g * 61'000;
        const DateTime at{start.days + atMs / 86'400'000, static_cast<std::int32_t>(atMs % 86'400'000)};
        const DateTime clock{0, static_cast<std::int32_t>((g * 60'000) % 86'400'000)};
        expect("day",
               mixed.fieldByName("day").type() == FieldType::Date && mixed.fieldByName("day").asDateTime() == day);
        expect("at",
               mixed.fieldByName("at").type() == FieldType::DateTime && mixed.fieldByName("at").asDateTime() == at);
        expect("clock", mixed.fieldByName("clock").type() == FieldType::Time &&
                            mixed.fieldByName("clock").asDateTime() == clock);
        // Comparing floating-point values with == is sound here because quarters and eighths are
        // exact in binary. Quarters also need no more than two decimals, so numeric(8,2) stores
        // them without rounding.
        expect("rate", mixed.fieldByName("rate").value().asFloat() == static_cast<double>(g) / 4.0);
        expect("ratio", mixed.fieldByName("ratio").value().asFloat() == static_cast<double>(g) / 8.0);
    }
    EXPECT_EQ(g, 1300);
}

// The amounts have 18 or 19 significant digits, more than a double keeps, so a single step through
// floating point would change the last ones. The third row sends such a text to a varchar column,
// where it must arrive as it was typed and not reformatted as a number.
TEST_F(DestinationTest, ExactDecimalsKeepEveryDigitOnTheWayIn) {
    db.exec("CREATE TABLE money (id integer PRIMARY KEY, amount numeric(19,4), note varchar(30));");
    Connection destination;
    connect(destination);
    // As a bound parameter of a statement.
    destination.backend().execute("INSERT INTO money (id, amount) VALUES (1, ?)",
                                  {Value::decimal("-922337203685477.5808")});
    // Through a dataset post into a numeric column and into a text column.
    Query money;
    openOn(money, destination, TableSelect{"money", " "});
    money.append();
    money.fieldByName("id").setAsInteger(2);
    money.fieldByName("amount").setAsString("99999999999999.9999");
    money.post();
    money.append();
    money.fieldByName("id").setAsInteger(3);
    money.fieldByName("note").setAsString("922337203685477.5807");
    money.post();
    destination.commitPending();
    EXPECT_EQ(scalar("SELECT string_agg(coalesce(amount::text, note), ' ' ORDER BY id) FROM money"),
              "-922337203685477.5808 99999999999999.9999 922337203685477.5807");
}

// Measures with the steady clock, which does not jump when the system time is set. An exception
// from the work would pass through and no time would be returned, so the callers catch the
// expected error inside the work.
double secondsFor(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DestinationLogin, ASilentServerFailsAfterTheLoginTimeout) {
    SilentListener silent;
    const std::string odbc = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(silent.port()) +
                             ";Database=v7;UID=postgres;PWD=s3cret;SSLmode=disable";
    double seconds = secondsFor([&] {
        try {
            // The second argument is the login timeout in seconds. The limit of 30 checked below
            // is far above it, so a slow machine does not fail the test, while a login that waits
            // without end or for a long default does.
            openOdbcBackend(odbc, 2, true, false);
            ADD_FAILURE() << "a server that never answers must not connect";
        } catch (const ConnectionError& error) {
            std::string text = error.what();
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
            // The message may carry neither the password nor the connection string it was part of;
            // the server entry serves as a sign that the string was copied into the text.
            EXPECT_EQ(text.find("Server=127.0.0.1"), std::string::npos) << text;
        }
    });
    EXPECT_LT(seconds, 30.0) << "the login timeout was not applied";
}

TEST(DestinationLogin, WrongPasswordIsAConnectionErrorWithoutThePassword) {
    PgTestDatabase db(false);
    // The braces keep the semicolon inside the password instead of ending the setting there. Both
    // the added password and the test database's real one are looked for in the error text, since
    // the string passed to the driver may hold either.
    std::string odbc = db.odbcConnectionString() + ";PWD={wr;ong}";
    try {
        openOdbcBackend(odbc, 5, true, false);
        FAIL() << "a wrong password must not connect";
    } catch (const ConnectionError& error) {
        std::string text = error.what();
        EXPECT_EQ(text.find("wr;ong"), std::string::npos) << text;
        EXPECT_EQ(text.find(test::pgPassword()), std::string::npos) << text;
    }
}

TEST(SqlServerSource, AnUnreachableServerFailsFastWithAConnectionError) {
    int port = 0;
    {
        SilentListener closed;
        // The port is taken from a listener that is gone when the block ends, which gives a port
        // number that was free a moment ago. A connection attempt there is refused rather than
        // left waiting.
        port = closed.port();
    }  // nothing listens there any more
    Connection source("adoSource");
    // Sets the limit through the Connection, while the next test gives it as Connect Timeout in
    // the connection string; both ways must lead to a ConnectionError within the time checked.
    source.setLoginTimeoutSeconds(5);
    source.setConnectionString(
        "Provider=SQLOLEDB.1;Password=t0psecret;Persist Security Info=True;User ID=sa;"
        "Initial Catalog=PELMOR;Data Source=127.0.0.1," +
        std::to_string(port));
    double seconds = secondsFor([&] {
        try {
            source.open();
            ADD_FAILURE() << "nothing listens on that port";
        } catch (const ConnectionError& error) {
            std::string text = error.what();
            EXPECT_EQ(text.find("t0psecret"), std::string::npos) << text;
        }
    });
    EXPECT_FALSE(source.connected());
    EXPECT_LT(seconds, 30.0);
}

TEST(SqlServerSource, ASilentServerFailsAfterTheConnectTimeout) {
    // Kept alive for the whole test, unlike the listener above, so the port stays open and no
    // answer comes. The attempt can then end only through the timeout, not through a refused
    // connection.
    SilentListener silent;
    Connection source("adoSource");
    source.setConnectionString(
        "Provider=SQLOLEDB.1;Password=t0psecret;User ID=sa;Initial Catalog=PELMOR;"
        "Connect Timeout=2;Data Source=127.0.0.1," +
        std::to_string(silent.port()));
    double seconds = secondsFor([&] { EXPECT_THROW(source.open(), ConnectionError); });
    EXPECT_FALSE(source.connected());
    EXPECT_LT(seconds, 30.0) << "the connect timeout was not applied";
}

}  // namespace
}  // namespace kaven::data
