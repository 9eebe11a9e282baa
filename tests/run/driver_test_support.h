// Shared pieces of the driver's tests: a small departments source, a converter table entry that
// only records that it was called, and the check that a run gave the window back as it found it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/driver.h"
#include "run/run_harness.h"

namespace kaven::test {

inline const std::vector<std::string> kFiveDepartments = {
    "CREATE TABLE DepartmentData (DepartmentNo TEXT, DepartmentName TEXT)",
    "INSERT INTO DepartmentData VALUES ('01','One'),('02','Two'),('03','Three'),('04','Four'),('05','Five')",
};

// Records which converters the driver called, in order.
struct CallLog {
    std::vector<std::string> calls;
    run::Converter recorder(const std::string& name) {
        return [this, name](run::Workspace&) { calls.push_back(name); };
    }
};

inline void expectWindowRestored(RunHarness& h) {
    EXPECT_TRUE(h.window.windowEnabled);
    EXPECT_FALSE(h.progress.exists);
    ASSERT_FALSE(h.progress.statusTexts.empty());
    EXPECT_EQ(h.progress.statusTexts.back(), "");
    EXPECT_FALSE(h.progress.busyCursor);
    EXPECT_FALSE(h.ws.adoSource().connected());
    EXPECT_FALSE(h.ws.adoDestination1().connected());
}

}  // namespace kaven::test
