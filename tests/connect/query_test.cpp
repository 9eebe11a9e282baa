// Query: ":name" parameters, binding in order, open/exec/close on an attached session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connect/connection.h"
#include "connect/query.h"
#include "core/errors.h"

namespace kaven::data {
namespace {

// A session that records the statements it is given and answers with one fixed row.
struct Recorded {
    std::string sql;
    std::vector<Value> params;
};

// Both methods log the statement before answering, so a test can compare the exact text and bound
// values that reached the session. The log is a reference to a vector owned by the test, because
// attach takes the backend by unique_ptr. That vector must outlive the connection, so the tests
// declare it first.
class RecordingBackend : public Backend {
public:
    explicit RecordingBackend(std::vector<Recorded>& log) : log_(log) {}
    ResultSet select(const std::string& sql, const std::vector<Value>& params) override {
        log_.push_back({sql, params});
        ResultSet result;
        result.columns = {{"id", FieldType::Integer}};
        // The row is the same whatever SQL arrives; the lifecycle test reads the 7 back as field
        // id.
        result.rows = {{Value::integer(7)}};
        return result;
    }
    std::int64_t execute(const std::string& sql, const std::vector<Value>& params) override {
        log_.push_back({sql, params});
        // A fixed count that rowsAffected must hand back after execSql.
        return 3;
    }

private:
    std::vector<Recorded>& log_;
};

TEST(QueryParameters, NamedParametersBecomePlaceholdersOutsideLiterals) {
    struct Case {
        std::string sql;
        std::string sent;
        std::vector<std::string> names;
    };
    // The names are distinct and in order of first appearance, while the sent text has one ? per
    // occurrence: ":a, :b, :a" gives three placeholders but only the names a and b. A colon stays
    // as it is before a digit or a space, when doubled (x::text), and inside quotes or comments.
    // The apostrophe in "user's" must not open a literal, nor the -- in '--:in' a comment.
    const std::vector<Case> cases = {
        {" update users set salt = :salt where salt = '40981736' ",
         " update users set salt = ? where salt = '40981736' ",
         {"salt"}},
        {" UPDATE users SET onboard_date = :date1 WHERE onboard_date IS NULL ",
         " UPDATE users SET onboard_date = ? WHERE onboard_date IS NULL ",
         {"date1"}},
        {"SELECT ':notparam', \"col:x\" FROM t WHERE a = :a",
         "SELECT ':notparam', \"col:x\" FROM t WHERE a = ?",
         {"a"}},
        {"SELECT 'it''s :x' WHERE b = :b", "SELECT 'it''s :x' WHERE b = ?", {"b"}},
        {"SELECT x::text FROM t WHERE y = :y_2", "SELECT x::text FROM t WHERE y = ?", {"y_2"}},
        {"SELECT :a, :b, :a", "SELECT ?, ?, ?", {"a", "b"}},
        {"SELECT 1 WHERE a = :1 OR b = : c", "SELECT 1 WHERE a = :1 OR b = : c", {}},
        {"SELECT a -- the user's :note\nFROM t WHERE a = :a",
         "SELECT a -- the user's :note\nFROM t WHERE a = ?",
         {"a"}},
        {"SELECT /* don't :skip\n it */ :b -- :tail", "SELECT /* don't :skip\n it */ ? -- :tail", {"b"}},
        {"SELECT a - -1, '--:in' FROM t WHERE x = :x /* open",
         "SELECT a - -1, '--:in' FROM t WHERE x = ? /* open",
         {"x"}},
    };
    for (const auto& c : cases) {
        std::vector<Recorded> log;
        Connection connection;
        connection.attach(std::make_unique<RecordingBackend>(log));
        Query query("adqTest");
        query.setConnection(connection);
        query.setSql(c.sql);
        EXPECT_EQ(query.paramNames(), c.names) << c.sql;
        query.execSql();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].sql, c.sent) << c.sql;
    }
}

TEST(QueryParameters, ValuesAreBoundInOrderOfAppearanceAndRepeatedNamesTwice) {
    std::vector<Recorded> log;
    Connection connection;
    connection.attach(std::make_unique<RecordingBackend>(log));
    Query query("adqInsert");
    query.setConnection(connection);
    query.setSql("INSERT INTO t (a, b, c) VALUES (:a, :b, :a)");
    // Values are set in another order than the SQL uses them, so binding has to follow the text:
    // a, b, a gives 1, 二, 1. The name A reaches :a, so the lookup ignores case.
    query.setParam("b", Value::text("二"));
    query.setParam("A", Value::integer(1));
    query.execSql();
    EXPECT_EQ(query.rowsAffected(), 3);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].params, (std::vector<Value>{Value::integer(1), Value::text("二"), Value::integer(1)}));
}

TEST(QueryParameters, UnknownParameterIsADataError) {
    Query query;
    // No connection is bound here: setSql alone must supply the names that setParam checks.
    query.setSql("SELECT * FROM t WHERE a = :a");
    EXPECT_THROW(query.setParam("b", Value::text("x")), DataError);
}

TEST(QueryLifecycle, OpenHoldsRowsCloseDiscardsThemAndSetSqlCloses) {
    std::vector<Recorded> log;
    Connection connection;
    connection.attach(std::make_unique<RecordingBackend>(log));
    Query query("adqMain");
    query.close();  // closing a closed query does nothing
    query.setSql("SELECT id FROM t");
    EXPECT_THROW(query.open(), DataError);  // no connection bound yet
    query.setConnection(connection);
    query.open();
    EXPECT_TRUE(query.active());
    EXPECT_EQ(query.recordCount(), 1u);
    EXPECT_EQ(query.fieldByName("ID").asInteger(), 7);
    query.open();  // reopening runs the statement again
    // The open that threw earlier never reached the backend, so the two entries are the first
    // successful open and the reopening.
    EXPECT_EQ(log.size(), 2u);
    query.setSql("SELECT 2");
    EXPECT_FALSE(query.active());
    query.open();
    query.close();
    EXPECT_FALSE(query.active());
    query.close();
}

TEST(QueryLifecycle, AClosedConnectionIsADataError) {
    // No backend is attached, which is what makes this connection closed; both open and execSql
    // must refuse it.
    Connection connection("adoDestination1");
    Query query;
    query.setConnection(connection);
    query.setSql("SELECT 1");
    EXPECT_THROW(query.open(), DataError);
    EXPECT_THROW(query.execSql(), DataError);
}

}  // namespace
}  // namespace kaven::data
