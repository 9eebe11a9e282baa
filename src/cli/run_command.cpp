// `run`: a whole conversion without a window. The settings come from the common options, the table
// keys from --tables; progress goes to standard error (a bar with counts and the time left on a
// terminal, plain lines otherwise), Ctrl-C cancels like the progress window's Cancel button, and
// the run report goes to standard output (and to --report FILE.json).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "convert/converters.h"
#include "core/conversions.h"
#include "db/connections.h"
#include "db/language_texts.h"
#include "run/driver.h"
#include "run/rejects.h"
#include "run/verify.h"
#include "run/workspace.h"

namespace kaven::cli {

namespace {

// The progress window on a terminal: one line redrawn in place with a bar, the status text and the
// time left; elsewhere a plain line at every tenth of a converter's records.
class TerminalProgress : public run::Progress {
public:
    // The bar follows standard error, not standard output: redirecting the report to a file leaves
    // the bar on the terminal, while redirecting standard error switches to plain lines.
    TerminalProgress() : terminal_(isatty(STDERR_FILENO) == 1) {}

    void createWindow() override { exists_ = true; }
    // Closing an open bar first puts whatever is printed next on a line of its own.
    void destroyWindow() override {
        endLine();
        exists_ = false;
    }
    bool windowExists() const override { return exists_; }

    // The lower bound is ignored: the bar, the tenths and the time left all count from 0.
    void setMin(int) override {}
    // Starts a new stretch of records. The previous bar keeps its own line, lastTenth_ goes back
    // to -1 so that the first plain line is printed whatever its tenth, and the clock behind
    // timeLeft restarts.
    void setMax(int max) override {
        endLine();
        max_ = max;
        lastTenth_ = -1;
        started_ = Clock::now();
    }
    // Stores the value without drawing. The next setStatusText shows it, so a caller sets the
    // position before the text that belongs to it.
    void setPosition(int position) override { position_ = position; }

    // A Ctrl-C pressed before the window existed still counts: the run stops at its first check.
    bool CancelRequested() const override { return InterruptAsCancel::requested(); }
    // Does nothing on purpose: the flag belongs to InterruptAsCancel, whose constructor resets it.
    // Clearing it here would lose a Ctrl-C that came before the window.
    void clearCancelRequested() override {}

    // The one call that produces output. An empty text ends the bar's line; any other text goes to
    // drawBar or printPlainLine, both of which may skip it to limit how much is written.
    void setStatusText(const std::string& text) override {
        if (text.empty()) {
            endLine();
            return;
        }
        if (terminal_)
            drawBar(text);
        else
            printPlainLine(text);
    }

private:
    using Clock = std::chrono::steady_clock;

    // Assumes the remaining records take as long on average as those done so far. With 50 of 200
    // done in 10 seconds, 10 / 50 * 150 + 0.5 is 30.5, cut to 30 and shown as "0:30 left". Minutes
    // are not split into hours: 3700 seconds read "61:40". Empty before the first record, which
    // also avoids dividing by zero, and once the maximum is reached.
    std::string timeLeft() const {
        if (position_ <= 0 || max_ <= position_) return "";
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const auto left = static_cast<long>(elapsed / position_ * (max_ - position_) + 0.5);
        return fmt::format("  {}:{:02} left", left / 60, left % 60);
    }

