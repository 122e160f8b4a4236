// A multi-row INSERT for a set of rows that recurs at every sample (every node's position,
// every series' value): the run and the time are shared by the rows, each row's key (a node id,
// a series name) is bound once, and only the values are bound for each use. One statement per
// block of rows costs a fraction of one per row.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "results/SqliteDatabase.h"
#include "results/SqliteStatement.h"

class BlockInsert {
  public:
    // `head` names the table and its columns in the order run, key, t, then `valueColumns`
    // value columns: "INSERT INTO position (run, node, t, x, y, lon, lat) VALUES ".
    BlockInsert(SqliteDatabase& db, std::string_view head, int valueColumns, int64_t run,
                size_t rows);

    void bindKey(size_t row, int64_t key);
    void bindKey(size_t row, std::string_view key);
    // Inserts every row at time t; `values` holds `given` values per row (NaN: NULL), which go
    // into its first value columns; the others stay NULL. A row whose values equal those its
    // parameters hold from the last insert (a node that stands still) is not bound again.
    void insert(double t, const double* values, int given);

    size_t getRows() const { return rows_; }

  private:
    // Rows per statement; a set larger than this takes several.
    static constexpr size_t BLOCK_ROWS = 128;
    static constexpr int RUN_PARAMETER = 1;
    static constexpr int TIME_PARAMETER = 2;
    static constexpr int FIRST_ROW_PARAMETER = 3;

    int keyParameter(size_t rowInBlock) const;

    int valueColumns_;
    size_t rows_;
    std::vector<SqliteStatement> blocks_;
    // The values bound at the last insert, `boundGiven_` per row; none before the first.
    std::vector<double> bound_;
    int boundGiven_ = 0;
};
