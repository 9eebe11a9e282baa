// Connections: the connection test and the connections it opens.
#include "db/connections.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "core/conversions.h"
#include "core/errors.h"
#include "db/connection_strings.h"
#include "db/language_texts.h"
#include "db/source_catalogue.h"
#include "db/sql_server_name.h"
#include "db/writable_file.h"

namespace kaven::db {

namespace {

// The two parts are joined as they are, so the callers end the product name with a blank.
std::string failureText(std::string_view product) { return std::string(product) + languageText(TextId::ConnectError); }

}  // namespace

Connections::Connections(Settings& settings, Messages& messages, WindowState& window, DataSourceTarget destination)
    : settings_(settings),
      messages_(messages),
      window_(window),
      destination_(std::move(destination)),
      opener_([](data::Connection& connection) { connection.open(); }) {
    // Set once, on the three connection objects that every later test reopens.
    for (data::Connection* connection : {&adoSource, &adoDestination1, &adqTestConnection})
        connection->setLoginTimeoutSeconds(kLoginTimeoutSeconds);
}

Connections::~Connections() {
    // Closing may throw, and an exception leaving a destructor would end the program, so it is
    // swallowed.
    try {
        closeAll();
    } catch (...) {
    }
}

void Connections::setConnectionOpener(ConnectionOpener opener) { opener_ = std::move(opener); }

// Each query is closed before the connection it is bound to.
void Connections::closeAll() {
    adqTest.close();
    adqTestConnection.close();
    adqInsert.close();
    adoSource.close();
    adoDestination1.close();
}

// Every open in this class goes through here, so a replaced opener sees them all.
void Connections::open(data::Connection& connection) { opener_(connection); }

void Connections::btnTestMSSQLClick() {
    // Every value but a password is used without the blanks at its ends (the window shows it so
    // afterwards); a password is used as typed, since blanks at its ends can be part of it.
    for (std::string* value : {&settings_.webUser, &settings_.accessPath01, &settings_.accessPath02,
                               &settings_.sqlServer02, &settings_.sqlUser02, &settings_.sqlDatabase02})
        *value = data::trim(*value);
    // Cleared before anything can fail: each early return then leaves ConnectionsReady false, and
    // only the last line of the test sets it.
    ConnectionsReady = false;
    ConnectCancelled = false;
    // The connections of an earlier test go first, so a failed test cannot leave them in use under
    // changed settings.
    adoSource.close();
    adoDestination1.close();
    adqInsert.close();

    sourceOfOtherProduct_.reset();
    // Each way out must enable the settings again: fail and cancelled do so themselves, the
    // successful path does it at the end.
    window_.setSettingsEnabled(false);
    // A failed registration does not end the test. Its cause is only kept, for use if the
    // destination then fails to open.
    lastRegistration_ = btnRegistryWriteClick(settings_.webUser, destination_);
    dataSourceFileProblem_.clear();
    if (lastRegistration_ == RegistrationResult::WriteFailed) {
        const std::string file = userDataSourceFile();
        // If the file turns out to be writable, the problem text stays empty and a later failure
        // shows the driver's own message.
        if (const std::optional<std::string> why = whyNotWritable(file))
            dataSourceFileProblem_ = fmt::format(fmt::runtime(toolText(ToolTextId::PreflightFileLine)),
                                                 toolText(ToolTextId::PreflightDataSourceFile), file, *why);
    }
    window_.processPendingMessages();

    if (settings_.ornix4) {
        try {
            // Handlers are tried in order, so the one for a cancel stands before the general one,
            // which would report a failure.
            openSourceGroup01();
        } catch (const data::AccessReadCancelled&) {
            cancelled();
            return;
        } catch (const std::exception& error) {
            fail(Failure::Ornix4Source, error.what());
            return;
        }
    } else {
        try {
            // A server name that cannot be meant (no host, a port that is no number, "host:port")
            // is said as such and never sent to the driver.
            if (!settings_.access02) {
                if (const std::string problem = sqlServerNameProblemText(settings_.sqlServer02); !problem.empty()) {
                    fail(Failure::Pelmor40Source, problem);
                    return;
                }
            }
            // False means the server answered but has no such database; a server that cannot be
            // reached throws instead. An Access source never returns false.
            if (!openSourceGroup02()) {
                fail(Failure::DatabaseNotFound, fmt::format(fmt::runtime(toolText(ToolTextId::DatabaseNamedNotFound)),
                                                            data::trim(settings_.sqlDatabase02)));
                return;
            }
        } catch (const data::AccessReadCancelled&) {
            cancelled();
            return;
        } catch (const data::ConnectionError& error) {
            // What was tried and what to do, as far as the driver tells how far it got.
            fail(Failure::Pelmor40Source,
                 settings_.access02 ? std::string(error.what())
                                    : sqlServerFailureDetail(settings_.sqlServer02, error.stage(), settings_.winSec02,
                                                             settings_.sqlUser02, error.what()));
            return;
        } catch (const std::exception& error) {
            // Takes what is not a connection error, such as a failing check query, and shows its
            // own text.
            fail(Failure::Pelmor40Source, error.what());
            return;
        }
    }

    try {
        openDestination();
    } catch (const std::exception& error) {
        // The source is already open at this point; fail closes it again, so a failed test keeps
        // neither connection.
        fail(Failure::Destination, dataSourceFileProblem_.empty() ? error.what() : dataSourceFileProblem_);
        return;
    }

    window_.setSettingsEnabled(true);
    window_.tableListToFirstRow();
    // With the flag off, the source is not asked about the other product either, and
    // sourceOfOtherProduct_ stays empty.
    if (AnnounceConnectOk) {
        // The connections are fine; a source of the other product is said beside the success.
        sourceOfOtherProduct_ = otherProductOfOpenSource();
        const std::string detail =
            sourceOfOtherProduct_ ? otherProductText(*sourceOfOtherProduct_, settingsProduct()) : std::string();
        messages_.show(languageText(TextId::ConnectOk), languageText(TextId::SystemMessage), MessageIcon::None, detail);
    }
    // Turning the announcement off lasts for one successful test; a failed or cancelled one leaves
    // the flag as it was.
    AnnounceConnectOk = true;
    // Set after the message has been shown, so anything that runs while it is open still sees
    // false.
    ConnectionsReady = true;
}

void Connections::openSourceGroup01() {
    SourceConnectionString01 = accessConnectionString(settings_.accessPath01, settings_.accessPassword01);
    adqTest.close();
    // Closed before its string changes, so that the open below is a new one made with the new
    // string.
    adoSource.close();
    adoSource.setConnectionString(SourceConnectionString01);
    open(adoSource);
}

// An Access file is opened directly. SQL Server takes two steps: the existence check on "master",
// then the database itself.
bool Connections::openSourceGroup02() {
    if (settings_.access02) {
        SourceConnectionString02 = accessConnectionString(settings_.accessPath02, settings_.accessPassword02);
    } else {
        SqlServerAccount account;
        account.login = settings_.winSec02 ? SqlServerLogin::Integrated : SqlServerLogin::UserAndPassword;
        account.server = data::trim(settings_.sqlServer02);
        account.password = settings_.sqlPassword02;
        account.user = settings_.sqlUser02;
        std::string database = data::trim(settings_.sqlDatabase02);
        // The member holds the check string for now, and keeps it when the check fails or throws.
        SourceConnectionString02 = sqlServerCheckConnectionString(account);
        if (!databaseExists(SourceConnectionString02, database)) return false;
        SourceConnectionString02 = sqlServerSourceConnectionString(account, database);
    }
    adqTest.close();
    adoSource.close();
    adoSource.setConnectionString(SourceConnectionString02);
    open(adoSource);
    return true;
}

// Runs on a connection of its own, so adoSource is not touched until the database is known to
// exist. If a call throws, the closes at the end are skipped; fail and cancelled close both
// objects.
bool Connections::databaseExists(const std::string& checkConnectionString, const std::string& database) {
    adqTest.close();
    adqTestConnection.close();
    adqTestConnection.setConnectionString(checkConnectionString);
    open(adqTestConnection);
    adqTest.setConnection(adqTestConnection);
    adqTest.setSql(std::string(kSqlServerDatabaseCheck));
    adqTest.setParam("name", data::Value::text(database));
    adqTest.open();
    // Read before the query is closed, since the answer comes from its open result.
    bool found = !adqTest.isEmpty();
    adqTest.close();
    adqTestConnection.close();
    return found;
}

void Connections::openDestination() {
    adoDestination1.close();
    adoDestination1.setConnectionString(destinationConnectionString(settings_.webUser, settings_.webPassword,
                                                                    destination_.name, destination_.database));
    open(adoDestination1);
    // The settings are in seconds and the limits are passed as thousandths, so 30 becomes 30000.
    // They are applied to the connection just opened, and so again at each test.
    adoDestination1.backend().setWaitLimits(settings_.lockTimeoutSeconds * 1000,
                                            settings_.statementTimeoutSeconds * 1000);
    // Only bound, not opened: the query has no part in the test itself.
    adqInsert.setConnection(adoDestination1);
}

// Whatever is not ORNIX4 counts as PELMOR40, be its source an Access file or SQL Server.
SourceProduct Connections::settingsProduct() const {
    return settings_.ornix4 ? SourceProduct::Ornix4 : SourceProduct::Pelmor40;
}

std::optional<SourceProduct> Connections::otherProductOfOpenSource() {
    try {
        // The flag is true for both kinds of Access source and false only for PELMOR40 on SQL
        // Server.
        SourceCatalogue catalogue(adoSource, settings_.ornix4 || settings_.access02);
        return otherProductOfSource(catalogue, settingsProduct());
    } catch (const std::exception&) {
        return std::nullopt;  // a source that cannot be asked is taken as it was chosen
    }
}

// Shows no message. ConnectionsReady is still false from the start of the test, and
// ConnectCancelled tells the caller why.
void Connections::cancelled() {
    closeAll();
    window_.setSettingsEnabled(true);
    ConnectCancelled = true;
}

// The common end of every failed test: close, enable the window, then show one message. adqInsert
// is left out because the test closed it at its start and does not open it.
void Connections::fail(Failure failure, const std::string& detail) {
    adqTest.close();
    adqTestConnection.close();
    adoSource.close();
    adoDestination1.close();
    window_.setSettingsEnabled(true);

    std::string text;
    switch (failure) {
        case Failure::Ornix4Source:
            text = failureText("ORNIX4 ");
            break;
        case Failure::Pelmor40Source:
            text = failureText("PELMOR40 ");
            break;
        case Failure::DatabaseNotFound:
            text = languageText(TextId::DatabaseNotFound) + " (PELMOR40)";
            break;
        case Failure::Destination:
            text = failureText("KAVEN ");
            break;
    }
    // Only the detail can carry a driver's words, so only it is searched for passwords; the main
    // text is put together from fixed pieces.
    messages_.show(text, std::string(kWrongMessageCaption), MessageIcon::Error, withoutSecrets(detail));
}

// The data layer keeps passwords out of its error texts; a driver's own text might still quote one
// (a connection string's password, a value in quotes), and only such a place is blotted out: the
// same letters elsewhere are ordinary words ("SQL Server" with the password "SQL").
std::string Connections::withoutSecrets(std::string text) const {
    // All four passwords are passed, whichever source is chosen, so the list does not depend on
    // the settings in use.
    return data::withoutQuotedSecrets(std::move(text), {settings_.accessPassword01, settings_.accessPassword02,
                                                        settings_.sqlPassword02, settings_.webPassword});
}

}  // namespace kaven::db
