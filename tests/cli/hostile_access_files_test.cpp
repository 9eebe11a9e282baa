// Damaged and hostile Access files through `kaven-migrate-cli query`, with the real reader program:
// mutated copies of the sample files (bytes flipped in the header, the table definitions and the
// data pages; files cut short; pages swapped; page fields set to 0, 0xFFFF and 0xFFFFFFFF) must each
// end in a result or a clean connection error, within 30 s and 1 GB, and leave no reader running.
//
// The mutations are drawn from fixed seeds, so a failing case can be repeated by its number. The
// number of files comes from KAVEN_MUTATED_FILES (default 1,500, split over the three sample
// files); scripts/fuzz-files runs 10,000 and more.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

// Runs the command-line tool over many damaged copies of the sample files and sorts how each run
// ended. For each case `mutate` builds the copy from the original, the case number and the kind of
// damage, and `startQuery` launches the tool on it. The test loop keeps a limited number of tools
// running, reaps them and records status, time and peak memory. Only when all have ended are the
// results judged, from the .out and .err files, so the folder must last until then. Searches of
// /proc in between and at the end find processes that outlived their tool.
extern char** environ;

namespace kaven::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t kPageSize = 4096;  // every sample file is a Jet 4 file
constexpr unsigned char kDataPage = 0x01;
constexpr unsigned char kTableDefinitionPage = 0x02;
constexpr auto kTimeLimit = std::chrono::seconds(30);
// In kilobytes because Linux reports ru_maxrss in them: 1,048,576 is 1 GB.
constexpr long kMemoryLimitKilobytes = 1024L * 1024L;
constexpr std::size_t kDefaultFileCount = 1500;

// A small generator of our own: the same numbers on every machine and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The result is 0 to bound - 1; a bound of 0 gives 0 without drawing a number, which avoids a
    // division by zero.
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

// The test casts a case's position modulo kMutationKinds to this type, so the values must run from
// 0 without gaps and that constant must equal their number. A new kind also needs a branch in
// mutationName and in mutate.
enum class Mutation {
    HeaderFlips,
    TableDefinitionFlips,
    DataPageFlips,
    Truncation,
    SwappedPages,
    FieldZero,
    FieldAllOnes16,
    FieldAllOnes32,
};
constexpr int kMutationKinds = 8;

const char* mutationName(Mutation kind) {
    switch (kind) {
        case Mutation::HeaderFlips:
            return "header bytes flipped";
        case Mutation::TableDefinitionFlips:
            return "table-definition bytes flipped";
        case Mutation::DataPageFlips:
            return "data-page bytes flipped";
        case Mutation::Truncation:
            return "file cut short";
        case Mutation::SwappedPages:
            return "two pages swapped";
        case Mutation::FieldZero:
            return "page field set to 0";
        case Mutation::FieldAllOnes16:
            return "page field set to 0xFFFF";
        case Mutation::FieldAllOnes32:
            return "page field set to 0xFFFFFFFF";
    }
    return "?";
}

// Offsets of the counts, lengths and page numbers at the start of table-definition and data pages
// (row counts, column counts, the row-offset table, the table's page), where a bad value hurts most.
constexpr std::size_t kTableDefinitionFields[] = {4, 8, 16, 20, 41, 43, 45, 47, 51, 55, 59, 63, 67};
constexpr std::size_t kDataPageFields[] = {2, 4, 12, 14, 16, 18, 20, 22};

std::vector<std::size_t> pagesOfType(const Bytes& file, unsigned char type) {
    std::vector<std::size_t> pages;
    // Page 0 is the header and is left out. The division drops an incomplete last page: 10,000
    // bytes hold two whole pages, so only page 1 is looked at, by its first byte at 4096.
    for (std::size_t page = 1; page < file.size() / kPageSize; ++page)
        if (file[page * kPageSize] == type) pages.push_back(page);
    return pages;
}

