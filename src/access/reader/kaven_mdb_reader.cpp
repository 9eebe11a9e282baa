// kaven-mdb-reader FILE: copies the Access file into an in-memory SQLite database and writes it,
// serialised, as one answer frame on standard output. The database password comes on standard
// input. Started by the tool for each file it reads; not meant to be run by hand.
#include <cstdio>
#include <string>

#include "access/reader/access_copy.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kaven-mdb-reader FILE  (the database password on standard input)\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    return kaven::data::access::answerOnStandardOutput(
        [&](const std::string& password) { return kaven::data::access::copyAccessFile(path, password); });
}
