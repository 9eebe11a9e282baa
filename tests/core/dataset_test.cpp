// Dataset: navigation, field access, typed locate with its index kept current, and the
// append / edit / post / cancel cycle against a recording writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/errors.h"

namespace kaven::data {
namespace {

// Remembers what a dataset asked to store; can be told to refuse the next posts.
class RecordingWriter : public RowWriter {
public:
    // One updateRow call, held as copies, since the rows are passed by reference and the tests
    // look at them after post() has returned.
    struct Update {
        Row before;
        Row after;
        std::vector<bool> changed;
    };

    // The row is noted as it was sent, before the default is filled in; the returned row is what
    // the dataset keeps as its new record. A refused call throws before anything is noted, so the
    // lists hold only successful writes.
    Row insertRow(const std::vector<Column>&, const Row& row, const std::vector<bool>& assigned) override {
        if (refuse) throw DataError("duplicate key value violates unique constraint");
        inserted.push_back(row);
        insertAssigned.push_back(assigned);
        Row stored = row;
        // Flag 0 belongs to "id" in the card table. Left unassigned, it gets 1000, then 1001; an
        // assigned id is kept as sent.
        if (!assigned.empty() && !assigned[0]) stored[0] = Value::integer(nextSerial++);  // the table's default
        return stored;
    }

    void updateRow(const std::vector<Column>&, const Row& before, const Row& after,
                   const std::vector<bool>& changed) override {
        if (refuse) throw DataError("the row was changed by someone else");
        updates.push_back({before, after, changed});
    }

