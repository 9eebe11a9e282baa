// LanguageTexts: the table of translated texts and the lookups by entry and by table key.
#include "db/language_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "db_test_helpers.h"

namespace kaven::db {
namespace {

// Reads the global index without setting it, so it holds only while no test run earlier in the
// same process leaves another language behind. The other tests here change the index through
// LanguageScope, whose destructor puts the saved value back. Index 1 is the second text of an
// entry.
TEST(LanguageTexts, StartsInTraditionalChinese) { EXPECT_EQ(LanguageIndex, 1); }

// The tool's own texts: none missing, and every language fills in the same "{n}" places, so that
// a pattern never loses or invents a value in translation.
TEST(LanguageTexts, ToolTextsFillTheSamePlacesInEveryLanguage) {
    // Collects each run from an opening brace to its closing brace: "{0} of {1}" gives "{0}" and
    // "{1}". A place used twice is collected twice.
    auto places = [](const std::string& text) {
        std::vector<std::string> found;
        for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1))
            found.push_back(text.substr(at, text.find('}', at) - at + 1));
        // A translation may name the places in another order, so they are compared sorted. Repeats
        // stay in the list, so using a place once where English uses it twice still fails.
        std::sort(found.begin(), found.end());
        return found;
    };
    // The ids serve as positions in the table, so the expected size is the last id plus one. An id
    // added after SqlServerInstanceMissing has to take its place here.
    ASSERT_EQ(ToolTexts().size(), static_cast<std::size_t>(ToolTextId::SqlServerInstanceMissing) + 1);
    ASSERT_EQ(PhraseTexts().size(), data::allPhraseIds().size());
    // Pointers let one loop walk both tables without copying either.
    for (const auto* table : {&ToolTexts(), &PhraseTexts()}) {
        for (const LanguageEntry& entry : *table) {
            SCOPED_TRACE(entry[0]);
            for (const std::string& text : entry)
                EXPECT_FALSE(text.empty());
            // English is the reference: when both Chinese texts match it, they also match each
            // other.
            EXPECT_EQ(places(entry[1]), places(entry[0]));
            EXPECT_EQ(places(entry[2]), places(entry[0]));
        }
    }
    // The loop above read the tables directly and needed no language. toolText picks the text by
    // the current index, so it is set to 2 until the test ends.
    test::LanguageScope simplified(2);
    EXPECT_EQ(toolText(ToolTextId::SaveRejectedRecords), "保存未写入的资料...");
}