    // Redraws the line in place. The carriage return goes back to its start, and the escape
    // sequence at the end erases what a longer previous text left behind. No line break is
    // written, so lineOpen_ records that endLine owes one.
    void drawBar(const std::string& text) {
        const auto now = Clock::now();
        // At most one redraw per 100 ms, so that fast converters do not spend their time on the
        // terminal. A skipped text is dropped, not kept for later; the full bar is exempt, so the
        // last state is shown.
        if (position_ < max_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        constexpr int kWidth = 30;
        // Rounds down: position 45 of 200 gives 45 * 30 / 200 = 6 marks and 24 dots. The product
        // is taken in long long because position times width can exceed an int. A maximum of 0
        // shows a full bar and avoids the division. The position is expected to lie between 0 and
        // max_.
        const int filled = max_ > 0 ? static_cast<int>(static_cast<long long>(position_) * kWidth / max_) : kWidth;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << text
                  << timeLeft() << "\x1b[K" << std::flush;
        lineOpen_ = true;
    }

    void printPlainLine(const std::string& text) {
        // Position 37 of 200 is tenth 1, and the next line comes at 40, which is tenth 2. With a
        // maximum of 0 the tenth is 10, so such a converter prints one line.
        const int tenth = max_ > 0 ? static_cast<int>(static_cast<long long>(position_) * 10 / max_) : 10;
        if (tenth == lastTenth_) return;
        lastTenth_ = tenth;
        std::cerr << text << '\n' << std::flush;
    }

    // Can be called at any time and repeatedly: it writes a line break only while a bar is open.
    // Plain lines end themselves and never set lineOpen_.
    void endLine() {
        if (lineOpen_) std::cerr << '\n' << std::flush;
        lineOpen_ = false;
    }

    bool terminal_;
    bool exists_ = false;
    bool lineOpen_ = false;
    int max_ = 0;
    int position_ = 0;
    // The tenth printed last, or -1 when no plain line has been printed since setMax.
    int lastTenth_ = -1;
    Clock::time_point started_{};
    // Not reset by setMax, so the 100 ms limit in drawBar also holds across two converters.
    Clock::time_point lastDrawn_{};
};

// What the command line of `run` or `verify` gives beyond the common options. Each command has an
// instance of its own, which the parser fills before runConversion reads it. The initial values
// are what an option that was not given means.
struct RunOptions {
    // Empty when --tables is not given; runConversion then leaves the table list as it was
    // constructed.
    std::vector<std::string> tables;
    bool deleteFirst = false;
    std::string employeeNo = "holder-no";
    std::string today;
    bool dryRun = false;
    std::string reportPath;
    std::string rejectsPath;
    // The effective defaults of both timeouts come from db::Settings. The "30" and "600" in
    // addConversionOptions are only what the help prints, so a changed default has to be changed
    // there too.
    int lockTimeoutSeconds = db::Settings{}.lockTimeoutSeconds;
    int statementTimeoutSeconds = db::Settings{}.statementTimeoutSeconds;
    std::int64_t maxFailures = 0;  // 0: no limit
    // verify
    bool verify = false;
    std::string differencesPath;
    std::int64_t maxDifferences = -1;  // below 0: every difference is listed
};

// A file the command writes at its end can be created now (it is removed again when it did not
// exist); otherwise the reason.
std::optional<std::string> unwritableFile(const std::string& path) {
    // An empty path means the option was not given, so there is nothing to check.
    if (path.empty()) return std::nullopt;
    // Has to be asked before the stream is opened, because opening creates the file and the answer
    // would then always be yes.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    // Append mode creates a missing file but leaves the content of an existing one alone.
    // Truncating here would destroy an earlier result even if the run then stopped before writing
    // a new one.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) return std::string(std::strerror(errno));
    probe.close();
    if (!existed) std::remove(path.c_str());
    return std::nullopt;
}

// --today: that date with the time of day at which the run starts; the clock then stands still
// for the whole run, so that a run can be repeated with the same dates.
void setToday(const std::string& today) {
    if (today.empty()) return;
    // Dereferenced below without a test: the option's validator, validDate, has already refused
    // any text that does not parse. A new caller has to check the text the same way.
    const auto date = data::parseDateTime(today);
    // Read before Clock::set, while the clock still runs. With --today 2024-03-05 and a start at
    // 14:30, the run sees 2024-03-05 14:30 throughout.
    const data::DateTime now = data::Clock::now();
    data::Clock::set(data::DateTime{date->days, now.msOfDay});
}

// Carries out both `run` and `verify`; options.verify tells them apart. It completes the settings,
// runs the converters under the Ctrl-C handler, prints the report, writes the requested files and
// finally turns the report's state into an exit code. Apart from an unwritable differences file,
// which ends it early, and exceptions, the text report is printed whatever the outcome.
int runConversion(CommonOptions& common, const RunOptions& options) {
    common.usesSource = true;
    completeSettings(common);
    common.settings.deleteFirst = options.deleteFirst;
    common.settings.lockTimeoutSeconds = options.lockTimeoutSeconds;
    common.settings.statementTimeoutSeconds = options.statementTimeoutSeconds;
    common.settings.employeeNo =
        options.employeeNo == "job-title" ? db::EmployeeNoField::JobTitle : db::EmployeeNoField::HolderNo;
    // Comes before the workspace and the converters, so that they all see the same fixed time.
    setToday(options.today);

    PrintedMessages messages;
    db::NullWindowState window;
    TerminalProgress progress;
    run::TableRows tables;
    if (!options.tables.empty()) tables.selectOnly(options.tables);

    // Checked before the workspace is made, so a wrong path is reported before a long comparison
    // and not after it. For `run` the path is always empty and the check passes.
    if (const std::optional<std::string> reason = unwritableFile(options.differencesPath)) {
        std::cerr << "kaven-migrate-cli: the differences file " << options.differencesPath
                  << " cannot be written: " << *reason << '\n';
        return kExitConnectionFailed;
    }

    run::Workspace ws(common.settings, messages, window, progress, tables, common.destinationTarget);
    ws.adoDestination1().setDryRun(options.dryRun);
    ws.maxFailures = options.maxFailures;
    // A negative limit becomes no limit at all, while 0 stays a real limit that lists nothing. The
    // two must not be merged.
    if (options.verify)
        ws.report.setVerify(true, options.maxDifferences >= 0 ? std::optional(options.maxDifferences) : std::nullopt);
    // Both paths are handed over before the run because its preflight checks that they can be
    // written; the files themselves are written further down.
    ws.reportFile = options.reportPath;
    ws.rejectsFile = options.rejectsPath;
    // Needs the passwords that completeSettings filled in, and comes before the run so that the
    // report knows them before it collects any error text. The loop goes over addresses because a
    // list of strings would copy each password.
    for (const std::string* secret : {&common.settings.webPassword, &common.settings.accessPassword01,
                                      &common.settings.accessPassword02, &common.settings.sqlPassword02})
        ws.report.addSecret(*secret);
    {
        // The Access reader runs in a process group of its own, so the terminal's Ctrl-C does not
        // reach it: the run's cancel token stops it, as it interrupts a waiting statement.
        InterruptAsCancel cancelOnCtrlC([&ws] { ws.requestCancel(); });
        // The block ends right after the run: the destructor restores the previous SIGINT handling
        // and joins the watcher thread while ws, which the callback refers to, still exists. A
        // Ctrl-C during the writing of the reports therefore no longer counts as a cancel.
        run::btnExchangClick(ws, convert::converterTable());
    }

    std::cout << ws.report.toText() << std::flush;
    bool reportWritten = true;
    if (!options.reportPath.empty()) {
        // Error texts of the source may carry bytes that are not UTF-8: they are replaced, not fatal.
        const std::string json =
            ws.report.toJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
        // Also reached after a failed preflight or connection, so that a script finds a report
        // that says why nothing was converted.
        std::ofstream out(options.reportPath, std::ios::binary | std::ios::trunc);
        out << json;
        // Closed before the stream is tested: buffered bytes may reach the disk only now, and a
        // full disk would go unnoticed otherwise.
        out.close();
        // A report file the preflight found unwritable has been named in its message already.
        if (!out && !ws.report.preflightFailed()) {
            std::cerr << "kaven-migrate-cli: the report could not be written to " << options.reportPath << '\n';
            reportWritten = false;
        }
    }
    // A run stopped by its preflight tried no record: an empty file would read as one in which
    // nothing failed.
    if (!options.rejectsPath.empty() && !ws.report.preflightFailed()) {
        std::string error;
        if (!run::writeRejectsFile(ws.report, options.rejectsPath, &error)) {
            std::cerr << "kaven-migrate-cli: the rejected records could not be written: " << error << '\n';
            reportWritten = false;
        }
    }
    // Without a completed preflight and connection nothing was compared, and a file without
    // differences would read as if both sides agreed.
    if (options.verify && !options.differencesPath.empty() && !ws.report.preflightFailed() &&
        !ws.report.connectionFailed()) {
        std::string error;
        if (!run::writeDifferencesFile(ws.report, options.differencesPath, &error)) {
            std::cerr << "kaven-migrate-cli: the differences could not be written: " << error << '\n';
            reportWritten = false;
        }
    }
    // A run refused because another run writes to the destination, or by its preflight, converted
    // nothing, like one whose connection failed. A cancelled run tells scripts so (its report says
    // what was written and what failed before the cancel), unless its report could not be written.
    if (ws.report.connectionFailed() || ws.report.preflightFailed()) return kExitConnectionFailed;
    // The order of these tests ranks the outcomes. A missing output file outranks the way the run
    // ended: a cancelled run whose report could not be written returns 1, not 130. A stop after
    // too many failures outranks a cancel.
    if (!reportWritten) return kExitRecordsFailed;
    if (ws.report.stoppedAfterFailures() > 0) return kExitStoppedAfterFailures;
    if (ws.report.cancelled()) return kExitCancelled;
    // A verify that read everything says whether the destination differs from what a run would
    // write (records a run would fail as well are no difference).
    if (options.verify) {
        // No differences found proves nothing when part of the data was not read. An error of the
        // run as a whole, or one table whose converter stopped early, therefore gives exit code 1
        // even with a difference count of 0.
        const bool incomplete = !ws.report.runErrors().empty() ||
                                std::any_of(ws.report.tables().begin(), ws.report.tables().end(),
                                            [](const run::TableTally& tally) { return !tally.abortError.empty(); });
        return ws.report.differenceCount() > 0 || incomplete ? kExitRecordsFailed : kExitOk;
    }
    if (ws.report.anyFailed()) return kExitRecordsFailed;
    return kExitOk;
}

// Follows the convention of CLI11 validators: an empty string accepts the value, any other string
// is the error message. The length test holds the text to a bare date: "2024-03-05" has 10
// characters and passes, "2024-03-05 10:00" has 16 and is refused.
std::string validDate(const std::string& text) {
    return data::parseDateTime(text) && text.size() == 10 ? std::string() : "expected a date YYYY-MM-DD";
}

}  // namespace

namespace {

// The options `run` and `verify` share: what to convert, how, and the report.
void addConversionOptions(CLI::App& command, CommonOptions& options, RunOptions& conversion) {
    addCommonOptions(command, options);
    // The text is split at the commas before the check, so each key is tested by itself and one
    // unknown key makes the whole command line a usage error.
    command
        .add_option("--tables", conversion.tables,
                    "Table keys to convert, separated by commas, in any order (they run in the order of "
                    "the table list); default all thirteen")
        ->delimiter(',')
        ->check(CLI::IsMember(db::tableKeys()));
    // Because the check admits just these two words, runConversion compares with "job-title" alone
    // and takes the other as HolderNo.
    command
        .add_option("--employee-no", conversion.employeeNo,
                    "ORNIX4: the holder field that gives the employee number (holder-no or job-title)")
        ->check(CLI::IsMember({"holder-no", "job-title"}))
        ->default_str("holder-no");
    command
        .add_option("--today", conversion.today,
                    "The date the run takes as today (YYYY-MM-DD), with the time of day at which the "
                    "run starts; the clock stands still during the run. Default: the real date and time")
        ->check(CLI::Validator(validDate, "DATE"));
    // The environment variable counts when the option is not on the command line, and its value
    // passes the same range check.
    command
        .add_option("--lock-timeout", conversion.lockTimeoutSeconds,
                    "Seconds a destination statement waits for a lock that another session (the live web "
                    "system) holds before it fails; 0 waits without limit")
        ->envname("KAVEN_LOCK_TIMEOUT")
        ->check(CLI::Range(0, 86400))
        ->default_str("30");
    command
        .add_option("--statement-timeout", conversion.statementTimeoutSeconds,
                    "Seconds one destination statement may run before it fails; 0 without limit")
        ->envname("KAVEN_STATEMENT_TIMEOUT")
        ->check(CLI::Range(0, 86400))
        ->default_str("600");
    // The table keys at the end are written out by hand, while --tables is checked against
    // db::tableKeys(). A new key has to be added here as well, and to the "thirteen" in the help
    // of --tables.
    command.footer(
        "Passwords: KAVEN_DB_PASSWORD (destination; never asked for), KAVEN_ACCESS_PASSWORD (Access file; asked "
        "for on a terminal only when the file has one), KAVEN_SQL_PASSWORD (SQL Server; asked for on a terminal "
        "only with --sql-user).\nKAVEN_DB_PORT: the port of the destination server on 127.0.0.1 that the data "
        "source TELVA_KAVEN is registered with (digits only, default 5432; anything else is a usage error).\n" +
        db::englishToolText(db::ToolTextId::IntegratedSecurityNeedsTicket) +
        "\nTable keys: DepartmentData HolderData CardData DeviceUnit "
        "CardAppSet Timer TimeZone HolidayDataType KX480Door KX480AppSet KX480DiSet KX480DoSet KX480Flow");
}

}  // namespace

void addRunCommand(CLI::App& app, CommonOptions& options, int& exitCode) {
    // Static because the parser keeps references to the members and calls the callback during
    // app.parse in main, long after this function has returned. A local variable would be gone by
    // then.
    static RunOptions runOptions;
    CLI::App* command = app.add_subcommand(
        "run",
        "Convert the selected kinds of data from the source into the destination, then give every web user "
        "a department and an onboard date. Ctrl-C cancels: a destination statement in progress (one waiting "
        "on a lock, say) is interrupted and the run stops before the next record (the closing pass and "
        "the report still follow; the report says the run was cancelled). Only one run at a time writes "
        "to a destination: a second one is refused at once with a message. Exit codes: 0 nothing failed, "
        "1 records failed or the report could not be written, 2 the connection test failed or another run "
        "is writing to the destination (also when the preflight found something the run would miss: a "
        "table, column or right on either database, a file that cannot be written; nothing is written "
        "then), 3 the run stopped after --max-failures failed records, 130 the run was cancelled (Ctrl-C; "
        "the records it kept from being written are counted as \"not written: cancelled\", never as failed), "
        "64 bad usage.");
    addConversionOptions(*command, options, runOptions);
    command->add_flag("--delete-first", runOptions.deleteFirst,
                      "Delete the destination's data of each selected kind first");
    command->add_flag("--dry-run", runOptions.dryRun,
                      "Run everything, then roll the destination back and set the sequences it advanced "
                      "back: nothing stays (the data source is still registered). A sequence another "
                      "session took values from meanwhile stays where it stands, and the report says so");
    // The range starts at 1, so the 0 that stands for no limit inside RunOptions cannot be typed.
    command
        ->add_option("--max-failures", runOptions.maxFailures,
                     "Stop once this many records (or parts of records) have failed, as Ctrl-C stops a run: "
                     "what was written stays, the closing pass follows, the report says the run stopped and "
                     "why, exit code 3. Writes sent in batches are refused together: every failure of the "
                     "batch that reached the limit counts. Default: no limit")
        ->check(CLI::Range(static_cast<std::int64_t>(1), INT64_MAX));
    command->add_option("--report", runOptions.reportPath,
                        "Write the run report as JSON to this file (\"cancelled\": true after Ctrl-C); the "
                        "preflight checks before the run that it can be written (exit code 2), exit code 1 when "
                        "writing it fails at the end");
    command->add_option(
        "--rejects", runOptions.rejectsPath,
        "Write every record that the data or the destination refused to this file, one line each, under a "
        "header line starting with \"# \" that names the columns of each table key: the table key, a tab, the "
        "source fields that identify the record (\"name=value\" pairs separated by \"; \"), a tab, every field the "
        "converter read of the record as the source gave it (one column each, \\N for NULL; a card's or a door's PIN "
        "or password is written *** when it is set), a tab, the error. "
        "Records a cancel kept from being written are not listed. Tabs, line breaks, backslashes and control "
        "characters in values are written as \\t, \\n, \\\\ and \\xHH (and \";\" in a key value as \\;). A "
        "converter that stopped early gives one line without key fields. The file is written "
        "(empty when nothing failed) whenever the option is given, unless the preflight stopped the run; the "
        "preflight checks before the run that it can be written (exit code 2), exit code 1 when writing it "
        "fails at the end");
    // Runs inside app.parse. Exceptions are turned into a message and an exit code here because
    // main catches only the parser's own errors; anything else would end the program without a
    // proper exit code.
    command->callback([&options, &exitCode] {
        try {
            exitCode = runConversion(options, runOptions);
        } catch (const std::exception& error) {
            std::cerr << "kaven-migrate-cli: " << error.what() << '\n';
            exitCode = kExitRecordsFailed;
        }
    });
}

void addVerifyCommand(CLI::App& app, CommonOptions& options, int& exitCode) {
    static RunOptions verifyOptions;
    // Set at registration, which main does for every command whichever one is called. This is why
    // verify has its own RunOptions: with a shared one, `run` would become a verify too.
    verifyOptions.verify = true;
    CLI::App* command = app.add_subcommand(
        "verify",
        "Read the source and the destination as a run would, write nothing (the destination session is "
        "read-only, no sequence moves), and list every difference between what a run would write and what "
        "the destination holds: changed rows (each differing column with the destination's value and the "
        "run's), missing rows (the run would insert them) and extra rows (rows the tool owns that no source "
        "record gives, such as a controller's flows the run would delete). Rows the run's own rules leave as "
        "they are count as passed over with their reason, never as differences. The report prints a summary "
        "per table key. Exit codes: 0 nothing differs, 1 something differs (or a converter stopped early, or "
        "a file could not be written), 2 the connection test or the preflight failed or a run is writing to "
        "the destination, 130 cancelled (Ctrl-C), 64 bad usage.");
    // Options that only `run` registers, such as --dry-run, --max-failures and --rejects, keep
    // their initial values here, so runConversion skips the rejects file and sets no failure
    // limit.
    addConversionOptions(*command, options, verifyOptions);
    command->add_flag("--delete-first", verifyOptions.deleteFirst,
                      "Compare with what a run with --delete-first would leave: also list as extra every row its "
                      "delete-first statements would remove that no source record gives back (nothing is deleted)");
    command->add_option("--report", verifyOptions.reportPath,
                        "Write the report as JSON to this file, with every listed difference under \"verify\"");
    command->add_option("--differences", verifyOptions.differencesPath,
                        "Write every listed difference to this file, one line each after a header line: kind "
                        "(changed, missing, extra), table key, source key fields, destination table, destination "
                        "key, then for each column its name, the destination's value and the run's value (\\N: "
                        "NULL or no row); escaped as the rejects file");
    // 0 is allowed and lists nothing while still counting. The initial value -1 lies outside the
    // range, so it can only mean that the option was not given.
    command
        ->add_option("--max-differences", verifyOptions.maxDifferences,
                     "List at most this many differences (in the report and the file); every difference is "
                     "still counted. Default: all")
        ->check(CLI::Range(static_cast<std::int64_t>(0), INT64_MAX));
    command->callback([&options, &exitCode] {
        try {
            exitCode = runConversion(options, verifyOptions);
        } catch (const std::exception& error) {
            std::cerr << "kaven-migrate-cli: " << error.what() << '\n';
            exitCode = kExitRecordsFailed;
        }
    });
}

}  // namespace kaven::cli
