// A prepared statement per row count, made when first asked for.
#include "results/RowCountStatements.h"

#include <utility>

RowCountStatements::RowCountStatements(SqliteDatabase& db,
                                       std::function<std::string(size_t)> sqlFor, size_t maxRows)
    : db_(db), sqlFor_(std::move(sqlFor)), maxRows_(maxRows), statements_(maxRows) {}

SqliteStatement& RowCountStatements::forRows(size_t rows) {
    std::optional<SqliteStatement>& statement = statements_.at(rows - 1);
    if (!statement) statement.emplace(db_.prepare(sqlFor_(rows)));
    return *statement;
}
