// Reading the recorded positions of a run database as a trace, row by row.
#include "trace/RunDbTraceReader.h"

#include <cmath>

#include "results/ResultsError.h"
#include "results/RunSchema.h"
#include "results/SqliteDatabase.h"
#include "results/SqliteStatement.h"
#include "trace/TraceError.h"

namespace {

// Sorted by SQLite (which spills a large sort to temporary files), never held here.
constexpr const char* POSITIONS_SQL =
    "SELECT node.path, position.t, position.x, position.y, position.rowid FROM position "
    "JOIN node ON node.run = position.run AND node.id = position.node "
    "WHERE position.run = ? ORDER BY position.t, position.node";
// The run with the highest id counts as the last. selectLastRun reads the columns by position, so
// columns 1 to 4 must stay in the order of Playground's members.
constexpr const char* LAST_RUN_SQL =
    "SELECT id, latitude, longitude, width, height FROM run ORDER BY id DESC LIMIT 1";

// A results error names the file already; a trace error puts it in front itself.
std::string withoutFileName(const std::string& text, const std::string& fileName) {
    // With file "a.db", the text "a.db: no such table" becomes "no such table"; a text that
    // doesn't start with the prefix comes back whole.
    std::string prefix = fileName + ": ";
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

}  // namespace

// The steps depend on each other: the schema is checked before the first query, and run_ must be
// set before it is bound. The TraceError that selectLastRun raises for an empty database isn't a
// ResultsError, so it passes the catch unchanged.
RunDbTraceReader::RunDbTraceReader(const std::string& fileName) : TraceReader(fileName) {
    try {
        db_ = std::make_unique<SqliteDatabase>(fileName, SqliteDatabase::Mode::READ_ONLY);
        RunSchema::checkReadable(*db_);
        selectLastRun();
        positions_ = std::make_unique<SqliteStatement>(db_->prepare(POSITIONS_SQL));
        positions_->bind(1, run_);
    } catch (const ResultsError& error) {
        throw TraceError(fileName, 0, "", withoutFileName(error.what(), fileName));
    }
}

// Defined here, where both SQLite classes are complete; the header only declares them, and
// unique_ptr needs the full type to delete. Members go in reverse order, so the statement is
// destroyed before its database.
RunDbTraceReader::~RunDbTraceReader() = default;

void RunDbTraceReader::selectLastRun() {
    SqliteStatement lastRun = db_->prepare(LAST_RUN_SQL);
    if (!lastRun.step()) throw TraceError(getFileName(), 0, "", "the database holds no run");
    run_ = lastRun.columnInt(0);
    bool hasPlayground = true;
    // A single null among the four leaves playground_ empty, and TraceProjection then takes the
    // size from the trace's extent.
    for (int column = 1; column <= 4; ++column) hasPlayground &= !lastRun.isNull(column);
    if (hasPlayground)
        playground_ = Playground{lastRun.columnDouble(1), lastRun.columnDouble(2),
                                 lastRun.columnDouble(3), lastRun.columnDouble(4)};
}

bool RunDbTraceReader::next(TraceRecord& record) {
    try {
        if (!positions_->step()) return false;
        record.nodeId = positions_->columnText(0);
        record.sample = {positions_->columnDouble(1), positions_->columnDouble(2),
                         positions_->columnDouble(3)};
        // A database has no text lines, so the rowid stands in for the line number.
        record.line = positions_->columnInt(4);
        record.provisional = false;
    } catch (const ResultsError& error) {
        throw TraceError(getFileName(), 0, "", withoutFileName(error.what(), getFileName()));
    }
    const TraceSample& sample = record.sample;
    if (!std::isfinite(sample.time) || !std::isfinite(sample.x) || !std::isfinite(sample.y))
        throw TraceError(
            getFileName(), 0, record.nodeId,
            "position row " + std::to_string(record.line) + ": time or coordinates are not finite");
    // Never moves back, because the query sorts by time; TraceStream relies on this to tell which
    // times are complete.
    frontier_ = sample.time;
    return true;
}
