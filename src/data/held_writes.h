// Held-back destination writes: statements kept in order and sent later, consecutive inserts into
// the same columns of one table as one multi-row statement, and a refused batch sent again write
// by write so that each refusal reaches the owner of exactly the write the database refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "data/value.h"

namespace kaven::data {

// The table and the column names of an insert, as written.
struct InsertHead {
    std::string table;
    std::vector<std::string> columns;
};

// A destination column as an array of a joined insert (joinAsArrays): its type (quoted, without
// length or precision, so that the insert itself checks those as it checks a single row) and the
// kind of value it takes in an array.
struct ArrayColumn {
    enum class Takes { Integers, Texts };
    std::string castType;
    Takes takes = Takes::Texts;
};

// How the rows of inserts of one head go as arrays: the head's table and columns, and each
// column's array type.
struct ArrayShape {
    InsertHead head;
    std::vector<ArrayColumn> columns;
};

// One held write. An insert of one or more rows of "?" markers is kept as its head ("INSERT INTO
// t ( a, b ) VALUES ") and its rows ("( ?, ? )"), so that writes with the same head join into one
// statement; any other statement is kept whole in `head`.
struct HeldWrite {
    std::string head{};
    std::string rows{};  // empty for a statement that is kept whole
    std::vector<Value> params{};
    std::shared_ptr<WriteOwner> owner{};
    std::optional<HandedOutNumber> number{};
    bool mustTouchRow = false;  // an update that fails when it finds no row
    // What follows the rows (" RETURNING *"); only writes with the same tail are joined.
    std::string tail{};
    // For an insert of exactly one row whose stored row is read back (its tail returns it): told
    // that row as the table stored it, or nullptr when the write was refused or dropped.
    std::function<void(const std::vector<Column>& columns, const Row* row)> returned{};
    // How the writer that made the insert would join it as arrays; nothing to let the session
    // work it out from the head.
    std::shared_ptr<const ArrayShape> shape{};
};

// The head and the rows of a plain "INSERT INTO ... VALUES ( ... ), ( ... )" whose rows hold only
// "?" markers (with optional "::type" casts); nothing for any other statement.
std::optional<std::pair<std::string, std::string>> splitPlainInsert(std::string_view sql);

// The table and the column names of a plain insert head ("INSERT INTO t ( a, \"b\" ) VALUES "), as
// written (a column name may be quoted); nothing for a head of another form.
std::optional<InsertHead> parseInsertHead(std::string_view head);

// The rows of several inserts of one head as one "INSERT INTO t ( a, b ) SELECT unnest( ?::type[] ),
// unnest( ?::type[] )" with one array per column, which the server reads far faster than many
// rows of markers. A text goes to any column as its text (read by the column type's input, as a
// single row's untyped text or text cast to that type is), an integer only to an integer column.
// A marker may carry a cast to its column's array type ("?::pg_catalog.int4" for a column of
// "pg_catalog.int4[]"). Nothing when a write's rows hold anything else, or a value is of another
// kind: those are joined the plain way.
std::optional<std::pair<std::string, std::vector<Value>>> joinAsArrays(const InsertHead& head,
                                                                       const std::vector<ArrayColumn>& columns,
                                                                       const std::vector<const HeldWrite*>& writes);

class HeldWrites {
public:
    // Runs one statement and returns the number of rows it touched; a refusal is a DataError. The
    // rows the statement returns go to `returned` when it is not null. `rowsReadBack` is the number
    // of rows a joined insert must store and read back (0 for a write sent alone, and for inserts
    // that read nothing back): one that stores another number must be undone and refused.
    using Send = std::function<std::int64_t(const std::string& sql, const std::vector<Value>& params,
                                            ResultSet* returned, std::size_t rowsReadBack)>;

    // How many writes and bound values an insert joined the plain way carries at most, and how many
    // writes one joined as arrays (a value per column, whatever the number of rows).
    static constexpr std::size_t kRowsPerStatement = 1000;
    static constexpr std::size_t kParamsPerStatement = 12000;
    static constexpr std::size_t kArrayRowsPerStatement = 4000;
    // A refused joined insert of this many writes or fewer is sent again write by write.
    static constexpr std::size_t kAloneAtMost = 8;
    // How many writes are held before they are sent on their own.
    static constexpr std::size_t kHeldLimit = 8000;

