// Statements that write a varying number of rows at once (the links that begin or end at one
// sample), one prepared statement per row count, made on first use and kept.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "results/SqliteDatabase.h"
#include "results/SqliteStatement.h"

class RowCountStatements {
  public:
    // `sqlFor(rows)` is the statement's text for that many rows; `maxRows` the most in one.
    RowCountStatements(SqliteDatabase& db, std::function<std::string(size_t)> sqlFor,
                       size_t maxRows);

    size_t getMaxRows() const { return maxRows_; }
    // The statement for 1 to getMaxRows() rows.
    SqliteStatement& forRows(size_t rows);

  private:
    SqliteDatabase& db_;
    std::function<std::string(size_t)> sqlFor_;
    size_t maxRows_;
    std::vector<std::optional<SqliteStatement>> statements_;  // by row count - 1
};
