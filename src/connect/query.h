// Query: a statement bound to a connection, with ":name" parameters; when opened it is a Dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/connection.h"
#include "core/dataset.h"
#include "core/value.h"

namespace kaven::data {

class Query : public Dataset {
public:
    explicit Query(std::string name = {});

    const std::string& name() const { return name_; }

    // Binds the query to a connection; later statements run there.
    void setConnection(Connection& connection);
    Connection* connection() const { return connection_; }

    // Replaces the statement (an open query is closed first). The text is sent unchanged except that
    // each ":name" outside quoted literals becomes a bound parameter ("::" is left alone).
    void setSql(std::string_view sql);
    // The same for a select of one table's rows, which the destination can write back.
    void setSql(const TableSelect& select);
    const std::string& sql() const { return sql_; }
    std::vector<std::string> paramNames() const;

    // Sets a parameter by name (DataError when the statement has no such parameter).
    void setParam(std::string_view name, Value value);

    // open: runs the statement and holds its rows; execSql: runs a statement without rows.
    // Both throw DataError on failure.
    void open();
    void execSql();
    // Like execSql, but the destination may hold the statement back and send it later with others
    // (see Backend::executeLater). rowsAffected is not known then.
    void execSqlLater();
    // Discards the result set and any pending edit; closing a closed query does nothing.
    void close();
    bool active() const { return isOpen(); }
    std::int64_t rowsAffected() const { return rowsAffected_; }

private:
    std::vector<Value> boundValues() const;  // the value of each "?" in order

    std::string name_;
    Connection* connection_ = nullptr;
    std::string sql_;
    std::vector<std::pair<std::string, Value>> params_;  // in order of first appearance
    std::vector<std::string> placeholderOrder_;          // parameter name for each "?"
    std::vector<std::size_t> placeholderParam_;          // its place in params_
    std::string odbcSql_;                                // the statement with "?" placeholders
    std::optional<TableSelect> rowsOf_;                  // the table it selects, its rest with "?"
    std::int64_t rowsAffected_ = 0;
};

}  // namespace kaven::data
