// Setting a statement on a query and opening it.
#include "run/statement.h"

namespace kaven::run {

namespace {

// Shared by both `setStatement` overloads and, through `openWith`, by both `reopen` overloads;
// `Statement` is either SQL text or a `TableSelect`. The query comes back unopened, so the caller
// still chooses between running and opening it.
template <typename Statement>
data::Query& setWith(data::Query& query, const Statement& sql, const StatementParams& params) {
    query.close();
    query.setSql(sql);
    // Parameters follow `setSql`, so they are set on the new statement and not on the one it
    // replaces.
    for (const auto& [name, value] : params)
        query.setParam(name, value);
    return query;
}

template <typename Statement>
void openWith(data::Query& query, const Statement& sql, const StatementParams& params, const FieldList* fields) {
    setWith(query, sql, params).open();
    // Resolving waits until the query is open, because the fields are checked against the opened
    // statement.
    if (fields) fields->resolve();
}

}  // namespace

data::Query& setStatement(data::Query& query, std::string_view sql, const StatementParams& params) {
    return setWith(query, sql, params);
}

data::Query& setStatement(data::Query& query, const data::TableSelect& rows, const StatementParams& params) {
    return setWith(query, rows, params);
}

void reopen(data::Query& query, std::string_view sql, const StatementParams& params, const FieldList* fields) {
    openWith(query, sql, params, fields);
}

void reopen(data::Query& query, const data::TableSelect& rows, const StatementParams& params, const FieldList* fields) {
    openWith(query, rows, params, fields);
}

}  // namespace kaven::run
