// LanguageTexts: every translated caption, message and label in English, Traditional Chinese and
// Simplified Chinese; LanguageIndex selects the one in use.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/phrase.h"

namespace kaven::db {

// 0 English, 1 Traditional Chinese (the start language), 2 Simplified Chinese.
extern int LanguageIndex;

// Entries after the thirteen table labels, in the order of the text table.
enum class TextId {
    BtnExchang = 14,
    BtnTestMSSQL,
    BtnClose,
    PnlTableName,
    RbutAccess,
    RbutMSQL02,
    LblAccessPath,
    LblAccessPassword,
    LblSQLIP02,
    LblSQLID02,
    LblSQLPassword02,
    LblSQLDatabase02,
    ChkWinSec02,
    ConnectOk,         // 27
    SystemMessage,     // 28
    ConnectError,      // 29
    DatabaseNotFound,  // 30
    GridTableName,     // 31
    GridSelect,        // 32
    RtnHolderNo,       // 33
    RtnJobTitle,       // 34
    CbxDelete,         // 35
};

using LanguageEntry = std::array<std::string, 3>;

// The whole table, entries 1 to 35 at indexes 0 to 34.
const std::vector<LanguageEntry>& LanguageTexts();

// The text of an entry in the current language (LanguageIndex).
const std::string& languageText(TextId id);

// The thirteen table keys in the order of the table list.
const std::vector<std::string>& tableKeys();

// The label of a table key in the current language; the key itself when it is unknown.
std::string tableLabel(std::string_view tableKey);

// Texts the tool shows beyond the table above, in the same three languages: the end message of a
// run that did not write everything or was cancelled, the offer to save the rejected records, the
// message of a destination that another run writes to, the names and states that assistive
// technology reads out for controls without a caption of their own, and why the window does not close.
// Entries with "{0}", "{1}", ... are patterns filled in by position.
enum class ToolTextId {
    NotEverythingWritten,  // first line of the end message when something failed
    FailedRecordsLine,     // {0} table label, {1} failed records, {2} PartsFailed or empty, {3} first error
    PartsFailed,           // {0} failed parts of records
    StoppedEarlyLine,      // {0} table label, {1} error
    FinishUsersLine,       // {0} error of the closing user pass
    RunErrorLine,          // {0} error of the run itself
    UnknownError,
    RunCancelled,                // {0} records written before the cancel
    NotEverythingWrittenBefore,  // follows RunCancelled when records failed before the cancel
    SaveRejectedRecords,         // button of the end message
    SaveRejectedRecordsTitle,    // title of its file dialog
    ChooseAccessFile,            // name of a "..." button; {0} the settings group
    AccessModeOfGroup,           // name of a group's Access radio button; {0} the group, {1} the caption
    MarkSelected,                // what assistive technology reads for a row's mark: selected
    MarkNotSelected,             // ... not selected
    CloseRefusedDuringRun,       // the window is closed while a conversion run goes on
    CloseRefusedDuringTest,      // the window is closed while a connection test goes on
    DestinationBusy,             // another run holds the destination's run lock
    DestinationBusyHeldBy,       // {0} process id, {1} application, {2} user, {3} client address, {4} since
    SourceOfOtherProduct,  // {0} the product the source looks like, {1} the chosen one, {2} its button, {3} its option
    PreflightFailed,       // first line of the preflight's message
    PreflightDestination,  // heading of the destination's findings
    PreflightSource,       // heading of the source's findings; {0} the chosen product
    PreflightFiles,        // heading of the files' findings
    PreflightTableLine,    // {0} table keys, {1} table, {2} what is wrong
    PreflightColumnLine,   // {0} table keys, {1} table, {2} column, {3} what is wrong
    PreflightFileLine,     // {0} what the file is for, {1} its path, {2} why it cannot be written
    PreflightMissing,      // a table or column that is not there
    PreflightNoRight,      // {0} SELECT, INSERT, UPDATE or DELETE
    PreflightNoSequenceRight,  // {0} the sequence that gives the column its numbers
    PreflightUnreadable,       // {0} the source's error
    PreflightReportFile,       // what the file is for: the run report
    PreflightRejectsFile,      // the rejected records
    PreflightDataSourceFile,   // the ODBC data source file
    // Details of the connection test, and the SQL Server name as it is checked before it is used.
    DatabaseNamedNotFound,          // {0} the database name
    IntegratedSecurityNeedsTicket,  // integrated security without a Kerberos ticket
    SqlServerHostNotFound,          // {0} host
    SqlServerNoAnswer,              // {0} host, {1} port
    SqlServerInstanceNotFound,      // {0} host, {1} instance
    SqlServerLoginRefused,          // {0} server as written, {1} login name
    SqlServerLoginFailed,           // {0} server as written
    SqlServerNameEmpty,
    SqlServerHostMissing,      // {0} the server as written
    SqlServerPortNotANumber,   // {0} the text after the comma
    SqlServerPortAfterColon,   // {0} host, {1} port
    SqlServerInstanceMissing,  // {0} host
};

// Every entry of the tool's own texts, in the order of ToolTextId.
const std::vector<LanguageEntry>& ToolTexts();

// A tool text in the current language (LanguageIndex).
const std::string& toolText(ToolTextId id);
// A tool text in English, whatever the current language (the command line's help).
const std::string& englishToolText(ToolTextId id);

// The tool's own phrases about values and records (data::PhraseId, in its order): the English
// pattern is the phrase's own, the Chinese ones are here.
const std::vector<LanguageEntry>& PhraseTexts();

// A phrase in the current language (LanguageIndex); the texts it quotes (values, names, a
// server's words) stay as they are.
std::string phraseText(const data::Phrase& phrase);

}  // namespace kaven::db
