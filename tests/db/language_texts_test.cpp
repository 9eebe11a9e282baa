// LanguageTexts: the table of translated texts and the lookups by entry and by table key.
#include "db/language_texts.h"

#include <gtest/gtest.h>

#include "db_test_helpers.h"

namespace kaven::db {
namespace {

TEST(LanguageTexts, StartsInTraditionalChinese) { EXPECT_EQ(LanguageIndex, 1); }

TEST(LanguageTexts, HoldsThirtyFiveEntriesOfThreeTexts) {
    ASSERT_EQ(LanguageTexts().size(), 35u);
    for (const LanguageEntry& entry : LanguageTexts())
        for (const std::string& text : entry)
            EXPECT_FALSE(text.empty());
}

TEST(LanguageTexts, EntriesKeepTheirExactCharacters) {
    struct Case {
        TextId id;
        LanguageEntry texts;
    };
    const Case cases[] = {
        {TextId::BtnExchang, {"DB Change", "確定(轉換)", "确定(转换)"}},
        {TextId::LblAccessPath, {" Access file path：", "Microsoft Access 檔案路徑：", "Microsoft Access 档案路径："}},
        // leading ideographic spaces in the Chinese labels, ASCII blanks in the English ones
        {TextId::LblSQLIP02, {"   Server Name/IP：", "\u3000\u3000伺服器：", "\u3000\u3000伺服器："}},
        {TextId::LblSQLPassword02, {"         Password：", "\u3000\u3000\u3000密碼：", "\u3000\u3000\u3000密码："}},
        {TextId::LblSQLDatabase02, {"          Databse：", "\u3000\u3000資料庫：", "\u3000\u3000资料库："}},
        {TextId::ConnectOk, {"DataBase Connect OK!!", "資料庫連線正確!!", "资料库连线正确!"}},
        {TextId::SystemMessage, {"System Message", "系統訊息", "系统讯息"}},
        {TextId::ConnectError, {"DataBase Connect Error!!", "資料庫連線錯誤!!", "资料库连线错误!!"}},
        {TextId::DatabaseNotFound, {"DataBase Doesn't Exist!!", "資料庫不存在!!", "资料库不存在!!"}},
        {TextId::CbxDelete,
         {"Delete KAVEN DataBase's Data First", "轉換前先刪除 KAVEN DB(PostgreSQL) 內的資料",
          "转换前先删除 KAVEN DB(PostgreSQL) 内的资料"}},
    };
    for (const Case& c : cases) {
        for (int language = 0; language < 3; ++language) {
            test::LanguageScope scope(language);
            EXPECT_EQ(languageText(c.id), c.texts[static_cast<std::size_t>(language)])
                << "entry " << static_cast<int>(c.id) << ", language " << language;
        }
    }
}

TEST(LanguageTexts, TableLabelsFollowTheKeyAndTheLanguage) {
    ASSERT_EQ(tableKeys().size(), 13u);
    EXPECT_EQ(tableKeys().front(), "DepartmentData");
    EXPECT_EQ(tableKeys().back(), "KX480Flow");
    struct Case {
        std::string key;
        LanguageEntry labels;
    };
    const Case cases[] = {
        {"DepartmentData", {"DepartmentData", "部門", "部门"}},
        {"CardAppSet", {"CardAppSet", "卡片應用群組", "卡片应用群组"}},
        {"HolidayDataType", {"HolidayDataType", "假日", "假日"}},
        {"KX480DiSet", {"KX480DiSet", "警報群組", "警报群组"}},
        {"KX480Flow", {"KX480Flow", "流程控制", "流程控制"}},
    };
    for (const Case& c : cases) {
        for (int language = 0; language < 3; ++language) {
            test::LanguageScope scope(language);
            EXPECT_EQ(tableLabel(c.key), c.labels[static_cast<std::size_t>(language)]) << c.key;
        }
    }
    // Every key has its own label, entries 1 to 13 in list order.
    test::LanguageScope traditional(1);
    for (std::size_t i = 0; i < tableKeys().size(); ++i)
        EXPECT_EQ(tableLabel(tableKeys()[i]), LanguageTexts()[i][1]);
    EXPECT_EQ(tableLabel("NoSuchTable"), "NoSuchTable");
}

}  // namespace
}  // namespace kaven::db
