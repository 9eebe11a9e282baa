// ODBC data source registration through unixODBC's installer API (user data sources only).
#include "db/odbc_registration.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <pwd.h>
#include <sql.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace kaven::db {

namespace fs = std::filesystem;

namespace {

// Switches the installer API to the user's data sources and back to what it was.
class UserDsnMode {
public:
    // If the current mode cannot be read, both kinds of data source are assumed, so the destructor
    // still has a valid mode to set.
    UserDsnMode() {
        if (!SQLGetConfigMode(&previous_)) previous_ = ODBC_BOTH_DSN;
        SQLSetConfigMode(ODBC_USER_DSN);
    }
    // Runs on early returns and exceptions too, so the mode, which belongs to the process and not
    // to this object, does not stay changed.
    ~UserDsnMode() { SQLSetConfigMode(previous_); }
    UserDsnMode(const UserDsnMode&) = delete;
    UserDsnMode& operator=(const UserDsnMode&) = delete;

private:
    UWORD previous_ = ODBC_BOTH_DSN;
};

// Directories where the driver manager keeps relative driver libraries: the "odbc" folder beside
// the driver manager's own library (Debian: /usr/lib/<multiarch>/odbc), that folder itself, and
// the usual library folders.
std::vector<fs::path> driverDirectories() {
    std::vector<fs::path> dirs;
    Dl_info info{};
    // dladdr names the loaded library that holds this function. From
    // /usr/lib/x86_64-linux-gnu/libodbcinst.so.2 come /usr/lib/x86_64-linux-gnu/odbc and then its
    // parent. A path without a folder part adds nothing.
    if (dladdr(reinterpret_cast<void*>(&SQLGetInstalledDrivers), &info) != 0 && info.dli_fname) {
        fs::path libraryDir = fs::path(info.dli_fname).parent_path();
        if (!libraryDir.empty()) {
            dirs.push_back(libraryDir / "odbc");
            dirs.push_back(libraryDir);
        }
    }
    // Fixed folders come last, so a driver beside the loaded library wins. Folders that do not
    // exist only cost a failed look.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                            "/usr/lib64", "/usr/lib", "/usr/local/lib"})
        dirs.emplace_back(dir);
    return dirs;
}

bool regularFile(const fs::path& path) {
    // With the error_code overload, a missing or unreadable path gives false instead of an
    // exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::string> installedDriverLibrary(std::string_view driverName) {
    std::string name(driverName);
    std::array<char, 1024> library{};
    // The driver's name is the section in odbcinst.ini. The empty default makes an unknown driver
    // or a missing "Driver" key end in nullopt below.
    int length = SQLGetPrivateProfileString(name.c_str(), "Driver", "", library.data(),
                                            static_cast<int>(library.size()), "odbcinst.ini");
    if (length <= 0 || library[0] == '\0') return std::nullopt;
    fs::path path(library.data());
    // An absolute path is taken as it is or not at all; the folder search is only for relative
    // names.
    if (path.is_absolute()) {
        if (regularFile(path)) return path.string();
        return std::nullopt;
    }
    for (const fs::path& dir : driverDirectories()) {
        fs::path candidate = dir / path;
        if (regularFile(candidate)) return fs::absolute(candidate).lexically_normal().string();
    }
    return std::nullopt;
}

std::string userDataSourceFile() {
    // An ODBCINI that is set but empty counts as not set.
    if (const char* file = std::getenv("ODBCINI"); file && *file) return file;
    std::string home;
    // The folder is copied at once because getpwuid returns storage that a later call may
    // overwrite. $HOME is asked only when the account gives no folder.
    if (const passwd* account = getpwuid(getuid()); account && account->pw_dir) home = account->pw_dir;
    if (home.empty())
        if (const char* variable = std::getenv("HOME")) home = variable;
    return home + "/.odbc.ini";
}

bool userNameWritable(std::string_view userName) {
    // The limit counts bytes, not letters: 255 pass and 256 are refused. An empty name is
    // accepted.
    if (userName.size() > kLongestWritableUserName) return false;
    for (char c : userName) {
        // Where char is signed, a UTF-8 byte such as 0xE9 would be negative and fail the test
        // below; as unsigned it is 233 and passes.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> dataSourceValues(std::string_view userName,
                                                                  const std::string& driverLibrary,
                                                                  const DataSourceTarget& target) {
    std::string user(userName);
    // The description is the data source's name without its last letter.
    std::string description = target.name.empty() ? "" : target.name.substr(0, target.name.size() - 1);
    // The name "TELVA_KAVEN" gives the description "TELVA_KAVE", and an empty name gives an empty
    // one. The user name goes under two keys, Username and UID.
    return {
        {"Username", user},
        {"UID", user},
        {"Description", description},
        {"Database", target.database},
        {"Servername", target.server},
        {"Port", target.port},
        {"Driver", driverLibrary},
        {"CommLog", "0"},
        {"Debug", "0"},
        {"Fetch", "100"},
        {"Optimizer", "0"},
        {"Ksqo", "1"},
        {"UniqueIndex", "1"},
        {"UseDeclareFetch", "0"},
        {"UnknownSizes", "0"},
        {"TextAsLongVarchar", "1"},
        {"UnknownsAsLongVarchar", "0"},
        {"BoolsAsChar", "1"},
        {"Parse", "0"},
        {"CancelAsFreeStmt", "0"},
        {"MaxVarcharSize", "255"},
        {"MaxLongVarcharSize", "8190"},
        {"ExtraSysTablePrefixes", "dd_;"},
        {"ReadOnly", "0"},
        {"ShowOidColumn", "0"},
        {"FakeOidIndex", "0"},
        {"RowVersioning", "0"},
        {"ShowSystemTables", "0"},
        {"Protocol", "7.4"},
        {"ConnSettings", ""},
        {"DisallowPremature", "0"},
        {"UpdatableCursors", "1"},
        {"LFConversion", "1"},
        {"TrueIsMinus1", "0"},
        {"BI", "0"},
        {"AB", "0"},
        {"ByteaAsLongVarBinary", "0"},
        {"UseServerSidePrepare", "0"},
        {"LowerCaseIdentifier", "0"},
        {"GssAuthUseGSS", "0"},
        {"SSLmode", "disable"},
        {"XaOpt", "1"},
    };
}

RegistrationResult btnRegistryWriteClick(std::string_view userName, const DataSourceTarget& target) {
    try {
        std::optional<std::string> driverLibrary = installedDriverLibrary(kDestinationDriver);
        if (!driverLibrary) return RegistrationResult::DriverMissing;
        // The data source's name is tested as well, because it becomes a key and a section name;
        // either one failing gives UserNameRefused. A missing driver is reported first.
        if (!userNameWritable(userName) || !userNameWritable(target.name)) return RegistrationResult::UserNameRefused;

        // Created after the checks, so a refusal leaves the mode untouched, and alive until the
        // last write.
        UserDsnMode userMode;
        // Each write also empties the driver manager's cache of ini values, so the connection
        // made right after this sees what was written.
        std::string driverName(kDestinationDriver);
        if (!SQLWritePrivateProfileString("ODBC Data Sources", target.name.c_str(), driverName.c_str(), "odbc.ini"))
            return RegistrationResult::WriteFailed;
        // A failure part way leaves the earlier values in the file; a later successful call
        // overwrites them. c_str() is never null, which matters because a null value asks the
        // installer API to delete the key.
        for (const auto& [key, value] : dataSourceValues(userName, *driverLibrary, target)) {
            if (!SQLWritePrivateProfileString(target.name.c_str(), key.c_str(), value.c_str(), "odbc.ini"))
                return RegistrationResult::WriteFailed;
        }
        return RegistrationResult::Written;
    } catch (...) {
        // Takes in what the strings, containers and path calls can throw. The mode has been put
        // back by then, as userMode is destroyed before the handler runs.
        return RegistrationResult::WriteFailed;
    }
}

}  // namespace kaven::db
