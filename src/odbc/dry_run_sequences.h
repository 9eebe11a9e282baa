// The sequences of a dry run: PostgreSQL hands out sequence values outside every transaction, so
// the rollback that ends a dry run leaves each sequence it used advanced. Their state is read when
// the dry-run session opens and put back once its writes are rolled back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "odbc/odbc.h"

namespace kaven::data {

class DryRunSequences {
public:
    // Reads last_value and is_called of every sequence of the session's database that its login
    // may advance (nextval needs USAGE or UPDATE). The session must not be inside a chunk of
    // writes: what it reads here joins no transaction of the run. Never throws: a read that fails
    // is reported by putBack.
    explicit DryRunSequences(odbc::Session& session);

    // Puts each sequence that moved back where it stood, on a session whose writes are rolled back
    // and that runs in autocommit. A sequence is put back only while the session can tell that
    // nobody else took a value from it meanwhile: it still stands at the last value this session
    // took (its cache aside), no committed row of a column that takes its values holds a value
    // past the one it is put back to, and no other session holds a write lock on such a table (a
    // row not committed yet may hold one). Returns one line for each sequence that stays advanced (or may,
    // when it cannot be read) and why; empty when everything is back.
    std::vector<std::string> putBack(odbc::Session& session) const;

    // The same lines when the session is gone: every sequence that could have moved, with the
    // state it had.
    std::vector<std::string> leftBehindWithoutSession() const;

private:
    // What the login may read of a sequence.
    enum class Reading {
        None = 0,       // nothing: it may only take values from it (UPDATE)
        LastValue = 1,  // the last value handed out (USAGE): enough to see that it moved
        Whole = 2,      // last_value and is_called (SELECT, and USAGE on its schema)
    };
    // A table column that takes its values from a sequence.
    struct User {
        std::int64_t tableOid = 0;
        std::string table;   // quoted, schema-qualified
        std::string column;  // quoted
    };
    struct Sequence {
        std::int64_t oid = 0;
        std::string name;  // quoted, schema-qualified
        std::int64_t increment = 1;
        std::int64_t cache = 1;
        Reading reading = Reading::None;
        std::vector<User> users;
        std::int64_t lastValue = 0;
        bool called = false;
    };

    struct State {
        std::int64_t lastValue = 0;
        bool called = false;
    };
    static std::map<std::size_t, State> readStates(odbc::Session& session, const std::vector<Sequence>& sequences);

    // The guarded setval of one sequence: one row when it was put back, none when it was left.
    static std::string putBackStatement(const Sequence& sequence);

    std::vector<Sequence> sequences_;
    std::string readError_;
};

}  // namespace kaven::data
