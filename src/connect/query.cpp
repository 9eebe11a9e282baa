// Query: a statement with ":name" parameters run on a connection, and the parsing of ADO-style
// connection strings.
#include "connect/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/conversions.h"
#include "core/errors.h"

namespace kaven::data {
namespace {

// The cast matters for bytes above 127, as in UTF-8 text, because a negative char is not valid
// input for std::isalpha. A digit cannot start a name, so ":30" stays plain text.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

Query::Query(std::string name) : name_(std::move(name)) {}

// Only the address is kept, so the connection must outlive its use by the query.
void Query::setConnection(Connection& connection) { connection_ = &connection; }

void Query::setSql(const TableSelect& select) {
    const std::string sql = select.sql();
    // Has to run before rowsOf_ is set, because it clears rowsOf_ and builds the odbcSql_ that is
    // cut below.
    setSql(sql);
    // The head names the table only: the parameters are all in the rest.
    const std::size_t head = sql.size() - select.rest.size();
    // Without parameters the head is equally long in both texts, so its length also cuts the
    // translated one. After a head of 14 characters, a rest " WHERE id = :id" is stored as " WHERE
    // id = ?". The std::min keeps substr from throwing.
    rowsOf_ = TableSelect{select.table, odbcSql_.substr(std::min(head, odbcSql_.size()))};
}

void Query::setSql(std::string_view sql) {
    close();
    // Comes before the shortcut below; otherwise a plain statement with the same text would still
    // be run as a table's rows.
    rowsOf_.reset();
    // The same statement again parses the same: its parameters keep their values either way.
    if (sql == sql_) return;
    sql_ = sql;
    odbcSql_.clear();
    placeholderOrder_.clear();
    placeholderParam_.clear();
    // Collected apart from params_, which is still needed for the values set under the previous
    // statement.
    std::vector<std::pair<std::string, Value>> params;
    std::size_t i = 0;
    // Comments and quotes are tested before colons, so a colon inside them is never a parameter.
    // For "a = :id OR b = :ID OR c = :x" the result has three "?", params_ holds id and x, and
    // placeholderParam_ is 0, 0, 1.
    while (i < sql_.size()) {
        char c = sql_[i];
        if (c == '-' && i + 1 < sql_.size() && sql_[i + 1] == '-') {
            // A line comment runs to the end of its line; quotes and colons in it mean nothing.
            std::size_t end = sql_.find('\n', i);
            end = end == std::string::npos ? sql_.size() : end;
            odbcSql_.append(sql_, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < sql_.size() && sql_[i + 1] == '*') {
            std::size_t end = sql_.find("*/", i + 2);
            end = end == std::string::npos ? sql_.size() : end + 2;
            odbcSql_.append(sql_, i, end - i);
            i = end;
        } else if (c == '\'' || c == '"') {
            // A quoted literal or identifier goes through whole; a doubled quote inside it simply
            // closes and reopens it.
            std::size_t end = sql_.find(c, i + 1);
            // Without a closing quote the rest of the text is copied unchanged.
            end = end == std::string::npos ? sql_.size() : end + 1;
            odbcSql_.append(sql_, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < sql_.size() && sql_[i + 1] == ':') {
            // Both colons are taken at once; otherwise the second one in "::text" would start a
            // parameter named text.
            odbcSql_ += "::";
            i += 2;
        } else if (c == ':' && i + 1 < sql_.size() && isNameStart(sql_[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql_.size() && isNamePart(sql_[end]))
                ++end;
            std::string name = sql_.substr(i + 1, end - i - 1);
            placeholderOrder_.push_back(name);
            auto known = std::find_if(params.begin(), params.end(),
                                      [&](const auto& p) { return sameTextIgnoringCase(p.first, name); });
            // For a new name `known` is the end, so the difference is the index the name is about
            // to get. It must be computed before emplace_back, which can invalidate the iterator.
            placeholderParam_.push_back(static_cast<std::size_t>(known - params.begin()));
            if (known == params.end()) {
                // A parameter of the same name keeps the value set before the statement changed.
                auto previous = std::find_if(params_.begin(), params_.end(),
                                             [&](const auto& p) { return sameTextIgnoringCase(p.first, name); });
                params.emplace_back(name, previous == params_.end() ? Value() : previous->second);
            }
            odbcSql_ += '?';
            i = end;
        } else {
            odbcSql_ += c;
            ++i;
        }
    }
    // Values of parameters that the new statement does not name are dropped here.
    params_ = std::move(params);
}

std::vector<std::string> Query::paramNames() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : params_)
        names.push_back(name);
    return names;
}

void Query::setParam(std::string_view name, Value value) {
    auto found = std::find_if(params_.begin(), params_.end(),
                              [&](const auto& p) { return sameTextIgnoringCase(p.first, name); });
    if (found == params_.end())
        throw DataError(
            fmt::format("the statement of {} has no parameter \"{}\"", name_.empty() ? "the query" : name_, name));
    found->second = std::move(value);
}

// Repeats a value for each place its parameter appears: with id = 7, x = 1 and places 0, 0, 1 the
// result is 7, 7, 1.
std::vector<Value> Query::boundValues() const {
    std::vector<Value> values;
    values.reserve(placeholderParam_.size());
    for (const std::size_t param : placeholderParam_)
        values.push_back(params_[param].second);
    return values;
}

void Query::open() {
    // Earlier rows are gone before anything can fail, so a failed open leaves the query closed
    // rather than showing old rows.
    close();
    if (!connection_) throw DataError(fmt::format("{} has no connection", name_.empty() ? "the query" : name_));
    ResultSet result = rowsOf_ ? connection_->backend().selectRowsOf(*rowsOf_, odbcSql_, boundValues())
                               : connection_->backend().select(odbcSql_, boundValues());
    load(std::move(result.columns), std::move(result.rows), std::move(result.writer), std::move(result.identities));
}

void Query::execSql() {
    if (!connection_) throw DataError(fmt::format("{} has no connection", name_.empty() ? "the query" : name_));
    // Rows already held stay open. If the statement throws, rowsAffected_ keeps its earlier count.
    rowsAffected_ = connection_->backend().execute(odbcSql_, boundValues());
}

void Query::execSqlLater() {
    if (!connection_) throw DataError(fmt::format("{} has no connection", name_.empty() ? "the query" : name_));
    // Clears the count of an earlier execSql, which could be mistaken for this statement's.
    rowsAffected_ = 0;
    // The values are collected now, so setParam can be called for the next record without changing
    // this statement.
    connection_->backend().executeLater(odbcSql_, boundValues());
}

void Query::close() {
    if (isOpen()) unload();
}

}  // namespace kaven::data