// The tool's words about values and records, in each language; what they quote stays as it is.
TEST(LanguageTexts, PhrasesAboutValuesAndRecordsInEveryLanguage) {
    using data::Phrase;
    using data::PhraseArg;
    using data::PhraseId;
    // Wraps a phrase as an argument with no text of its own, so the word is put into the language
    // of the phrase around it. PhraseArg{"ABC17"} instead carries plain text that no language
    // changes.
    auto kind = [](PhraseId id) { return PhraseArg{{}, std::make_shared<const Phrase>(Phrase{id})}; };
    // Puts a column name in front of an inner phrase: "expire" around NotValidDateTime of "never"
    // reads "field 'expire': 'never' is not a valid date and time".
    auto field = [](std::string name, Phrase inner) {
        return Phrase{PhraseId::FieldValue, {PhraseArg{std::move(name)}, {{}, std::make_shared<const Phrase>(inner)}}};
    };
    struct Case {
        Phrase phrase;
        std::array<std::string, 3> texts;  // English, Traditional Chinese, Simplified Chinese
    };
    // The first case is the deepest, three phrases inside each other: FieldValue holds
    // NotValidForColumn, which holds ColumnInteger. Its translated texts come out right only if
    // the chosen language reaches the innermost word.
    const Case cases[] = {
        {field("cardid", Phrase{PhraseId::NotValidForColumn, {PhraseArg{"ABC17"}, kind(PhraseId::ColumnInteger)}}),
         {"field 'cardid': 'ABC17' is not a valid value for an integer column",
          "欄位 'cardid'：'ABC17' 不是整數欄位的有效值", "字段 'cardid'：'ABC17' 不是整数字段的有效值"}},
        {Phrase{PhraseId::NotValidForColumn, {PhraseArg{"31/02"}, kind(PhraseId::ColumnDate)}},
         {"'31/02' is not a valid value for a date column", "'31/02' 不是日期欄位的有效值",
          "'31/02' 不是日期字段的有效值"}},
        {Phrase{PhraseId::NotValidInteger, {PhraseArg{"12a"}}},
         {"'12a' is not a valid integer", "'12a' 不是有效的整數", "'12a' 不是有效的整数"}},
        {field("expire", Phrase{PhraseId::NotValidDateTime, {PhraseArg{"never"}}}),
         {"field 'expire': 'never' is not a valid date and time", "欄位 'expire'：'never' 不是有效的日期時間",
          "字段 'expire'：'never' 不是有效的日期时间"}},
        // A server's words inside the tool's stay as the server sent them.
        {Phrase{PhraseId::FieldValue, {PhraseArg{"name"}, PhraseArg{"ERROR: value too long"}}},
         {"field 'name': ERROR: value too long", "欄位 'name'：ERROR: value too long",
          "字段 'name'：ERROR: value too long"}},
        {Phrase{PhraseId::ValueNotReadableAs, {kind(PhraseId::ColumnBinary), kind(PhraseId::ColumnInteger)}},
         {"a binary value cannot be read as an integer", "二進位值無法當作整數讀取", "二进制值无法当作整数读取"}},
        {Phrase{PhraseId::NotValidSerial, {PhraseArg{"2283143168"}}},
         {"2283143168 is not a valid date-time serial", "2283143168 不是有效的日期時間序號",
          "2283143168 不是有效的日期时间序号"}},
        {Phrase{PhraseId::InsertedRowNotBack},
         {"the inserted row did not come back", "寫入的資料列沒有傳回", "写入的数据行没有返回"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        // Checked before a scope is opened, so the English wording must not depend on the current
        // index.
        EXPECT_EQ(data::sayInEnglish(c.phrase), c.texts[0]);
        for (int language = 0; language < 3; ++language) {
            // Lives for one pass only, so the index is restored before the next language is set
            // and before the next case calls sayInEnglish.
            test::LanguageScope scope(language);
            EXPECT_EQ(phraseText(c.phrase), c.texts[static_cast<std::size_t>(language)]);
        }
    }
}

// The 35 entries are the 13 table labels followed by the 22 window texts, which the two tests
// below spell out.
TEST(LanguageTexts, HoldsThirtyFiveEntriesOfThreeTexts) {
    ASSERT_EQ(LanguageTexts().size(), 35u);
    for (const LanguageEntry& entry : LanguageTexts())
        for (const std::string& text : entry)
            EXPECT_FALSE(text.empty());
}

// Every entry after the table labels, in every language, exactly as the window shows it (leading
// ideographic spaces in the Chinese labels, ASCII blanks in the English ones, full-width colons).
TEST(LanguageTexts, EveryEntryKeepsItsExactTextsInEveryLanguage) {
    struct Case {
        TextId id;
        LanguageEntry texts;
    };
    const Case cases[] = {
        {TextId::BtnExchang, {"DB Change", "確定(轉換)", "确定(转换)"}},
        {TextId::BtnTestMSSQL, {"DB ConnectTest", "資料庫連線測試", "资料库连线测试"}},
        {TextId::BtnClose, {"Close", "離開", "离开"}},
        {TextId::PnlTableName, {"TableName", "資料表清單", "资料表清单"}},
        {TextId::RbutAccess,
         {"Microsoft Access Database Path Setup", "Microsoft Access 資料庫路徑設定",
          "Microsoft Access 资料库路径设定"}},
        {TextId::RbutMSQL02,
         {"Microsoft SQL Database Server Setup", "Microsoft SQL 資料庫伺服器設定", "Microsoft SQL 资料库伺服器设定"}},
        {TextId::LblAccessPath, {" Access file path：", "Microsoft Access 檔案路徑：", "Microsoft Access 档案路径："}},
        {TextId::LblAccessPassword, {"Database password：", "資料庫密碼：", "资料库密码："}},
        {TextId::LblSQLIP02, {"   Server Name/IP：", "\u3000\u3000伺服器：", "\u3000\u3000伺服器："}},
        {TextId::LblSQLID02, {"        User name：", "\u3000登入名稱：", "\u3000登入名称："}},
        {TextId::LblSQLPassword02, {"         Password：", "\u3000\u3000\u3000密碼：", "\u3000\u3000\u3000密码："}},
        {TextId::LblSQLDatabase02, {"          Databse：", "\u3000\u3000資料庫：", "\u3000\u3000资料库："}},
        {TextId::ChkWinSec02, {"Use Windows NT Integrated security", "使用Windows驗證：", "使用Windows验证："}},
        {TextId::ConnectOk, {"DataBase Connect OK!!", "資料庫連線正確!!", "资料库连线正确!"}},
        {TextId::SystemMessage, {"System Message", "系統訊息", "系统讯息"}},
        {TextId::ConnectError, {"DataBase Connect Error!!", "資料庫連線錯誤!!", "资料库连线错误!!"}},
        {TextId::DatabaseNotFound, {"DataBase Doesn't Exist!!", "資料庫不存在!!", "资料库不存在!!"}},
        {TextId::GridTableName, {"Table Name", "資料表名稱", "资料表名称"}},
        {TextId::GridSelect, {"Select", "選擇", "选择"}},
        {TextId::RtnHolderNo, {"By HolderNo", "員工工號依編號欄位轉換", "员工工号依编号栏位转换"}},
        {TextId::RtnJobTitle, {"By JobTitle", "員工工號依工號欄位轉換", "员工工号依工号栏位转换"}},
        {TextId::CbxDelete,
         {"Delete KAVEN DataBase's Data First", "轉換前先刪除 KAVEN DB(PostgreSQL) 內的資料",
          "转换前先删除 KAVEN DB(PostgreSQL) 内的资料"}},
    };
    for (const Case& c : cases) {
        for (int language = 0; language < 3; ++language) {
            test::LanguageScope scope(language);
            // A scoped enum cannot be streamed, so a failure prints the id as its number.
            EXPECT_EQ(languageText(c.id), c.texts[static_cast<std::size_t>(language)])
                << "entry " << static_cast<int>(c.id) << ", language " << language;
        }
    }
}

// The thirteen table keys in list order, each with its label in every language.
TEST(LanguageTexts, EveryTableKeyHasItsExactLabelInEveryLanguage) {
    struct Case {
        std::string key;
        LanguageEntry labels;
    };
    // The order matters as well as the content: a row's position is used below as the index into
    // both tableKeys() and LanguageTexts().
    const Case cases[] = {
        {"DepartmentData", {"DepartmentData", "部門", "部门"}},
        {"HolderData", {"HolderData", "員工", "员工"}},
        {"CardData", {"CardData", "卡片資料", "卡片资料"}},
        {"DeviceUnit", {"DeviceUnit", "裝置", "装置"}},
        {"CardAppSet", {"CardAppSet", "卡片應用群組", "卡片应用群组"}},
        {"Timer", {"Timer", "時段", "时段"}},
        {"TimeZone", {"TimeZone", "時區", "时区"}},
        {"HolidayDataType", {"HolidayDataType", "假日", "假日"}},
        {"KX480Door", {"KX480Door", "門區", "门区"}},
        {"KX480AppSet", {"KX480AppSet", "應用群組", "应用群组"}},
        {"KX480DiSet", {"KX480DiSet", "警報群組", "警报群组"}},
        {"KX480DoSet", {"KX480DoSet", "控制群組", "控制群组"}},
        {"KX480Flow", {"KX480Flow", "流程控制", "流程控制"}},
    };
    // Stops the test on a mismatch, because the loop indexes tableKeys() by the number of cases
    // and would run past the end of a shorter list.
    ASSERT_EQ(tableKeys().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(tableKeys()[i], c.key);
        for (int language = 0; language < 3; ++language) {
            test::LanguageScope scope(language);
            EXPECT_EQ(tableLabel(c.key), c.labels[static_cast<std::size_t>(language)]) << c.key;
            // Ties the lookup by key to the position in the table. "Timer" is the sixth key, so
            // its labels must also be at LanguageTexts()[5]; moving a key without its entry fails
            // here.
            EXPECT_EQ(LanguageTexts()[i][static_cast<std::size_t>(language)],
                      c.labels[static_cast<std::size_t>(language)]);
        }
    }
    // An unknown key comes back as its own label instead of an empty text.
    EXPECT_EQ(tableLabel("NoSuchTable"), "NoSuchTable");
}

}  // namespace
}  // namespace kaven::db
