// The ACCESS collation: text compares as the Access engine compares it, ignoring letter case for
// every script but keeping accents and blanks significant.
#include <unicode/ucol.h>

#include <memory>
#include <string>

#include "access/access_reader.h"
#include "core/decimal_text.h"
#include "core/errors.h"

namespace kaven::data {

namespace {

struct CollatorClose {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorClose>;

// Letters and digits of ASCII compare under the collation as their lower-case bytes do: every one
// has a primary weight of its own, digits before letters and both in their usual order, and no
// differences below the secondary strength. Two texts made of nothing else (card and holder
// numbers, most keys) are compared here without the collator; the result is the collator's.
// Returns false when either text holds any other character.
bool compareAsciiAlphanumeric(const unsigned char* left, int leftLength, const unsigned char* right, int rightLength,
                              int& result) {
    const auto folded = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c;
        if (c >= 'a' && c <= 'z') return c;
        if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
        return -1;
    };
    const int common = leftLength < rightLength ? leftLength : rightLength;
    int decided = 0;
    for (int i = 0; i < common; ++i) {
        const int l = folded(left[i]);
        const int r = folded(right[i]);
        if (l < 0 || r < 0) return false;
        if (decided == 0 && l != r) decided = l < r ? -1 : 1;
    }
    // The rest of the longer text must be of the same kind for the answer to hold.
    for (int i = common; i < leftLength; ++i)
        if (folded(left[i]) < 0) return false;
    for (int i = common; i < rightLength; ++i)
        if (folded(right[i]) < 0) return false;
    result = decided != 0 ? decided : (leftLength < rightLength ? -1 : leftLength > rightLength ? 1 : 0);
    return true;
}

int compareAccess(void* context, int leftLength, const void* left, int rightLength, const void* right) {
    int fast = 0;
    if (compareAsciiAlphanumeric(static_cast<const unsigned char*>(left), leftLength,
                                 static_cast<const unsigned char*>(right), rightLength, fast))
        return fast;
    auto* collator = static_cast<UCollator*>(context);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ucol_strcollUTF8(collator, static_cast<const char*>(left), leftLength,
                                                     static_cast<const char*>(right), rightLength, &status);
    if (U_FAILURE(status)) {
        // Not valid UTF-8 (never produced by the reader): fall back to byte order so sorting stays total.
        const int common = leftLength < rightLength ? leftLength : rightLength;
        const int bytes =
            std::char_traits<char>::compare(static_cast<const char*>(left), static_cast<const char*>(right), common);
        if (bytes != 0) return bytes;
        return leftLength - rightLength;
    }
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

void destroyCollator(void* context) { ucol_close(static_cast<UCollator*>(context)); }

int compareCollated(void*, int leftLength, const void* left, int rightLength, const void* right) {
    return compareDecimalTexts(
        std::string_view(static_cast<const char*>(left), static_cast<std::size_t>(leftLength)),
        std::string_view(static_cast<const char*>(right), static_cast<std::size_t>(rightLength)));
}

}  // namespace

void registerAccessCollation(sqlite3* db) {
    UErrorCode status = U_ZERO_ERROR;
    // Root order at secondary strength: "abc" = "ABC" and "Ä" = "ä", but "a" <> "ä"; blanks and
    // punctuation are not ignorable, so " 0004 " sorts before "0004".
    CollatorPtr collator(ucol_open("", &status));
    if (U_FAILURE(status) || !collator) {
        throw DataError(std::string("cannot create the ACCESS text collation: ") + u_errorName(status));
    }
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if (U_FAILURE(status)) {
        throw DataError(std::string("cannot set up the ACCESS text collation: ") + u_errorName(status));
    }
    // Once registered, SQLite owns the collator and closes it with the connection; when registering
    // fails it stays ours.
    const int rc =
        sqlite3_create_collation_v2(db, "ACCESS", SQLITE_UTF8, collator.get(), &compareAccess, &destroyCollator);
    if (rc != SQLITE_OK) {
        throw DataError(std::string("cannot register the ACCESS text collation: ") + sqlite3_errmsg(db));
    }
    collator.release();
    registerDecimalCollation(db);
}

void registerDecimalCollation(sqlite3* db) {
    if (sqlite3_create_collation(db, "ACCESS_DECIMAL", SQLITE_UTF8, nullptr, &compareCollated) != SQLITE_OK) {
        throw DataError(std::string("cannot register the ACCESS_DECIMAL collation: ") + sqlite3_errmsg(db));
    }
}

}  // namespace kaven::data
