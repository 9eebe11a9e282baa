// Phrase: a message of the tool's own about a value or a record, kept as an id with its arguments
// so that the layers above can say it in the interface language. An error carries its phrase beside
// its English text (`say` with the English patterns), which the JSON report and the rejects file
// keep; the texts of a database server are not phrases and stay as the server sends them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kaven::data {

enum class PhraseId {
    FieldValue,           // {0} field name, {1} what is wrong with its value
    NotValidForColumn,    // {0} value, {1} the column's kind (one of the Column… phrases)
    NotValidInteger,      // {0} value
    NotValidBoolean,      // {0} value
    NotValidFloat,        // {0} value
    NotValidDateTime,     // {0} value
    InsertedRowNotBack,   // a row the destination dropped on its way in
    RowToUpdateNotFound,  // a row that vanished before its update
    ColumnText,           // the kinds of column, as the object of NotValidForColumn
    ColumnInteger,
    ColumnNumber,
    ColumnYesNo,
    ColumnDateTime,
    ColumnDate,
    ColumnTime,
    ColumnBinary,
    ValueNotReadableAs,  // {0} the value's kind, {1} what it was to be read as (both Column… phrases)
    NotValidSerial,      // {0} the number that is no date-time serial
};

struct Phrase;

// One argument: a text as it stands (a value, a name, a server's words) or a phrase said in turn.
struct PhraseArg {
    std::string text{};
    std::shared_ptr<const Phrase> phrase{};
};

struct Phrase {
    PhraseId id{};
    std::vector<PhraseArg> args{};
};

// Every id, in the order of PhraseId.
const std::vector<PhraseId>& allPhraseIds();

// The English pattern of an id: "{0}", "{1}", ... stand for its arguments by position.
const std::string& englishPattern(PhraseId id);

// The phrase with the patterns `patternOf` gives (a phrase argument said with the same patterns).
std::string say(const Phrase& phrase, const std::function<const std::string&(PhraseId)>& patternOf);

// The phrase in English.
std::string sayInEnglish(const Phrase& phrase);

}  // namespace kaven::data
