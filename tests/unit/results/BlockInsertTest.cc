// Multi-row inserts that bind a row again only when its values changed: every row still holds
// the values of its own sample, whether a node moved, stood still, or moved by the least step a
// double can make, and a missing value (NaN) is NULL, then a value again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "results/BlockInsert.h"
#include "results/SqliteDatabase.h"
#include "results/SqliteStatement.h"

namespace {

constexpr int VALUES = 2;
constexpr const char* HEAD = "INSERT INTO sample (run, node, t, x, y) VALUES ";

struct Sample {
    double t;
    std::vector<double> values;  // x, y of each row
};

class BlockInsertRows : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = std::make_unique<SqliteDatabase>(dir_.file("rows.db"),
                                               SqliteDatabase::Mode::READ_WRITE_CREATE);
        db_->exec("CREATE TABLE sample (run INTEGER, node INTEGER, t REAL, x REAL, y REAL)");
    }
    void TearDown() override { db_.reset(); }

    // Writes the samples through one BlockInsert of `rows` rows, then checks every row.
    void writeAndCompare(size_t rows, const std::vector<Sample>& samples) {
        BlockInsert insert(*db_, HEAD, VALUES, 7, rows);
        for (size_t r = 0; r < rows; ++r) insert.bindKey(r, static_cast<int64_t>(r));
        for (const Sample& sample : samples) insert.insert(sample.t, sample.values.data(), VALUES);
        SqliteStatement query =
            db_->prepare("SELECT run, node, t, x, y FROM sample ORDER BY rowid");
        for (const Sample& sample : samples) {
            for (size_t r = 0; r < rows; ++r) {
                ASSERT_TRUE(query.step());
                EXPECT_EQ(query.columnInt(0), 7);
                EXPECT_EQ(query.columnInt(1), static_cast<int64_t>(r));
                EXPECT_EQ(query.columnDouble(2), sample.t);
                for (int v = 0; v < VALUES; ++v) {
                    double want = sample.values[r * VALUES + static_cast<size_t>(v)];
                    if (std::isnan(want)) {
                        EXPECT_TRUE(query.isNull(3 + v)) << "t " << sample.t << " row " << r;
                        continue;
                    }
                    double got = query.columnDouble(3 + v);
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                        << "t " << sample.t << " row " << r << ": " << got << " for " << want;
                }
            }
        }
        EXPECT_FALSE(query.step());
    }

    TestFolder dir_{"kv-blockinsert"};
    std::unique_ptr<SqliteDatabase> db_;
};

// Row 0 stands still, then only its y changes; row 1 moves; row 2 moves by one bit, goes
// missing and comes back.
TEST_F(BlockInsertRows, EachRowHoldsItsOwnSamplesValues) {
    const double near = std::nextafter(0.1, 1.0);
    writeAndCompare(3, {{0.0, {1.5, 2.5, 10, 20, 0.1, 4}},
                        {0.2, {1.5, 2.5, 11, 21, near, 4}},
                        {0.4, {1.5, 2.5, 12, 22, NAN, 4}},
                        {0.6, {1.5, 2.75, 12, 22, NAN, 4}},
                        {0.8, {1.5, 2.75, 13, 23, 0.1, 4}}});
}

// More rows than one statement takes: the blocks after the first keep their own values.
TEST_F(BlockInsertRows, RowsBeyondTheFirstStatementKeepTheirValues) {
    constexpr size_t ROWS = 300;
    std::vector<Sample> samples;
    for (int s = 0; s < 4; ++s) {
        Sample sample{s * 0.2, {}};
        for (size_t r = 0; r < ROWS; ++r) {
            bool moves = r % 2 == 1;
            sample.values.push_back(moves ? r + s * 0.5 : r);
            sample.values.push_back(moves ? -(r + s * 0.25) : -(r + 1.0));
        }
        samples.push_back(sample);
    }
    writeAndCompare(ROWS, samples);
}

}  // namespace