    void add(HeldWrite write) { held_.push_back(std::move(write)); }
    bool empty() const { return held_.empty(); }
    std::size_t size() const { return held_.size(); }
    const std::vector<HeldWrite>& writes() const { return held_; }
    void clear() {
        held_.clear();
        refused_ = 0;
    }
    // Every held write fails with `errorText`: its owner is told once (a write without owner
    // clears `allOwned`), a read-back is told nothing came back, numbers handed out are taken
    // back, and the writes are dropped.
    void failAll(const std::string& errorText, ErrorKind kind, bool& allOwned);

    // Makes the one statement that stores several joined inserts of the same head (each write's
    // rows, in order); nothing to join them the plain way, the head followed by every write's rows.
    // Another statement must store exactly the same rows and be refused whenever one of the writes
    // alone would be (the writes are then sent alone).
    using Join = std::function<std::optional<std::pair<std::string, std::vector<Value>>>(
        const std::string& head, const std::vector<const HeldWrite*>& writes)>;

    // Sends every held write in order. A joined insert the database refuses is sent again in two
    // halves, in order, and so on, down to a few writes that go alone: every write that is not
    // refused alone is stored, as if each had been sent alone. A write that is refused alone is
    // told to its owner, and the numbers handed out after it move down by one. Writes of an owner
    // that has failed are dropped. An error that refuses no rows (an interruption, a lost or
    // broken chunk) and errors other than DataError pass through, and the rest stays unsent.
    void flush(const Send& send, const Join& join = {});

    // Sending ahead: the held writes are taken out, and their joined inserts sent (possibly on
    // another thread) while new writes are held; the writes are then given back, and those not
    // stored go first again.
    struct Ahead {
        std::vector<HeldWrite> writes;
        std::vector<bool> wanted;  // whether each owner still wanted its write when it was taken
        std::size_t sent = 0;      // writes [0, sent) are stored
        std::size_t statements = 0;
        struct Returned {
            std::size_t at, end;  // the writes of the joined insert
            ResultSet stored;     // the rows it returned
        };
        std::vector<Returned> returned;
        std::size_t refusedEnd = 0;  // writes [sent, refusedEnd) were refused as one joined insert
        std::exception_ptr error;    // an error other than a refusal: the writes from `sent` on are unsent
    };
    Ahead takeForSendingAhead();
    // Sends the joined inserts of `ahead` in order (owners are not asked: this may run on another
    // thread) and stops at the first write that needs the owner's side: a write that goes alone,
    // one whose owner did not want it, or a joined insert the database refuses (the next flush
    // starts by halving it).
    static void sendAhead(Ahead& ahead, const Send& send, const Join& join);
    // Tells the stored writes' rows to whom they belong and holds the rest again before the writes
    // held meanwhile. Returns the error that stopped the sending, if any.
    std::exception_ptr giveBack(Ahead ahead);

private:
    // The writes [at, end) that go as one statement, and that statement (with the tail) when there
    // are several.
    struct Group {
        std::size_t end = 0;
        std::string sql;
        std::vector<Value> params;
    };
    // The end of the group of writes that starts at `at` and may go as one statement of at most
    // `rows` writes and `params` bound values.
    static std::size_t groupEnd(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t rows,
                                std::size_t params);
    // The group that starts at `at`: as many writes as one insert joined by `join` takes, else as
    // many as one joined the plain way takes; never more than `most`.
    static Group nextGroup(const std::vector<HeldWrite>& writes, std::size_t at, const Join& join, std::size_t most);
    void sendAlone(std::size_t index, const Send& send);
    void takeBackNumber(std::size_t refused);

    std::vector<HeldWrite> held_;
    // The first writes held that were refused as one joined insert sent ahead.
    std::size_t refused_ = 0;
};

}  // namespace kaven::data
