// LanguageTexts: the translated captions, messages and table labels in the three interface
// languages, built once; LanguageIndex picks the language in use.
#include "db/language_texts.h"

#include <stdexcept>
#include <utility>

namespace kaven::db {

// Hands out the interface's texts in the language that LanguageIndex selects at the moment of the
// call. Three tables share one row shape, with a column per language, and a row is found by its
// position: captions by TextId less one, tool texts by ToolTextId, phrases by PhraseId. Each table
// is a function-local static, built on first use and unchanged afterwards, so references into it
// stay valid while the program runs. LanguageIndex must be 0, 1 or 2 before a text is asked for,
// and a text already fetched keeps its old language after a change.
int LanguageIndex = 1;

namespace {

// In the Chinese columns a leading blank is the ideographic space U+3000 and a label's colon is
// the full-width colon U+FF1A, in the English column too.
std::vector<LanguageEntry> buildTexts() {
    // A row's place is its identity: its number in the group comments, less one, is its index.
    // Rows 1 to 13 are reached through tableLabel and rows 14 to 35 through languageText. A row
    // added or moved in the middle shifts the texts after it, so TextId, or tableKeys for the
    // first thirteen, must change in the same way.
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

// The shared lookup behind languageText and tableLabel; entryIndex counts from 0. The row is
// fetched first, so an index beyond the 35 rows throws from at() before the language is looked at.
const std::string& entryText(std::size_t entryIndex) {
    const LanguageEntry& entry = LanguageTexts().at(entryIndex);
    int language = LanguageIndex;
    // The check has to come before the cast: -1 turned into std::size_t would be a huge index, and
    // operator[] on the array checks nothing.
    if (language < 0 || language > 2) throw std::out_of_range("LanguageIndex outside 0..2");
    return entry[static_cast<std::size_t>(language)];
}

}  // namespace

const std::vector<LanguageEntry>& LanguageTexts() {
    // The first call runs buildTexts, and C++ makes threads that arrive meanwhile wait for it.
    // Building on first use also lets code that runs before main ask for a text.
    static const std::vector<LanguageEntry> texts = buildTexts();
    return texts;
}

// TextId counts from 1 and the vector from 0. BtnExchang is 14 and reads index 13, the row "DB
// Change"; CbxDelete is 35 and reads the last row, 34. A value of 0 would wrap to the largest
// std::size_t, for which at() throws.
const std::string& languageText(TextId id) { return entryText(static_cast<std::size_t>(id) - 1); }

const std::vector<std::string>& tableKeys() {
    // The order must match the first thirteen rows of buildTexts, because tableLabel uses a key's
    // position here as the row index there. A key inserted in one list alone would give later
    // tables a neighbour's label.
    static const std::vector<std::string> keys = {
        "DepartmentData",  "HolderData", "CardData",    "DeviceUnit", "CardAppSet", "Timer",    "TimeZone",
        "HolidayDataType", "KX480Door",  "KX480AppSet", "KX480DiSet", "KX480DoSet", "KX480Flow"};
    return keys;
}

// ToolTextId counts from 0, so its value is the index as it stands: DestinationBusy is 17 and
// reads the eighteenth row. A new id needs its row at the same place in this list.
const std::vector<LanguageEntry>& ToolTexts() {
    // The number in the braces ties a value to its place, so a translation may put {1} ahead of
    // {0}, but a number must mean the same in all three columns. PartsFailed filled with 2 gives "
    // (and 2 part(s) of records)", which goes into {2} of FailedRecordsLine. It brings its own
    // leading blank, so an empty {2} leaves no gap: "CardData: 3 failed, first error: ...".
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
        {"the server has no database named \"{0}\"", "伺服器上沒有名為「{0}」的資料庫",
         "服务器上没有名为“{0}”的数据库"},
        {"Integrated security on this system logs in with a Kerberos ticket for the SQL Server: get one "
         "with kinit (for example kinit user@EXAMPLE.COM) before connecting, or give a SQL Server login "
         "name and password instead.",
         "在此系統上，Windows 整合驗證是以 SQL Server 的 Kerberos 票證登入：連線前請先用 kinit 取得票證"
         "（例如 kinit user@EXAMPLE.COM），或改填 SQL Server 的登入名稱與密碼。",
         "在此系统上，Windows 集成验证是以 SQL Server 的 Kerberos 票据登录：连接前请先用 kinit 取得票据"
         "（例如 kinit user@EXAMPLE.COM），或改填 SQL Server 的登录名称与密码。"},
        {"The SQL Server host \"{0}\" was not found: this computer cannot resolve that name. Check the "
         "server name, or give the server's IP address.",
         "找不到 SQL Server 主機「{0}」：這台電腦無法解析此名稱。請檢查伺服器名稱，或改填伺服器的 IP 位址。",
         "找不到 SQL Server 主机“{0}”：这台电脑无法解析此名称。请检查服务器名称，或改填服务器的 IP 地址。"},
        {"No SQL Server answered on {0}, TCP port {1}: check that SQL Server runs on that host, that it "
         "accepts TCP/IP connections on that port (SQL Server Configuration Manager), and that no firewall "
         "blocks the port.",
         "{0} 的 TCP 連接埠 {1} 沒有 SQL Server 回應：請確認 SQL Server 正在該主機上執行、在此連接埠接受 "
         "TCP/IP 連線（SQL Server 組態管理員），且沒有防火牆封鎖此連接埠。",
         "{0} 的 TCP 端口 {1} 没有 SQL Server 响应：请确认 SQL Server 正在该主机上运行、在此端口接受 "
         "TCP/IP 连接（SQL Server 配置管理器），且没有防火墙阻止此端口。"},
        {"The SQL Server instance \"{1}\" on {0} could not be reached: the port of a named instance is asked "
         "of the SQL Server Browser service on UDP port 1434 of that server, which must run and be reachable "
         "through the firewall. Giving the instance's own TCP port instead ({0},port) avoids that lookup.",
         "無法連上 {0} 上的 SQL Server 執行個體「{1}」：具名執行個體的連接埠要向該伺服器 UDP 連接埠 1434 上的 "
         "SQL Server Browser 服務查詢，該服務必須執行中，且能穿過防火牆連到。改填執行個體自己的 TCP 連接埠"
         "（{0},連接埠）即可不經此查詢。",
         "无法连上 {0} 上的 SQL Server 实例“{1}”：命名实例的端口要向该服务器 UDP 端口 1434 上的 "
         "SQL Server Browser 服务查询，该服务必须正在运行，且能穿过防火墙访问。改填实例自己的 TCP 端口"
         "（{0},端口）即可不经此查询。"},
        {"The SQL Server {0} refused the login \"{1}\": check the login name and password, and that the server "
         "accepts SQL Server logins.",
         "SQL Server {0} 拒絕了登入名稱「{1}」：請檢查登入名稱與密碼，以及伺服器是否接受 SQL Server 驗證。",
         "SQL Server {0} 拒绝了登录名称“{1}”：请检查登录名称与密码，以及服务器是否接受 SQL Server 验证。"},
        {"The SQL Server {0} answered, but the login could not be completed.",
         "SQL Server {0} 有回應，但無法完成登入。", "SQL Server {0} 有响应，但无法完成登录。"},
        {"No SQL Server is given: write the server's name or address, with its port after a comma (host,port) "
         "or its instance after a backslash (host\\instance).",
         "未指定 SQL Server：請填入伺服器名稱或位址，連接埠寫在逗號後（host,port），執行個體寫在反斜線後"
         "（host\\instance）。",
         "未指定 SQL Server：请填入服务器名称或地址，端口写在逗号后（host,port），实例写在反斜杠后"
         "（host\\instance）。"},
        {"\"{0}\" names no SQL Server host: the server's name or address comes first (host,port or "
         "host\\instance).",
         "「{0}」沒有 SQL Server 主機名稱：伺服器名稱或位址要寫在最前面（host,port 或 host\\instance）。",
         "“{0}”没有 SQL Server 主机名称：服务器名称或地址要写在最前面（host,port 或 host\\instance）。"},
        {"\"{0}\" is not a port number: a SQL Server port is a number from 1 to 65535, written after a comma "
         "(host,port).",
         "「{0}」不是連接埠號碼：SQL Server 的連接埠是 1 到 65535 的數字，寫在逗號後（host,port）。",
         "“{0}”不是端口号：SQL Server 的端口是 1 到 65535 的数字，写在逗号后（host,port）。"},
        {"A SQL Server port is written after a comma, not a colon: {0},{1}",
         "SQL Server 的連接埠要寫在逗號後，而不是冒號後：{0},{1}",
         "SQL Server 的端口要写在逗号后，而不是冒号后：{0},{1}"},
        {"The instance name after \"{0}\\\" is missing (host\\instance).",
         "「{0}\\」後面缺少執行個體名稱（host\\instance）。", "“{0}\\”后面缺少实例名称（host\\instance）。"},
    };
    return texts;
}

// Works like entryText on the tool's table, without the shift by one. An id outside the table
// throws before the language is tested.
const std::string& toolText(ToolTextId id) {
    const LanguageEntry& entry = ToolTexts().at(static_cast<std::size_t>(id));
    if (LanguageIndex < 0 || LanguageIndex > 2) throw std::out_of_range("LanguageIndex outside 0..2");
    return entry[static_cast<std::size_t>(LanguageIndex)];
}

// The English column is taken from data::englishPattern, so that wording is kept in one place.
// phraseText finds a row by the numeric value of its PhraseId, which relies on data::allPhraseIds
// listing the ids in the order of their values from 0.
const std::vector<LanguageEntry>& PhraseTexts() {
    using data::PhraseId;
    // The lambda is called on the spot, so the table is checked and joined once. If it throws, the
    // static counts as not built and the next call tries again.
    static const std::vector<LanguageEntry> texts = [] {
        const std::vector<std::pair<std::string, std::string>> chinese = {
            {"欄位 '{0}'：{1}", "字段 '{0}'：{1}"},                        // FieldValue
            {"'{0}' 不是{1}欄位的有效值", "'{0}' 不是{1}字段的有效值"},    // NotValidForColumn
            {"'{0}' 不是有效的整數", "'{0}' 不是有效的整数"},              // NotValidInteger
            {"'{0}' 不是有效的是/否值", "'{0}' 不是有效的是/否值"},        // NotValidBoolean
            {"'{0}' 不是有效的數值", "'{0}' 不是有效的数值"},              // NotValidFloat
            {"'{0}' 不是有效的日期時間", "'{0}' 不是有效的日期时间"},      // NotValidDateTime
            {"寫入的資料列沒有傳回", "写入的数据行没有返回"},              // InsertedRowNotBack
            {"找不到要更新的資料列", "找不到要更新的数据行"},              // RowToUpdateNotFound
            {"文字", "文本"},                                              // ColumnText
            {"整數", "整数"},                                              // ColumnInteger
            {"數值", "数值"},                                              // ColumnNumber
            {"是/否", "是/否"},                                            // ColumnYesNo
            {"日期時間", "日期时间"},                                      // ColumnDateTime
            {"日期", "日期"},                                              // ColumnDate
            {"時間", "时间"},                                              // ColumnTime
            {"二進位", "二进制"},                                          // ColumnBinary
            {"{0}值無法當作{1}讀取", "{0}值无法当作{1}读取"},              // ValueNotReadableAs
            {"{0} 不是有效的日期時間序號", "{0} 不是有效的日期时间序号"},  // NotValidSerial
        };
        const std::vector<PhraseId>& ids = data::allPhraseIds();
        // The loop below reads chinese at each index of ids and would run past the end of a
        // shorter list. Only the counts are compared: 19 ids against these 18 pairs would throw,
        // while two swapped pairs would pass, so the order has to be kept by hand.
        if (chinese.size() != ids.size()) throw std::logic_error("every phrase needs its Chinese texts");
        std::vector<LanguageEntry> all;
        // Puts the columns in the order LanguageIndex expects: English 0, Traditional 1,
        // Simplified 2.
        for (std::size_t i = 0; i < ids.size(); ++i)
            all.push_back({data::englishPattern(ids[i]), chinese[i].first, chinese[i].second});
        return all;
    }();
    return texts;
}

// data::say gets the phrase and a function from PhraseId to pattern, so the choice of language
// stays here. A LanguageIndex out of range throws before say is called.
std::string phraseText(const data::Phrase& phrase) {
    if (LanguageIndex < 0 || LanguageIndex > 2) throw std::out_of_range("LanguageIndex outside 0..2");
    const auto language = static_cast<std::size_t>(LanguageIndex);
    // The language is captured by value, so the patterns looked up for one phrase share one
    // language. Without the written return type the lambda would return a copy of the string
    // instead of a reference into the static table.
    return data::say(phrase, [language](data::PhraseId id) -> const std::string& {
        return PhraseTexts().at(static_cast<std::size_t>(id))[language];
    });
}

// Reads column 0 directly, so it works even while LanguageIndex is out of range.
const std::string& englishToolText(ToolTextId id) { return ToolTexts().at(static_cast<std::size_t>(id))[0]; }

// Goes to entryText because TextId has no names for rows 1 to 13. With LanguageIndex 1, "CardData"
// is found at position 2 and gives "卡片資料". The comparison is exact, including case. The result is
// a copy, since an unknown key has no stored string to refer to.
std::string tableLabel(std::string_view tableKey) {
    const auto& keys = tableKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == tableKey) return entryText(i);
    }
    return std::string(tableKey);
}

}  // namespace kaven::db
