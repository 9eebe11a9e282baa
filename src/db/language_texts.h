// LanguageTexts: every translated caption, message and label in English, Traditional Chinese and
// Simplified Chinese; LanguageIndex selects the one in use.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace kaven::db
