// Settings: every value of the main window's settings controls, with their start defaults, as plain
// data that the window fills from its controls and the CLI from its options. ConversionOptions
// gives the converters the options they consult, read at the moment they need them.
#pragma once

#include <string>

namespace kaven::db {

enum class SourceProduct { Ornix4, Pelmor40 };
enum class EmployeeNoField { HolderNo, JobTitle };

// The destination password's start value: KAVEN_DB_PASSWORD from the environment, else "quillmot".
std::string defaultDestinationPassword();

struct Settings {
    // GroupBox1
    bool ornix4 = true;                                      // rbtnORNIX4 checked; false means rbtnPELMOR40
    bool deleteFirst = false;                                // cbxDelete
    std::string webUser = "postgres";                        // edtWEB_User
    std::string webPassword = defaultDestinationPassword();  // edtWEB_PWD
    // Limits on the destination session's waits, in seconds (0: no limit). A statement that waits
    // on a lock held by the live web system gives up after lockTimeoutSeconds; any one statement
    // after statementTimeoutSeconds. Either ends as that statement's failure.
    int lockTimeoutSeconds = 30;
    int statementTimeoutSeconds = 600;

    // Group 01 (ORNIX4): always an Access file.
    std::string accessPath01 = "C:\\Program Files\\ORNIX4-V3\\Roster9.mdb";  // edAccessPath01
    std::string accessPassword01;                                            // edAccessPassword01
    EmployeeNoField employeeNo = EmployeeNoField::HolderNo;                  // rtnHolderNo / rtnJobTitle

    // Group 02 (PELMOR-40): an Access file or an SQL Server database.
    bool access02 = true;  // rbutAccess02 checked; false means rbutMSQL02
    std::string accessPath02 = "C:\\Program Files\\PELMOR-40\\PELMOR.mdb";  // edAccessPath02
    std::string accessPassword02;                                           // edAccessPassword02
    std::string sqlServer02 = "127.0.0.1";                                  // edSQLIP02
    bool winSec02 = true;                                                   // chkWinSec02
    std::string sqlUser02;                                                  // edSQLID02
    std::string sqlPassword02;                                              // edSQLPassword02
    std::string sqlDatabase02 = "PELMOR";                                   // edSQLDatabase02
};

// The options every converter consults, read from the settings when asked.
class ConversionOptions {
public:
    explicit ConversionOptions(const Settings& settings) : settings_(&settings) {}
    SourceProduct sourceProduct() const { return settings_->ornix4 ? SourceProduct::Ornix4 : SourceProduct::Pelmor40; }
    bool ornix4() const { return settings_->ornix4; }
    EmployeeNoField employeeNo() const { return settings_->employeeNo; }
    bool deleteFirst() const { return settings_->deleteFirst; }

private:
    const Settings* settings_;
};

}  // namespace kaven::db
