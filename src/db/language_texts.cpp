// LanguageTexts: the translated captions, messages and table labels in the three interface
// languages, built once; LanguageIndex picks the language in use.
#include "db/language_texts.h"

#include <stdexcept>

namespace kaven::db {

int LanguageIndex = 1;

namespace {

// In the Chinese columns a leading blank is the ideographic space U+3000 and a label's colon is
// the full-width colon U+FF1A, in the English column too.
std::vector<LanguageEntry> buildTexts() {
    return {
        // 1 to 13: the labels of the table keys, in the order of the table list.
        {"DepartmentData", "部門", "部门"},
        {"HolderData", "員工", "员工"},
        {"CardData", "卡片資料", "卡片资料"},
        {"DeviceUnit", "裝置", "装置"},
        {"CardAppSet", "卡片應用群組", "卡片应用群组"},
        {"Timer", "時段", "时段"},
        {"TimeZone", "時區", "时区"},
        {"HolidayDataType", "假日", "假日"},
        {"KX480Door", "門區", "门区"},
        {"KX480AppSet", "應用群組", "应用群组"},
        {"KX480DiSet", "警報群組", "警报群组"},
        {"KX480DoSet", "控制群組", "控制群组"},
        {"KX480Flow", "流程控制", "流程控制"},
        // 14 btnExchang, 15 btnTestMSSQL, 16 btnClose, 17 pnlTableName
        {"DB Change", "確定(轉換)", "确定(转换)"},
        {"DB ConnectTest", "資料庫連線測試", "资料库连线测试"},
        {"Close", "離開", "离开"},
        {"TableName", "資料表清單", "资料表清单"},
        // 18 rbutAccess01/02, 19 rbutMSQL02
        {"Microsoft Access Database Path Setup", "Microsoft Access 資料庫路徑設定", "Microsoft Access 资料库路径设定"},
        {"Microsoft SQL Database Server Setup", "Microsoft SQL 資料庫伺服器設定", "Microsoft SQL 资料库伺服器设定"},
        // 20 to 26: labels of the two settings groups
        {" Access file path：", "Microsoft Access 檔案路徑：", "Microsoft Access 档案路径："},
        {"Database password：", "資料庫密碼：", "资料库密码："},
        {"   Server Name/IP：", "　　伺服器：", "　　伺服器："},
        {"        User name：", "　登入名稱：", "　登入名称："},
        {"         Password：", "　　　密碼：", "　　　密码："},
        {"          Databse：", "　　資料庫：", "　　资料库："},
        {"Use Windows NT Integrated security", "使用Windows驗證：", "使用Windows验证："},
        // 27 to 30: the connection test's messages
        {"DataBase Connect OK!!", "資料庫連線正確!!", "资料库连线正确!"},
        {"System Message", "系統訊息", "系统讯息"},
        {"DataBase Connect Error!!", "資料庫連線錯誤!!", "资料库连线错误!!"},
        {"DataBase Doesn't Exist!!", "資料庫不存在!!", "资料库不存在!!"},
        // 31, 32: grid titles; 33, 34: employee-number options; 35: cbxDelete
        {"Table Name", "資料表名稱", "资料表名称"},
        {"Select", "選擇", "选择"},
        {"By HolderNo", "員工工號依編號欄位轉換", "员工工号依编号栏位转换"},
        {"By JobTitle", "員工工號依工號欄位轉換", "员工工号依工号栏位转换"},
        {"Delete KAVEN DataBase's Data First", "轉換前先刪除 KAVEN DB(PostgreSQL) 內的資料",
         "转换前先删除 KAVEN DB(PostgreSQL) 内的资料"},
    };
}

const std::string& entryText(std::size_t entryIndex) {
    const LanguageEntry& entry = LanguageTexts().at(entryIndex);
    int language = LanguageIndex;
    if (language < 0 || language > 2) throw std::out_of_range("LanguageIndex outside 0..2");
    return entry[static_cast<std::size_t>(language)];
}

}  // namespace

const std::vector<LanguageEntry>& LanguageTexts() {
    static const std::vector<LanguageEntry> texts = buildTexts();
    return texts;
}

const std::string& languageText(TextId id) { return entryText(static_cast<std::size_t>(id) - 1); }

const std::vector<std::string>& tableKeys() {
    static const std::vector<std::string> keys = {
        "DepartmentData",  "HolderData", "CardData",    "DeviceUnit", "CardAppSet", "Timer",    "TimeZone",
        "HolidayDataType", "KX480Door",  "KX480AppSet", "KX480DiSet", "KX480DoSet", "KX480Flow"};
    return keys;
}

const std::vector<LanguageEntry>& ToolTexts() {
    static const std::vector<LanguageEntry> texts = {
        {"Finished, but not everything was written:", "已完成，但有資料未寫入：", "已完成，但有资料未写入："},
        {"{0}: {1} failed{2}, first error: {3}", "{0}：{1} 筆失敗{2}，第一個錯誤：{3}",
         "{0}：{1} 笔失败{2}，第一个错误：{3}"},
        {" (and {0} part(s) of records)", "（另有 {0} 筆資料的部分項目失敗）", "（另有 {0} 笔资料的部分项目失败）"},
        {"{0}: stopped early: {1}", "{0}：提前中止：{1}", "{0}：提前中止：{1}"},
        {"FinishUsers: {0}", "員工收尾處理：{0}", "员工收尾处理：{0}"},
        {"Run: {0}", "轉換：{0}", "转换：{0}"},
        {"unknown error", "不明錯誤", "未知错误"},
        {"The run was cancelled. {0} record(s) had been written before that.", "轉換已取消。取消前已寫入 {0} 筆資料。",
         "转换已取消。取消前已写入 {0} 笔资料。"},
        {"Not everything was written before that:", "取消前有資料未寫入：", "取消前有资料未写入："},
        {"Save rejected records...", "儲存未寫入的資料...", "保存未写入的资料..."},
        {"Save rejected records", "儲存未寫入的資料", "保存未写入的资料"},
        {"Choose the Access file of {0}", "選擇 {0} 的 Access 檔案", "选择 {0} 的 Access 档案"},
        {"{0}: {1}", "{0}：{1}", "{0}：{1}"},
        {"Selected", "已選擇", "已选择"},
        {"Not selected", "未選擇", "未选择"},
        {"The window cannot be closed while a conversion run goes on. To stop the run, press Cancel in the "
         "progress window.",
         "轉換進行中，無法關閉視窗。如要停止轉換，請按進度視窗中的「取消」。",
         "转换进行中，无法关闭窗口。如要停止转换，请按进度窗口中的“取消”。"},
        {"The window cannot be closed while the connection test goes on; it can be closed once the test has "
         "ended.",
         "資料庫連線測試進行中，無法關閉視窗；測試結束後即可關閉。",
         "资料库连线测试进行中，无法关闭窗口；测试结束后即可关闭。"},
        {"Another conversion run is writing to this KAVEN database. Wait until it has ended, then start again.",
         "另一個轉換作業正在寫入此 KAVEN 資料庫，請等它結束後再開始。",
         "另一个转换作业正在写入此 KAVEN 数据库，请等它结束后再开始。"},
        {"It is held by the database session of process {0} (application \"{1}\", user {2}, client {3}, since {4}).",
         "佔用它的是程序 {0} 的資料庫連線（應用程式「{1}」，使用者 {2}，用戶端 {3}，自 {4} 起）。",
         "占用它的是进程 {0} 的数据库连接（应用程序“{1}”，用户 {2}，客户端 {3}，自 {4} 起）。"},
        {"The source has the tables of {0}, not of {1}: choose {0} as the source (in the window the button "
         "\"{2}\", on the command line {3}).",
         "來源資料庫的資料表屬於 {0}，而不是 {1}：請選擇 {0} 作為來源（視窗中的「{2}」選項，命令列的 {3}）。",
         "来源数据库的数据表属于 {0}，而不是 {1}：请选择 {0} 作为来源（窗口中的「{2}」选项，命令行的 {3}）。"},
        {"Nothing was converted: the run would not find everything it needs. Put the following right, then start "
         "again.",
         "未進行轉換：轉換所需的項目有缺少，請修正以下各項後再開始。",
         "未进行转换：转换所需的项目有缺少，请修正以下各项后再开始。"},
        {"KAVEN database:", "KAVEN 資料庫：", "KAVEN 数据库："},
        {"{0} source:", "{0} 來源資料庫：", "{0} 来源数据库："},
        {"Files:", "檔案：", "文件："},
        {"{0}: table {1}: {2}", "{0}：資料表 {1}：{2}", "{0}：数据表 {1}：{2}"},
        {"{0}: table {1}: column {2}: {3}", "{0}：資料表 {1}：欄位 {2}：{3}", "{0}：数据表 {1}：字段 {2}：{3}"},
        {"{0} {1}: cannot be written: {2}", "{0} {1}：無法寫入：{2}", "{0} {1}：无法写入：{2}"},
        {"missing", "不存在", "不存在"},
        {"no {0} right", "沒有 {0} 權限", "没有 {0} 权限"},
        {"no USAGE right on its sequence {0}", "沒有其序列 {0} 的 USAGE 權限", "没有其序列 {0} 的 USAGE 权限"},
        {"cannot be read: {0}", "無法讀取：{0}", "无法读取：{0}"},
        {"report file", "報告檔", "报告文件"},
        {"rejected records file", "未寫入資料檔", "未写入数据文件"},
        {"ODBC data source file", "ODBC 資料來源檔", "ODBC 数据源文件"},
    };
    return texts;
}

const std::string& toolText(ToolTextId id) {
    const LanguageEntry& entry = ToolTexts().at(static_cast<std::size_t>(id));
    if (LanguageIndex < 0 || LanguageIndex > 2) throw std::out_of_range("LanguageIndex outside 0..2");
    return entry[static_cast<std::size_t>(LanguageIndex)];
}

std::string tableLabel(std::string_view tableKey) {
    const auto& keys = tableKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == tableKey) return entryText(i);
    }
    return std::string(tableKey);
}

}  // namespace kaven::db
