// Phrase: the English patterns of the tool's own messages about values and records, and how a
// phrase is said with a language's patterns.
#include "core/phrase.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <stdexcept>

namespace kaven::data {

namespace {

// The id repeats what the row's position already says, so that englishPattern can check that the
// row it reached by position is the right one.
struct PhraseEntry {
    PhraseId id;
    std::string english;
};

const std::vector<PhraseEntry>& entries() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // Rows must stand in the order of PhraseId, because englishPattern uses the id as an index; a
    // new id needs its row at the same position.
    static const std::vector<PhraseEntry> table = {
        {PhraseId::FieldValue, "field '{0}': {1}"},
        {PhraseId::NotValidForColumn, "'{0}' is not a valid value for {1} column"},
        {PhraseId::NotValidInteger, "'{0}' is not a valid integer"},
        {PhraseId::NotValidBoolean, "'{0}' is not a valid boolean"},
        {PhraseId::NotValidFloat, "'{0}' is not a valid floating point value"},
        {PhraseId::NotValidDateTime, "'{0}' is not a valid date and time"},
        {PhraseId::InsertedRowNotBack, "the inserted row did not come back"},
        {PhraseId::RowToUpdateNotFound, "row to update was not found"},
        {PhraseId::ColumnText, "a text"},
        {PhraseId::ColumnInteger, "an integer"},
        {PhraseId::ColumnNumber, "a number"},
        {PhraseId::ColumnYesNo, "a yes/no"},
        {PhraseId::ColumnDateTime, "a date and time"},
        {PhraseId::ColumnDate, "a date"},
        {PhraseId::ColumnTime, "a time"},
        {PhraseId::ColumnBinary, "a binary"},
        {PhraseId::ValueNotReadableAs, "{0} value cannot be read as {1}"},
        {PhraseId::NotValidSerial, "{0} is not a valid date-time serial"},
    };
    return table;
}

}  // namespace

const std::vector<PhraseId>& allPhraseIds() {
    static const std::vector<PhraseId> ids = [] {
        std::vector<PhraseId> all;
        for (const PhraseEntry& entry : entries())
            all.push_back(entry.id);
        return all;
    }();
    return ids;
}

const std::string& englishPattern(PhraseId id) {
    const PhraseEntry& entry = entries().at(static_cast<std::size_t>(id));
    // A row left out or moved in the middle of the table would give the wrong message, so the
    // mismatch throws. An id beyond the last row already fails in at().
    if (entry.id != id) throw std::logic_error("the phrase table is out of order");
    return entry.english;
}

// Nested phrases are said first, with the same patterns, and go in as finished text. FieldValue
// with "Age" and a NotValidInteger phrase for "x" gives "field 'Age': 'x' is not a valid integer".
std::string say(const Phrase& phrase, const std::function<const std::string&(PhraseId)>& patternOf) {
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    for (const PhraseArg& arg : phrase.args)
        args.push_back(arg.phrase ? say(*arg.phrase, patternOf) : arg.text);
    // A pattern naming an argument the phrase lacks makes vformat throw. Braces inside an
    // argument's text are harmless, as only the pattern is parsed.
    return fmt::vformat(patternOf(phrase.id), args);
}

std::string sayInEnglish(const Phrase& phrase) { return say(phrase, englishPattern); }

}  // namespace kaven::data
