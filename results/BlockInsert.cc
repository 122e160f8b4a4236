// Multi-row inserts of recurring rows, the keys bound once.
#include "results/BlockInsert.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// "(?1, ?K, ?2, ?K+1, ...)": the run, the row's key, the time, the row's values.
std::string rowValues(int key, int valueColumns) {
    std::string sql = "(?1, ?" + std::to_string(key) + ", ?2";
    for (int v = 1; v <= valueColumns; ++v) sql += ", ?" + std::to_string(key + v);
    return sql + ")";
}

}  // namespace

BlockInsert::BlockInsert(SqliteDatabase& db, std::string_view head, int valueColumns, int64_t run,
                         size_t rows)
    : valueColumns_(valueColumns), rows_(rows) {
    // 300 rows make three statements, of 128, 128 and 44 rows; no rows make none, and insert()
    // then does nothing.
    for (size_t first = 0; first < rows; first += BLOCK_ROWS) {
        size_t count = std::min(BLOCK_ROWS, rows - first);
        std::string sql(head);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) sql += ", ";
            sql += rowValues(keyParameter(i), valueColumns);
        }
        blocks_.push_back(db.prepare(sql));
        // Bound once for the statement's whole life, so the binding has to survive each run of it.
        blocks_.back().bind(RUN_PARAMETER, run);
    }
}

int BlockInsert::keyParameter(size_t rowInBlock) const {
    // With 4 value columns a row takes 5 parameters: row 0 has its key at 3 and its values at 4 to
    // 7, and row 1 has its key at 8.
    return FIRST_ROW_PARAMETER + static_cast<int>(rowInBlock) * (1 + valueColumns_);
}

void BlockInsert::bindKey(size_t row, int64_t key) {
    // Row 130 is row 2 of block 1. A key left unbound would be inserted as NULL.
    blocks_[row / BLOCK_ROWS].bind(keyParameter(row % BLOCK_ROWS), key);
}

void BlockInsert::bindKey(size_t row, std::string_view key) {
    blocks_[row / BLOCK_ROWS].bind(keyParameter(row % BLOCK_ROWS), key);
}

// `given` must not exceed the number of value columns, or a row's last values would land on the
// next row's key.
void BlockInsert::insert(double t, const double* values, int given) {
    bool fresh = given != boundGiven_;
    if (fresh) {
        // These zeros only size the copy and are not what the statements hold, so `fresh` makes
        // every row bind instead of compare.
        bound_.assign(rows_ * static_cast<size_t>(given), 0.0);
        boundGiven_ = given;
    }
    size_t rowBytes = static_cast<size_t>(given) * sizeof(double);
    double* bound = bound_.data();
    for (size_t b = 0; b < blocks_.size(); ++b) {
        SqliteStatement& block = blocks_[b];
        block.bind(TIME_PARAMETER, t);
        size_t count = std::min(BLOCK_ROWS, rows_ - b * BLOCK_ROWS);
        // Both pointers advance in the loop header, so a skipped row still moves them on, and they
        // run on from one block to the next.
        for (size_t i = 0; i < count; ++i, values += given, bound += given) {
            // Bit for bit: 0.0 and -0.0 differ, and a NaN (bound as NULL) equals itself.
            if (!fresh && std::memcmp(values, bound, rowBytes) == 0) continue;
            std::memcpy(bound, values, rowBytes);
            int key = keyParameter(i);
            for (int v = 0; v < given; ++v) block.bind(key + 1 + v, values[v]);
        }
        block.run();
    }
}
