// Connections: the source and destination connections of a window and the connection test
// `btnTestMSSQLClick` that (re)opens them from the current settings.
//
// The window (and the CLI) own one Connections object. A test:
//   1. registers the data source "TELVA_KAVEN" (btnRegistryWriteClick),
//   2. opens `adoSource` on the chosen product's source (for PELMOR-40 on SQL Server after checking
//      on the server's catalogue that the database exists),
//   3. opens `adoDestination1` on the destination and binds `adqInsert` to it,
// and sets `ConnectionsReady`; its success message says in its detail when the source has the
// other product's tables. The first failure shows one message (through Messages), restores
// the window and ends the test; nothing after it is tried.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "connect/connection.h"
#include "connect/query.h"
#include "db/odbc_registration.h"
#include "db/settings.h"
#include "db/ui.h"

namespace kaven::db {

// The existence check on SQL Server; the database name is bound as a value.
inline constexpr std::string_view kSqlServerDatabaseCheck =
    "SELECT name FROM master.dbo.sysdatabases WHERE name = :name";
// Caption of every error message of the connection test, the same in every language.
inline constexpr std::string_view kWrongMessageCaption = "Wrong Message";
// Login timeout of every connection the test makes: a server that accepts and never answers
// fails within these seconds.
inline constexpr int kLoginTimeoutSeconds = 5;

class Connections {
public:
    // `settings` are the window's settings; the test trims every value in them but the passwords,
    // and the window writes the trimmed values back into its boxes. `destination` names the destination's data source
    // and database (the defaults in production).
    Connections(Settings& settings, Messages& messages, WindowState& window, DataSourceTarget destination = {});
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The connection test. Never throws: every failure ends in its message.
    void btnTestMSSQLClick();

    // Closes both connections and the queries bound to them (the window's FormClose).
    void closeAll();

    // Opens one connection. Production opens it from its connection string; tests replace this to
    // stand in for a server that is not available here (SQL Server) and to record what is tried.
    using ConnectionOpener = std::function<void(data::Connection&)>;
    void setConnectionOpener(ConnectionOpener opener);

    // Outcome of the last data source registration (for diagnostics; a failed registration shows
    // nothing, the destination connection then fails on its own, its detail naming the file and
    // why it could not be written).
    RegistrationResult lastRegistration() const { return lastRegistration_; }

    // The product the source of the last announced test looks like when that is not the chosen
    // one (its success message says so in its detail); nothing otherwise, and after a test
    // without success message (a run's preflight checks the source itself).
    std::optional<SourceProduct> sourceOfOtherProduct() const { return sourceOfOtherProduct_; }

    data::Connection adoSource{"adoSource"};
    data::Connection adoDestination1{"adoDestination1"};
    data::Query adqInsert{"adqInsert"};
    // The existence check's query and its own connection on the server's "master" catalogue.
    data::Query adqTest{"adqTest"};
    data::Connection adqTestConnection{"adqTest"};

    std::string SourceConnectionString01;
    std::string SourceConnectionString02;
    bool ConnectionsReady = false;
    bool AnnounceConnectOk = true;
    // Set when the last test was stopped by a cancel while the source was being read (no message
    // is shown then: a cancel is not a failed connection).
    bool ConnectCancelled = false;

private:
    enum class Failure { Ornix4Source, Pelmor40Source, DatabaseNotFound, Destination };

    void openSourceGroup01();
    // Returns false when the SQL Server database does not exist.
    bool openSourceGroup02();
    void openDestination();
    bool databaseExists(const std::string& checkConnectionString, const std::string& database);
    void open(data::Connection& connection);
    void fail(Failure failure, const std::string& detail);
    void cancelled();
    // The product the open source looks like when it is not the chosen one.
    std::optional<SourceProduct> otherProductOfOpenSource();
    SourceProduct settingsProduct() const;
    std::string withoutSecrets(std::string text) const;

    Settings& settings_;
    Messages& messages_;
    WindowState& window_;
    DataSourceTarget destination_;
    ConnectionOpener opener_;
    RegistrationResult lastRegistration_ = RegistrationResult::Written;
    // Why the user data source file could not be written, said instead of the driver manager's
    // "data source not found" when the destination then fails.
    std::string dataSourceFileProblem_;
    std::optional<SourceProduct> sourceOfOtherProduct_;
};

}  // namespace kaven::db
