// What the refresh and verify tests compare: the whole destination as a text, and a fresh web
// system to run into.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace kaven::test {

// Every row of every destination table with its xmin (the transaction that last wrote it), and
// every sequence's position: equal texts mean nothing was written in between.
inline std::string destinationState(const PgTestDatabase& db) {
    std::string state;
    for (const auto& table : db.query("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                      "'public' AND table_type = 'BASE TABLE' ORDER BY 1")) {
        state += "== " + table[0] + "\n";
        for (const auto& row :
             db.query("SELECT xmin::text, t::text FROM \"" + table[0] + "\" t ORDER BY t::text, xmin::text"))
            state += row[0] + " " + row[1] + "\n";
    }
    for (const auto& row : db.query("SELECT sequencename, last_value FROM pg_sequences ORDER BY 1"))
        state += row[0] + " " + row[1] + "\n";
    return state;
}

// A fresh web system: its two groups and the template user the holders take their secrets from.
inline void seedWebSystem(const PgTestDatabase& db) {
    std::ifstream in(std::string(KAVEN_SOURCE_DIR) + "/schema/demo_seed.sql");
    std::stringstream seed;
    seed << in.rdbuf();
    db.exec(seed.str());
}

}  // namespace kaven::test
