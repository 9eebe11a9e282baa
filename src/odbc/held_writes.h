// Held-back destination writes: rows for a table and whole statements kept in order and sent
// later, consecutive inserts of one form as one statement, and a refused batch sent again write by
// write so that each refusal reaches the owner of exactly the write the database refused. Only this
// writer knows how PostgreSQL takes rows as arrays.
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

#include "core/backend.h"
#include "core/errors.h"
#include "core/value.h"

namespace kaven::data {

// How the destination's writer stores rows in one table: the table and its columns (quoted, as
// the writer names them in the statements it makes), the type each row marker is cast to (none at
// all: each value is bound as it is; else each value is bound as its text in PostgreSQL's input
// format, see pgInputText), what the insert returns (" RETURNING ..." or ""), and the array type of
// each column when every column can take its rows as one array (empty otherwise).
struct InsertForm {
    struct ArrayColumn {
        enum class Takes { Integers, Texts };
        std::string castType;  // quoted, without length or precision
        Takes takes = Takes::Texts;
    };
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> casts;
    std::string returning;
    std::vector<ArrayColumn> arrays;
    // Inserts of the same form join into one statement.
    bool sameAs(const InsertForm& other) const {
        return this == &other || (table == other.table && columns == other.columns && casts == other.casts &&
                                  returning == other.returning);
    }
};

// One held write: rows of an insert in the table of its form (a value per column, row after
// row), or a statement kept whole and sent as it stands (an update).
struct HeldWrite {
    std::shared_ptr<const InsertForm> form{};
    std::vector<Value> values{};  // an insert's rows
    std::string statement{};      // a statement kept whole, with "?" markers
    std::vector<Value> params{};  // its values
    std::shared_ptr<WriteOwner> owner{};
    // An insert of one row whose column `number->column` takes the next number of a series: the
    // writer fills it in as it sends the row, so only stored rows use up numbers.
    std::optional<HandedOutNumber> number{};
    // For an insert of exactly one row whose stored row is read back (its form returns it): told
    // that row as the table stored it, or nullptr when the write was refused or dropped.
    std::function<void(const std::vector<Column>& columns, const Row* row)> returned{};

    bool isInsert() const { return form != nullptr; }
    std::size_t rowCount() const { return form && !form->columns.empty() ? values.size() / form->columns.size() : 0; }
};

// The statement that stores the rows of `writes` (inserts of one form, in order) and its bound
// values: one array per column ("INSERT INTO t ( a, b ) SELECT unnest( ?::type[] ), unnest( ... )"),
// which the server reads far faster than many rows of markers, else rows of markers. A handed-out
// number of the k-th numbered write is `*next + k`. Arrays only when the form has them and each
// value fits its column: NULL, a text (read by the column type's input, as a single row's untyped
// text is), an integer in an integer column, and for a form with casts any value the writer turns
// into its input text. Nothing when asked for arrays that do not fit.
std::optional<std::pair<std::string, std::vector<Value>>> joinedInsert(const std::vector<const HeldWrite*>& writes,
                                                                       bool asArrays);

// A value as the text PostgreSQL's input of its column reads (a date as "2026-12-15", bytes as
// "\x..."); NULL stays NULL.
Value pgInputText(const Value& value);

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
    std::size_t writesHeld() const { return held_.size(); }
    const std::vector<HeldWrite>& writes() const { return held_; }
    void clear() {
        held_.clear();
        refused_ = 0;
    }
    // Every held write fails with `errorText`: its owner is told once (a write without owner
    // clears `allOwned`), a read-back is told nothing came back, and the writes are dropped.
    void failAll(const std::string& errorText, ErrorKind kind, bool& allOwned);

    // Sends every held write in order. A joined insert the database refuses is sent again in two
    // halves, in order, and so on, down to a few writes that go alone: every write that is not
    // refused alone is stored, as if each had been sent alone. A write that is refused alone is
    // told to its owner (and takes no number). Writes of an owner that has failed are dropped. A
    // statement that is interrupted (a cancel, a lock or statement timeout) was undone alone: the
    // writes it carried fail with that error, each owner once, none is sent again, and the writes
    // after it are sent. An error that refuses no rows (a lost or broken chunk) and errors other
    // than DataError pass through, and the rest stays unsent.
    void flush(const Send& send);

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
        // Writes [sent, interruptedEnd) were interrupted as one joined insert, with this error.
        std::size_t interruptedEnd = 0;
        std::optional<DataError> interruption;
        std::exception_ptr error;  // an error other than a refusal: the writes from `sent` on are unsent
    };
    Ahead takeForSendingAhead();
    // Sends the joined inserts of `ahead` in order (owners are not asked: this may run on another
    // thread) and stops at the first write that needs the owner's side: a write that goes alone,
    // one whose owner did not want it, or a joined insert the database refuses (the next flush
    // starts by halving it).
    static void sendAhead(Ahead& ahead, const Send& send);
    // Tells the stored writes' rows to whom they belong, fails the writes of an interrupted joined
    // insert and holds the rest again before the writes held meanwhile. Returns the error that
    // stopped the sending, if any.
    std::exception_ptr giveBack(Ahead ahead);

private:
    // The writes [at, end) that go as one statement, and that statement when there are several.
    struct Group {
        std::size_t end = 0;
        std::string sql;
        std::vector<Value> params;
    };
    // The end of the group of writes that starts at `at` and may go as one statement of at most
    // `rows` writes and `params` bound values.
    static std::size_t groupEnd(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t rows,
                                std::size_t params);
    // The group that starts at `at`: as many writes as one insert joined as arrays takes, else as
    // many as one joined the plain way takes; never more than `most`.
    static Group nextGroup(const std::vector<HeldWrite>& writes, std::size_t at, std::size_t most);
    void sendAlone(std::size_t index, const Send& send);
    // The writes [at, end) of an interrupted statement fail with its error, each owner told once.
    // False when one of them has no owner to tell.
    static bool failInterrupted(std::vector<HeldWrite>& writes, std::size_t at, std::size_t end,
                                const DataError& error);

    std::vector<HeldWrite> held_;
    // The first writes held that were refused as one joined insert sent ahead.
    std::size_t refused_ = 0;
};

}  // namespace kaven::data