    bool refuse = false;
    // Starts far above the ids in cardRows(), so a number made here cannot be taken for a loaded
    // one.
    std::int64_t nextSerial = 1000;
    std::vector<Row> inserted;
    std::vector<std::vector<bool>> insertAssigned;
    std::vector<Update> updates;
};

DateTime day(int y, int m, int d, int h = 0, int n = 0) { return DateTime::fromParts(y, m, d, h, n); }

// A card-like table with one column of every key type.
const std::vector<Column> kCardColumns = {
    {"id", FieldType::Integer},     {"code", FieldType::Text},       {"amount", FieldType::Float},
    {"active", FieldType::Boolean}, {"valid_from", FieldType::Date}, {"stamp", FieldType::DateTime},
};

// The rows are built to clash: 0 and 1 share id 12, 0 and 2 share the code "abc", 1 differs from
// it only in letter case, and 3 has a NULL id beside an empty text. The tests count rows from 0 in
// this order. Each call builds a fresh copy, which also serves as the untouched original to
// compare with.
std::vector<Row> cardRows() {
    return {
        {Value::integer(12), Value::text("abc"), Value::real(12.0), Value::boolean(true), Value::date(day(2012, 7, 18)),
         Value::dateTime(day(2012, 7, 18, 10, 30))},
        {Value::integer(12), Value::text("ABC"), Value::real(2.5), Value::boolean(false), Value::date(day(2012, 7, 19)),
         Value{}},
        {Value::integer(7), Value::text("abc"), Value{}, Value{}, Value{}, Value::dateTime(day(2012, 7, 18, 10, 30))},
        {Value{}, Value::text(""), Value::real(0.5), Value::boolean(true), Value::date(day(2012, 7, 20)), Value{}},
    };
}

// Gives each test its own data. The writer is shared with the dataset, so a test can read its
// lists and switch refuse while the dataset is using it.
struct Cards {
    std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
    Dataset data;
    Cards() { data.load(kCardColumns, cardRows(), writer); }
};

TEST(DatasetNavigationTest, WalksRecordsAndSetsTheEndFlagPastTheLast) {
    Cards cards;
    Dataset& d = cards.data;
    EXPECT_TRUE(d.isOpen());
    EXPECT_EQ(d.state(), Dataset::State::Browse);
    EXPECT_EQ(d.recordCount(), 4u);
    EXPECT_FALSE(d.isEmpty());
    std::vector<std::string> codes;
    // The end flag is set by the next() that goes past the last record, not on arriving there;
    // otherwise the last code, the empty text, would be missed.
    for (d.first(); !d.eof(); d.next())
        codes.push_back(d.fieldByName("code").asString());
    EXPECT_EQ(codes, (std::vector<std::string>{"abc", "ABC", "abc", ""}));
    EXPECT_TRUE(d.eof());
    EXPECT_THROW(d.fieldByName("code").asString(), DataError);  // nothing to read at the end
    d.first();
    EXPECT_FALSE(d.eof());
    EXPECT_EQ(d.fieldByName("id").asInteger(), 12);
}

// Three states are covered: never loaded, open without rows, and unloaded. An open empty dataset
// answers locate() with false, while a closed one throws.
TEST(DatasetNavigationTest, EmptyAndClosedDatasetsAreAtTheirEndAtOnce) {
    Dataset d;
    EXPECT_FALSE(d.isOpen());
    EXPECT_TRUE(d.eof());
    d.load(kCardColumns, {});
    EXPECT_TRUE(d.isOpen());
    EXPECT_TRUE(d.isEmpty());
    EXPECT_EQ(d.recordCount(), 0u);
    EXPECT_TRUE(d.eof());
    EXPECT_THROW(d.fieldByName("id").asInteger(), DataError);
    EXPECT_FALSE(d.locate("id", {"12"}));
    d.unload();
    EXPECT_FALSE(d.isOpen());
    EXPECT_THROW(d.fieldByName("id").value(), DataError);
}

TEST(DatasetFieldTest, NamesCompareWithoutLetterCaseAndUnknownNamesFail) {
    Cards cards;
    EXPECT_EQ(cards.data.fieldByName("VALID_FROM").name(), "valid_from");
    EXPECT_EQ(cards.data.fieldByName("Code").type(), FieldType::Text);
    EXPECT_EQ(cards.data.findField("STAMP"), 5u);
    EXPECT_EQ(cards.data.findField("stamps"), std::nullopt);
    // EXPECT_THROW checks the type only, so the exception is caught by hand to compare its
    // message, which repeats the name as the caller wrote it.
    try {
        cards.data.fieldByName("CardNo");
        FAIL() << "an unknown field name must fail";
    } catch (const DataError& error) {
        EXPECT_STREQ(error.what(), "field 'CardNo' not found");
    }
}

TEST(DatasetLocateTest, ConvertsSearchTextsToTheKeyColumnTypes) {
    struct Case {
        const char* fields;
        std::vector<std::string> values;
        int expectedRow;  // -1: not found
    };
    // Each text is turned into the type of its key column before comparing, so "0.50" finds 0.5. A
    // text that cannot be converted finds nothing and does not throw. Booleans are stricter than
    // in truthValue(): "yes" is no match here, not false. A date alone in a DateTime column means
    // midnight and so misses 10:30. With several fields the values go by position, and one record
    // must match them all.
    const std::vector<Case> cases = {
        {"id", {"12"}, 0},  // two rows hold 12: the first in dataset order wins
        {"id", {"00012"}, 0},
        {"id", {" 12 "}, 0},
        {"id", {"\t+12\n"}, 0},  // a sign, and any blank or control character around it
        {"id", {"1 2"}, -1},
        {"id", {"7"}, 2},
        {"id", {"1.5"}, -1},
        {"id", {"abc"}, -1},
        {"id", {""}, -1},  // a NULL cell never matches
        {"id", {"8"}, -1},
        {"code", {"abc"}, 0},
        {"code", {"ABC"}, 1},  // no case folding
        {"code", {"Abc"}, -1},
        {"code", {"abc "}, -1},  // no trimming
        {"code", {""}, 3},       // the empty text is a value in a text column
        {"amount", {"12"}, 0},   // 12 finds the float 12.0
        {"amount", {"12.0"}, 0},
        {"amount", {"2.5"}, 1},
        {"amount", {"0.50"}, 3},
        {"amount", {"twelve"}, -1},
        {"active", {"True"}, 0},
        {"active", {"false"}, 1},
        {"active", {"0"}, 1},
        {"active", {"-1"}, 0},
        {"active", {"yes"}, -1},
        {"valid_from", {"2012-07-19"}, 1},
        {"valid_from", {"2012-7-18"}, 0},
        {"valid_from", {"2012-02-30"}, -1},
        {"stamp", {"2012-07-18 10:30"}, 0},
        {"stamp", {"2012-07-18 10:30:00"}, 0},
        {"stamp", {"2012-07-18"}, -1},
        {"ID;Code", {"12", "ABC"}, 1},
        {"id;code", {"7", "abc"}, 2},
        {"code;id", {"abc", "7"}, 2},
        {"id;code", {"7", "ABC"}, -1},
        {"id;amount", {"12", "2.5"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " = " + c.values[0]);
        // A new dataset for each case keeps the position and index left by one search from
        // affecting the next.
        Cards cards;
        cards.data.next();
        cards.data.next();
        cards.data.next();  // start from the last record so that a miss visibly leaves it
        const bool found = cards.data.locate(c.fields, c.values);
        EXPECT_EQ(found, c.expectedRow >= 0);
        EXPECT_EQ(cards.data.recNo(), c.expectedRow >= 0 ? static_cast<std::size_t>(c.expectedRow) : 3u);
        EXPECT_FALSE(cards.data.eof());
    }
}

TEST(DatasetLocateTest, FindsARecordAfterTheEndFlagWasSet) {
    Cards cards;
    while (!cards.data.eof())
        cards.data.next();
    // Row 1 lies behind the end position, so the search has to cover the whole dataset and not
    // just what follows. A hit must also clear the end flag, or the field could not be read.
    ASSERT_TRUE(cards.data.locate("code", {"ABC"}));
    EXPECT_FALSE(cards.data.eof());
    EXPECT_EQ(cards.data.fieldByName("amount").asString(), "2.5");
}

// A request that cannot be carried out throws; false is kept for a well-formed search without a
// match.
TEST(DatasetLocateTest, UnknownKeyFieldsAndMissingValuesFail) {
    Cards cards;
    EXPECT_THROW(cards.data.locate("CardNo", {"12"}), DataError);
    EXPECT_THROW(cards.data.locate("id;CardNo", {"12", "1"}), DataError);
    EXPECT_THROW(cards.data.locate("id;code", {"12"}), DataError);
    Dataset closed;
    EXPECT_THROW(closed.locate("id", {"12"}), DataError);
}

TEST(DatasetLocateTest, IndexFollowsAppendedRows) {
    Cards cards;
    Dataset& d = cards.data;
    ASSERT_FALSE(d.locate("id", {"99"}));  // builds the index before the append
    // A second search, with a two-column key, so that the rows appended later have to be found
    // under both keys.
    ASSERT_TRUE(d.locate("id;code", {"12", "ABC"}));

    d.append();
    d.fieldByName("id").setAsString("99");
    d.fieldByName("code").setAsString("new");
    d.post();
    d.append();
    d.fieldByName("id").setAsInteger(12);  // a second duplicate of 12, at the end
    d.fieldByName("code").setAsString("ABC");
    d.post();

    ASSERT_TRUE(d.locate("id", {"0099"}));
    EXPECT_EQ(d.recNo(), 4u);
    EXPECT_EQ(d.fieldByName("code").asString(), "new");
    ASSERT_TRUE(d.locate("id", {"12"}));
    EXPECT_EQ(d.recNo(), 0u);  // the earlier record still wins
    // Rows 1 and 5 now both hold 12 and "ABC"; the lower row number wins.
    ASSERT_TRUE(d.locate("id;code", {"12", "ABC"}));
    EXPECT_EQ(d.recNo(), 1u);
}

TEST(DatasetLocateTest, IndexFollowsAnEditThatChangesTheKey) {
    Cards cards;
    Dataset& d = cards.data;
    ASSERT_TRUE(d.locate("id", {"7"}));
    // Row 2 goes from 7 to 99, so the old key has to be taken out of the index as well as the new
    // one put in.
    d.edit();
    d.fieldByName("id").setAsString("99");
    d.post();
    EXPECT_FALSE(d.locate("id", {"7"}));
    ASSERT_TRUE(d.locate("id", {"99"}));
    EXPECT_EQ(d.recNo(), 2u);

    // Moving the first 12 away and back keeps dataset order within the key, not the order of edits.
    ASSERT_TRUE(d.locate("id", {"12"}));
    d.edit();
    d.fieldByName("id").setAsString("5");
    d.post();
    ASSERT_TRUE(d.locate("id", {"12"}));
    EXPECT_EQ(d.recNo(), 1u);
    ASSERT_TRUE(d.locate("id", {"5"}));
    // Row 0 returns to key 12, which row 1 already holds. It must go in ahead of row 1; adding it
    // at the end would make locate() answer 1.
    d.edit();
    d.fieldByName("id").setAsString("12");
    d.post();
    ASSERT_TRUE(d.locate("id", {"12"}));
    EXPECT_EQ(d.recNo(), 0u);

    // A key cleared to NULL leaves the index.
    d.edit();
    d.fieldByName("id").clear();
    d.post();
    ASSERT_TRUE(d.locate("id", {"12"}));
    EXPECT_EQ(d.recNo(), 1u);
}

TEST(DatasetLocateTest, LocateDiscardsAPendingChange) {
    Cards cards;
    Dataset& d = cards.data;
    d.edit();
    d.fieldByName("code").setAsString("changed");
    ASSERT_TRUE(d.locate("id", {"7"}));
    EXPECT_EQ(d.state(), Dataset::State::Browse);
    EXPECT_TRUE(cards.writer->updates.empty());
    // Still found at row 0, so the pending text reached neither the record nor the index.
    ASSERT_TRUE(d.locate("code", {"abc"}));
    EXPECT_EQ(d.recNo(), 0u);
}

TEST(DatasetWriteTest, AppendStartsAnEmptyRecordAndPostStoresTheAssignedFields) {
    Cards cards;
    Dataset& d = cards.data;
    d.append();
    EXPECT_EQ(d.state(), Dataset::State::Insert);
    for (const auto& column : kCardColumns)
        EXPECT_TRUE(d.fieldByName(column.name).isNull()) << column.name;
    // "id" is left out on purpose: its flag stays false, which makes the writer supply 1000.
    d.fieldByName("code").setAsString("X1");
    d.fieldByName("amount").setAsString("1.25");
    d.fieldByName("active").setAsString("true");
    d.fieldByName("valid_from").setAsString("2013-01-02");
    d.fieldByName("stamp").setAsString("");             // empty text in a date column is NULL
    EXPECT_EQ(d.fieldByName("code").asString(), "X1");  // the pending record is what fields read
    d.post();

    ASSERT_EQ(cards.writer->inserted.size(), 1u);
    // The last flag is true although stamp ends up NULL: storing NULL by choice is not the same as
    // leaving the field out, which lets the table's default apply.
    EXPECT_EQ(cards.writer->insertAssigned[0], (std::vector<bool>{false, true, true, true, true, true}));
    const Row& sent = cards.writer->inserted[0];
    EXPECT_EQ(sent[2], Value::decimal("1.25"));
    EXPECT_EQ(sent[3], Value::boolean(true));
    EXPECT_EQ(sent[4], Value::date(day(2013, 1, 2)));
    EXPECT_TRUE(sent[5].isNull());

    EXPECT_EQ(d.state(), Dataset::State::Browse);
    EXPECT_EQ(d.recordCount(), 5u);
    EXPECT_EQ(d.recNo(), 4u);                          // the stored row becomes the current record
    EXPECT_EQ(d.fieldByName("id").asInteger(), 1000);  // as the database stored it
    EXPECT_EQ(d.fieldByName("code").asString(), "X1");
}

TEST(DatasetWriteTest, EditPostsBeforeAfterAndChangedFieldsAndKeepsTheTypedCopy) {
    Cards cards;
    Dataset& d = cards.data;
    ASSERT_TRUE(d.locate("id", {"7"}));
    d.edit();
    EXPECT_EQ(d.fieldByName("code").asString(), "abc");  // edit starts from the current record
    d.fieldByName("id").setAsString("00012");
    d.fieldByName("valid_from").setAsString("2014-05-06");
    EXPECT_EQ(d.fieldByName("id").value(), Value::text("00012"));  // converted only at post
    d.post();

    ASSERT_EQ(cards.writer->updates.size(), 1u);
    const auto& update = cards.writer->updates[0];
    EXPECT_EQ(update.before, cardRows()[2]);
    // The flags go by column position: 0 is "id" and 4 is "valid_from", the two fields that were
    // set.
    EXPECT_EQ(update.changed, (std::vector<bool>{true, false, false, false, true, false}));
    EXPECT_EQ(update.after[0], Value::integer(12));
    EXPECT_EQ(update.after[4], Value::date(day(2014, 5, 6)));
    EXPECT_EQ(update.after[1], Value::text("abc"));

    EXPECT_EQ(d.state(), Dataset::State::Browse);
    EXPECT_EQ(d.recNo(), 2u);
    EXPECT_EQ(d.fieldByName("id").value(), Value::integer(12));
    // The dataset keeps the converted row it sent, so the record now holds the integer 12 and not
    // the text "00012".
    EXPECT_EQ(d.row(2), update.after);
}

TEST(DatasetWriteTest, EditWithoutChangesDoesNotCallTheWriter) {
    Cards cards;
    // No field is set between the calls, so there is nothing to store; post() still has to end the
    // edit.
    cards.data.edit();
    cards.data.post();
    EXPECT_TRUE(cards.writer->updates.empty());
    EXPECT_EQ(cards.data.state(), Dataset::State::Browse);
}

TEST(DatasetWriteTest, EditThenCancelRestoresTheRecord) {
    Cards cards;
    Dataset& d = cards.data;
    d.edit();
    d.fieldByName("code").setAsString("changed");
    d.fieldByName("id").clear();
    d.cancel();
    EXPECT_EQ(d.state(), Dataset::State::Browse);
    EXPECT_EQ(d.fieldByName("code").asString(), "abc");
    EXPECT_EQ(d.fieldByName("id").asInteger(), 12);
    EXPECT_EQ(d.row(0), cardRows()[0]);
    EXPECT_TRUE(cards.writer->updates.empty());
}

TEST(DatasetWriteTest, AFailedPostLeavesNothingPendingAndTheNextAppendWorks) {
    struct Case {
        const char* name;
        bool editing;
        bool writerRefuses;
        const char* idText;
    };
    // Two kinds of failure are crossed with insert and update: the writer throws, or "5x" cannot
    // become an integer. In the second kind the writer is willing, so its empty lists further down
    // show that the conversion comes before the call to the writer.
    const std::vector<Case> cases = {
        {"insert refused by the database", false, true, "50"},
        {"update refused by the database", true, true, "50"},
        {"insert with a value the column cannot take", false, false, "5x"},
        {"update with a value the column cannot take", true, false, "5x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cards cards;
        Dataset& d = cards.data;
        // Starting on row 2 shows that a failed append returns to the former record and not to the
        // first or the last.
        ASSERT_TRUE(d.locate("id", {"7"}));
        cards.writer->refuse = c.writerRefuses;
        if (c.editing)
            d.edit();
        else
            d.append();
        d.fieldByName("id").setAsString(c.idText);
        EXPECT_THROW(d.post(), DataError);
        EXPECT_EQ(d.state(), Dataset::State::Browse);
        EXPECT_EQ(d.recordCount(), 4u);
        EXPECT_EQ(d.recNo(), 2u);
        EXPECT_EQ(d.row(2), cardRows()[2]);
        EXPECT_EQ(d.fieldByName("id").asInteger(), 7);
        // The index must still agree with the records: 7 is there, and the refused 50 has not been
        // entered.
        EXPECT_TRUE(d.locate("id", {"7"}));
        EXPECT_FALSE(d.locate("id", {"50"}));
        EXPECT_TRUE(cards.writer->updates.empty());
        EXPECT_TRUE(cards.writer->inserted.empty());

        cards.writer->refuse = false;
        d.append();
        EXPECT_TRUE(d.fieldByName("id").isNull());  // nothing left over from the failed record
        d.fieldByName("id").setAsInteger(51);
        d.post();
        EXPECT_EQ(d.recordCount(), 5u);
        EXPECT_TRUE(d.locate("id", {"51"}));
    }
}

TEST(DatasetWriteTest, PostWithoutAWriterFails) {
    Dataset d;
    d.load(kCardColumns, cardRows());
    // Without a writer, append() and setting fields still work; the refusal comes at post().
    d.append();
    d.fieldByName("id").setAsInteger(1);
    try {
        d.post();
        FAIL() << "a dataset without a writer must not post";
    } catch (const DataError& error) {
        EXPECT_STREQ(error.what(), "dataset is read-only");
    }
    // As with a refusing writer, the record that could not be stored is dropped and the former row
    // count stands.
    EXPECT_EQ(d.state(), Dataset::State::Browse);
    EXPECT_EQ(d.recordCount(), 4u);
}

TEST(DatasetWriteTest, WritingNeedsAnAppendOrEdit) {
    Cards cards;
    // In Browse a field can be read but not written: setting a text, setting a number and clearing
    // each throw until append() or edit() has been called.
    EXPECT_THROW(cards.data.fieldByName("code").setAsString("x"), DataError);
    EXPECT_THROW(cards.data.fieldByName("id").setAsInteger(1), DataError);
    EXPECT_THROW(cards.data.fieldByName("id").clear(), DataError);
    while (!cards.data.eof())
        cards.data.next();
    EXPECT_THROW(cards.data.edit(), DataError);  // no current record at the end
    Dataset closed;
    EXPECT_THROW(closed.append(), DataError);
}

TEST(DatasetWriteTest, NavigationDiscardsAPendingAppend) {
    Cards cards;
    cards.data.append();
    cards.data.fieldByName("id").setAsInteger(77);
    // Moving away gives up the new record: first() drops it without calling the writer. To keep
    // it, post() must come first.
    cards.data.first();
    EXPECT_EQ(cards.data.state(), Dataset::State::Browse);
    EXPECT_EQ(cards.data.recordCount(), 4u);
    EXPECT_TRUE(cards.writer->inserted.empty());
}

TEST(DatasetWriteTest, LoadRejectsRowsOfTheWrongWidth) {
    Dataset d;
    // One value against six columns. The width is checked at load, so that later access by column
    // position can count on a cell for each column.
    EXPECT_THROW(d.load(kCardColumns, {{Value::integer(1)}}), DataError);
}

}  // namespace
}  // namespace kaven::data