// Draws 1 to 8 positions in the range. The XOR value is 1 to 255, never 0, so no single flip
// leaves its byte as it was. The caller keeps the range inside the file.
void flipBytes(Bytes& file, std::size_t begin, std::size_t length, Random& random) {
    const std::size_t flips = 1 + random.below(8);
    for (std::size_t i = 0; i < flips; ++i)
        file[begin + random.below(length)] ^= static_cast<unsigned char>(1 + random.below(255));
}

void setField(Bytes& file, std::size_t page, const std::size_t* known, std::size_t knownCount, std::size_t width,
              std::uint32_t value, Random& random) {
    // Half the time a known field, else an even offset: 2 * below(2046) gives 0 to 4090.
    std::size_t offset = random.below(2) == 0 ? known[random.below(knownCount)] : 2 * random.below(kPageSize / 2 - 2);
    // Keeps the field inside its page. The present offsets stay below the limit, at most 4090
    // against 4092 for a width of 4, but a larger one would write into the next page or past the
    // end of the file.
    offset = std::min(offset, kPageSize - width);
    // Low byte first, one byte at a time, so odd offsets such as 41 work and a width of 2 takes
    // only the low half of the value.
    for (std::size_t i = 0; i < width; ++i)
        file[page * kPageSize + offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The mutated copy of `original` for case `number`; `kind` is chosen by the case number.
Bytes mutate(const Bytes& original, std::size_t number, Mutation kind) {
    // The case number is the only seed, so the order of the draws below is part of each case: one
    // more draw shifts those after it, and old case numbers then stand for other files.
    Random random(number);
    Bytes file = original;
    const std::vector<std::size_t> definitions = pagesOfType(file, kTableDefinitionPage);
    const std::vector<std::size_t> dataPages = pagesOfType(file, kDataPage);
    // Needs a list that is not empty; the test asserts this for the original before the first case
    // is built.
    auto pick = [&](const std::vector<std::size_t>& pages) { return pages[random.below(pages.size())]; };
    switch (kind) {
        case Mutation::HeaderFlips:
            // Half the time among the format, code page, key and password fields; else anywhere.
            flipBytes(file, 0, random.below(2) == 0 ? 0x80 : kPageSize, random);
            break;
        case Mutation::TableDefinitionFlips:
            flipBytes(file, pick(definitions) * kPageSize, kPageSize, random);
            break;
        case Mutation::DataPageFlips:
            flipBytes(file, pick(dataPages) * kPageSize, kPageSize, random);
            break;
        case Mutation::Truncation:
            // Either a whole number of pages or any number of bytes, in both cases less than the
            // original: of 10 pages, 0 to 9 remain. A length of 0 is possible and gives an empty
            // file.
            file.resize(random.below(2) == 0 ? kPageSize * random.below(file.size() / kPageSize)
                                             : random.below(file.size()));
            break;
        case Mutation::SwappedPages: {
            const std::size_t first = random.below(2) == 0 ? pick(definitions) : pick(dataPages);
            // Drawn from all whole pages, so the header can change places too.
            const std::size_t second = random.below(file.size() / kPageSize);
            std::swap_ranges(file.begin() + static_cast<std::ptrdiff_t>(first * kPageSize),
                             file.begin() + static_cast<std::ptrdiff_t>((first + 1) * kPageSize),
                             file.begin() + static_cast<std::ptrdiff_t>(second * kPageSize));
            break;
        }
        case Mutation::FieldZero:
        case Mutation::FieldAllOnes16:
        case Mutation::FieldAllOnes32: {
            // One value serves both all-ones kinds, since setField writes only as many bytes as
            // the width says. Zero goes into 2 or 4 bytes at random.
            const std::uint32_t value = kind == Mutation::FieldZero ? 0 : 0xFFFFFFFFU;
            const std::size_t width =
                kind == Mutation::FieldAllOnes32 ? 4 : (kind == Mutation::FieldZero ? 2 + 2 * random.below(2) : 2);
            if (random.below(2) == 0) {
                setField(file, pick(definitions), kTableDefinitionFields, std::size(kTableDefinitionFields), width,
                         value, random);
            } else {
                setField(file, pick(dataPages), kDataPageFields, std::size(kDataPageFields), width, value, random);
            }
            break;
        }
    }
    return file;
}

// A file that cannot be opened gives an empty result, not an exception; an unreadable sample
// therefore stops at the size check of the test.
Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    const Bytes bytes = readWhole(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeWhole(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The tool's environment less the passwords, the locale (English messages) and any reader setting,
// so that the reader is the one beside the tool, with the limits the tool chooses.
std::vector<std::string> cleanEnvironment() {
    static const std::set<std::string> dropped = {
        "KAVEN_ACCESS_PASSWORD", "KAVEN_SQL_PASSWORD",        "LC_ALL", "LC_MESSAGES", "LANG",
        "KAVEN_MDB_READER",      "KAVEN_MDB_READER_MEMORY_MB"};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        // The whole name before the equals sign is compared: LANG=C is dropped, LANGUAGE=en stays.
        if (!dropped.count(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    return environment;
}

struct Running {
    std::size_t number;
    Mutation kind;
    Clock::time_point started;
};

struct Finished {
    std::size_t number;
    Mutation kind;
    int status;
    bool timedOut;
    // The peak of the largest single process among the tool and the children it waited for, not
    // their sum.
    long peakKilobytes;
    double seconds;
};

pid_t startQuery(const std::string& file, const std::string& outPath, const std::string& errPath,
                 const std::vector<std::string>& environment) {
    std::vector<std::string> words = {KAVEN_CLI_PATH, "query", "--access",
                                      file,           "--sql", "SELECT COUNT(*) FROM sqlite_master"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn wants pointers to writable text, hence the copy. Both vectors of strings must
    // stay alive and unchanged until the call, because argv and envp point into them.
    std::vector<std::string> environmentCopy = environment;
    std::vector<char*> envp;
    for (std::string& variable : environmentCopy)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Output goes to files and not to pipes, so no full pipe can block the tool and nobody has to
    // read while it runs. Reading standard input ends at once.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, KAVEN_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start the tool: ") + std::strerror(rc));
    return pid;
}

// Processes still running whose command line names a file in `folder` (the tool or its reader).
std::vector<std::string> processesNaming(const std::string& folder) {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string commandLine;
        // istreambuf_iterator reads the file buffer directly, so a failed read can arrive as an
        // exception and not as a stream state.
        try {
            commandLine = readText(std::string("/proc/") + entry->d_name + "/cmdline");
        } catch (const std::exception&) {
            continue;  // the process ended while its command line was read: it runs no more
        }
        // The kernel ends each argument with a NUL. As blanks they can be printed, and the one
        // after the last argument lets lookForLeftovers match a path followed by a blank even at
        // the end of the line.
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find(folder) != std::string::npos) found.push_back(entry->d_name + (": " + commandLine));
    }
    closedir(proc);
    return found;
}

// The reason of a connection error with numbers and table names blotted out, for the tally.
std::string reasonKind(const std::string& err) {
    static const std::regex kNumbers("[0-9]+");
    static const std::regex kTable("table [A-Za-z_0-9]+");
    const std::string marker = "cannot be opened: ";
    const std::size_t at = err.find(marker);
    // Text without the marker is kept from its start, then cut to its first line. "cannot be
    // opened: table Orders12 has 70000 rows" becomes "table T has N rows", so cases that differ
    // only in such details share one count.
    std::string reason = at == std::string::npos ? err : err.substr(at + marker.size());
    reason = reason.substr(0, reason.find('\n'));
    reason = std::regex_replace(std::regex_replace(reason, kTable, "table T"), kNumbers, "N");
    return reason.size() > 90 ? reason.substr(0, 90) + "..." : reason;
}

std::size_t fileCount() {
    if (const char* text = std::getenv("KAVEN_MUTATED_FILES"); text && *text) {
        // atoll gives 0 for text that does not start with a number, which falls back to the
        // default as a negative value does. The test rounds each sample's third up: 1,500 gives
        // 500 each, 10 gives 4 each.
        const long long value = std::atoll(text);
        if (value > 0) return static_cast<std::size_t>(value);
    }
    return kDefaultFileCount;
}

struct SampleFile {
    const char* name;
    std::size_t firstCase;  // case numbers of this file start here
};

class HostileAccessFiles : public ::testing::TestWithParam<SampleFile> {};

TEST_P(HostileAccessFiles, MutatedCopiesEndInAResultOrAConnectionErrorAndLeaveNoReaderBehind) {
    KAVEN_REQUIRE_FIXTURES();
    const std::string fixtureName = GetParam().name;
    const Bytes original = readWhole(fixture(fixtureName));
    ASSERT_GT(original.size(), 3 * kPageSize);
    ASSERT_FALSE(pagesOfType(original, kTableDefinitionPage).empty());
    ASSERT_FALSE(pagesOfType(original, kDataPage).empty());

    // One third of the files for each sample file; the case numbers differ between them.
    const std::size_t count = (fileCount() + 2) / 3;
    const std::size_t firstNumber = GetParam().firstCase;
    // hardware_concurrency may return 0 when the number is not known, and the maximum then gives
    // 2; with 8 it is 9.
    const unsigned parallel = std::max(2U, std::thread::hardware_concurrency() + 1);
    const TempDir folder;
    const std::vector<std::string> environment = cleanEnvironment();
    auto pathOf = [&](std::size_t number, const char* suffix) {
        return folder.file("m" + std::to_string(number) + suffix);
    };

    // A pid stays reserved until its process is reaped, and the entry is erased in the same pass,
    // so keys cannot clash.
    std::map<pid_t, Running> running;
    std::vector<Finished> finished;
    std::set<std::string> leftovers;
    std::size_t next = 0;
    auto lookForLeftovers = [&] {
        // Only the files of cases already finished: the others still have their tool running.
        std::set<std::string> done;
        for (const Finished& f : finished)
            done.insert(pathOf(f.number, ".mdb"));
        for (const std::string& process : processesNaming(folder.path())) {
            for (const std::string& path : done)
                if (process.find(path + " ") != std::string::npos) leftovers.insert(process);
        }
    };
    const Clock::time_point begun = Clock::now();
    while (next < count || !running.empty()) {
        while (next < count && running.size() < parallel) {
            const std::size_t number = firstNumber + next;
            // The kind follows from the position within this sample: case 2,000,010 is position
            // 10, and 10 % 8 = 2 makes it DataPageFlips.
            const auto kind = static_cast<Mutation>(next % kMutationKinds);
            writeWhole(pathOf(number, ".mdb"), mutate(original, number, kind));
            const pid_t pid =
                startQuery(pathOf(number, ".mdb"), pathOf(number, ".out"), pathOf(number, ".err"), environment);
            running[pid] = Running{number, kind, Clock::now()};
            ++next;
        }
        bool reaped = false;
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            rusage usage{};
            const Running& r = it->second;
            bool timedOut = false;
            // Returns 0 while the tool runs. wait4 also fills in the resource usage of this one
            // child, which waitpid does not.
            pid_t ended = ::wait4(it->first, &status, WNOHANG, &usage);
            if (ended == 0 && Clock::now() - r.started > kTimeLimit) {
                ::kill(it->first, SIGKILL);
                // This wait may block, since SIGKILL cannot be caught or ignored. The signal goes
                // to the tool alone, so a reader that outlives it is left for the search for
                // leftovers.
                ended = ::wait4(it->first, &status, 0, &usage);
                timedOut = true;
            }
            if (ended == 0) {
                ++it;
                continue;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
            finished.push_back(Finished{r.number, r.kind, status, timedOut, usage.ru_maxrss, seconds});
            it = running.erase(it);
            reaped = true;
        }
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A pass that reaps several can step over a multiple of 50; the search after the loop
        // covers all finished cases again.
        if (reaped && finished.size() % 50 == 0) lookForLeftovers();
    }
    lookForLeftovers();
    const double totalSeconds = std::chrono::duration<double>(Clock::now() - begun).count();

    std::map<std::string, int> outcomes;  // by mutation kind, then how it ended
    std::map<std::string, int> reasons;
    long peakKilobytes = 0;
    double slowest = 0;
    int faults = 0;
    for (const Finished& f : finished) {
        const std::string err = readText(pathOf(f.number, ".err"));
        const std::string out = readText(pathOf(f.number, ".out"));
        peakKilobytes = std::max(peakKilobytes, f.peakKilobytes);
        slowest = std::max(slowest, f.seconds);
        std::string outcome;
        bool fault = false;
        // Must come first: a tool killed for the time limit also counts as ended by a signal. The
        // signal test in turn goes before WEXITSTATUS, which has a meaning only after a normal
        // exit.
        if (f.timedOut) {
            outcome = "FAULT: still running after 30 s";
            fault = true;
        } else if (WIFSIGNALED(f.status)) {
            outcome = "FAULT: the tool died of signal " + std::to_string(WTERMSIG(f.status));
            fault = true;
        } else if (WEXITSTATUS(f.status) == 0 && out.rfind("COUNT(*)\n", 0) == 0 && err.empty()) {
            outcome = "read";
        } else if (WEXITSTATUS(f.status) == 2 &&
                   err.rfind("kaven-migrate-cli: connection failed: The Access file", 0) == 0) {
            outcome = "connection error";
            ++reasons[reasonKind(err)];
        } else {
            outcome = "FAULT: exit " + std::to_string(WEXITSTATUS(f.status)) + ": " + err.substr(0, 200);
            fault = true;
        }
        // Overrides the ending found above: a run that read its file well is still a fault when it
        // used more than 1 GB.
        if (f.peakKilobytes > kMemoryLimitKilobytes) {
            outcome = "FAULT: used " + std::to_string(f.peakKilobytes / 1024) + " MB";
            fault = true;
        }
        ++outcomes[std::string(mutationName(f.kind)) + " -> " + outcome.substr(0, 60)];
        if (fault) {
            ++faults;
            ADD_FAILURE() << fixtureName << " case " << f.number << " (" << mutationName(f.kind) << "): " << outcome;
        }
    }

    std::cout << fixtureName << ": " << finished.size() << " mutated files in " << totalSeconds << " s (" << parallel
              << " at once); slowest " << slowest << " s; peak memory " << peakKilobytes / 1024 << " MB; faults "
              << faults << "; leftover processes " << leftovers.size() << "\n";
    for (const auto& [outcome, n] : outcomes)
        std::cout << "  " << n << "  " << outcome << "\n";
    std::cout << "  connection errors by reason:\n";
    for (const auto& [reason, n] : reasons)
        std::cout << "    " << n << "  " << reason << "\n";

    EXPECT_EQ(finished.size(), count);
    EXPECT_EQ(faults, 0);
    for (const std::string& process : leftovers)
        ADD_FAILURE() << "still running after its tool ended: " << process;
    // Every kind of damage was tried.
    std::set<Mutation> kinds;
    for (const Finished& f : finished)
        kinds.insert(f.kind);
    // With fewer than 8 cases not every kind has its turn: 4 cases try exactly 4 kinds.
    EXPECT_EQ(kinds.size(), std::min<std::size_t>(count, kMutationKinds));
}

// The first numbers lie a million apart, so the samples share no case number up to a million cases
// each.
INSTANTIATE_TEST_SUITE_P(SampleFiles, HostileAccessFiles,
                         ::testing::Values(SampleFile{"types_jet4.mdb", 1'000'000},
                                           SampleFile{"ornix4_sample.mdb", 2'000'000},
                                           SampleFile{"pelmor40_sample.mdb", 3'000'000}),
                         [](const ::testing::TestParamInfo<SampleFile>& info) {
                             // Test names should hold letters and digits only, so the extension
                             // and the underscores go: ornix4_sample.mdb becomes ornix4sample.
                             std::string name = info.param.name;
                             name = name.substr(0, name.find('.'));
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace kaven::test
