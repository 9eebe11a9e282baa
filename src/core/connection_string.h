// ADO-style connection strings ("Provider=...;Data Source=...;..."): their keys and values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kaven::data {

// Splits an ADO-style connection string into its keys and values. Values may be quoted with
// "..." or '...' (a doubled quote inside stands for one); keys compare without letter case.
// Returns the pairs in order; a later key of the same name wins in lookups.
std::vector<std::pair<std::string, std::string>> parseConnectionString(std::string_view connectionString);
std::string connectionStringValue(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key);

}  // namespace kaven::data
