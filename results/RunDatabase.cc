// Writing a run into a run database with prepared statements and batched commits.
#include "results/RunDatabase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "results/BufferedWalVfs.h"
#include "results/ResultsError.h"
#include "results/RunSchema.h"

namespace {

constexpr int POSITION_COLUMNS = 7;
constexpr const char* POSITION_INSERT =
    "INSERT INTO position (run, node, t, x, y, lon, lat) VALUES ";
constexpr const char* POSITION_VALUES = "(?, ?, ?, ?, ?, ?, ?)";

// The statements that write several rows say OR FAIL: a failing row ends the statement without
// taking back the rows before it, so SQLite keeps no statement journal for them (a copy of
// every page they change). A failure ends the recording with an error either way.
constexpr const char* SAMPLE_HEAD =
    "INSERT OR FAIL INTO position (run, node, t, x, y, lon, lat) VALUES ";
constexpr int SAMPLE_VALUES = 4;
constexpr const char* SERIES_HEAD = "INSERT OR FAIL INTO series (run, name, t, value) VALUES ";
// The links that begin or end at one sample share its time: one statement for up to this many.
constexpr size_t LINK_BLOCK = 32;
constexpr int SERIES_VALUES = 1;
// Every period that began counts as a link that came up; durations are those of the periods
// that also ended (NULL: a period still up at the end, which has no duration yet).
constexpr const char* LINK_DURATIONS = "SELECT down - up FROM link WHERE run = ?";

// "(?1, ?3, ?4, ?2), (?1, ?5, ?6, ?2), ...": the run, each link's a and b, the shared time.
std::string linkInsert(size_t rows) {
    std::string sql = "INSERT OR FAIL INTO link (run, a, b, up) VALUES ";
    for (size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ", ";
        sql += "(?1, ?" + std::to_string(3 + 2 * i) + ", ?" + std::to_string(4 + 2 * i) + ", ?2)";
    }
    return sql;
}

std::string positionInsert(size_t rows) {
    std::string sql = POSITION_INSERT;
    for (size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ", ";
        sql += POSITION_VALUES;
    }
    return sql;
}

// WAL lets a reader open the file while a run writes it. Without synchronisation every commit
// still survives a crash or kill of the process (the data is with the operating system); only
// a crash of the machine may lose or damage the last of a run, which the same seed repeats.
// Waiting for the disk at each checkpoint would halve the speed of a batch run. Set first, so
// that switching a new file to WAL does not wait for the disk either (some milliseconds).
//
// Debian's SQLite zeroes, by default, the space that deleted content leaves and the free space
// of every page it builds (secure_delete); a run's rows are only ever added (a link's end
// rewrites its row), so that protects nothing here and costs the writer 2 % of its work.
SqliteDatabase& prepared(SqliteDatabase& db) {
    db.exec("PRAGMA synchronous = OFF");
    db.exec("PRAGMA secure_delete = OFF");
    db.useWriteAheadLog();
    RunSchema::apply(db);
    return db;
}

}  // namespace

RunDatabase::RunDatabase(const std::string& fileName)
    : db_(fileName, SqliteDatabase::Mode::READ_WRITE_CREATE, BufferedWalVfs::name()),
      insertNode_(prepared(db_).prepare(
          "INSERT INTO node (run, id, path, grp, kind, color) VALUES (?, ?, ?, ?, ?, ?)")),
      insertPosition_(db_.prepare(positionInsert(1))),
      insertPositionBlock_(db_.prepare(positionInsert(POSITION_BLOCK))),
      insertLinks_(db_, linkInsert, LINK_BLOCK),
      closeLink_(db_.prepare("UPDATE link SET down = ? WHERE rowid = ?")),
      updateProgress_(
          db_.prepare("UPDATE run SET sim_time = ?, events = ?, wall_seconds = ? WHERE id = ?")),
      insertScalar_(
          db_.prepare("INSERT INTO scalar (run, module, name, value) VALUES (?, ?, ?, ?)")) {}

RunDatabase::~RunDatabase() {
    try {
        flushPositions();
        if (db_.inTransaction()) db_.commit();
    } catch (const ResultsError&) {
    }
}

int64_t RunDatabase::startRun(const RunInfo& info) {
    // An id of NULL takes the next free one.
    SqliteStatement insert = db_.prepare(
        "INSERT INTO run (network, config, seed, started_at, latitude, longitude, width, "
        "height, record_interval, scheduler, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, info.network)
        .bind(2, info.config)
        .bind(3, info.seed)
        .bind(4, info.startedAt)
        .bind(5, info.latitude)
        .bind(6, info.longitude)
        .bind(7, info.width)
        .bind(8, info.height)
        .bind(9, info.recordInterval)
        .bind(10, info.scheduler);
    if (info.id)
        insert.bind(11, *info.id);
    else
        insert.bindNull(11);
    if (info.id) refuseTakenId(*info.id);
    db_.begin();
    insert.run();
    runId_ = db_.lastInsertRowId();
    return runId_;
}

void RunDatabase::refuseTakenId(int64_t id) {
    SqliteStatement taken = db_.prepare("SELECT 1 FROM run WHERE id = ?");
    if (!taken.bind(1, id).step()) return;
    throw ResultsError(db_.getFileName() + " already holds a run with the id " +
                       std::to_string(id));
}

void RunDatabase::addNode(const NodeInfo& node) {
    insertNode_.bind(1, runId_)
        .bind(2, node.id)
        .bind(3, node.path)
        .bind(4, node.grp)
        .bind(5, node.kind)
        .bind(6, node.color)
        .run();
}

void RunDatabase::addPosition(int64_t node, double t, double x, double y, std::optional<double> lon,
                              std::optional<double> lat) {
    pendingPositions_.push_back({node, t, x, y, lon, lat});
    if (pendingPositions_.size() < POSITION_BLOCK) return;
    for (size_t i = 0; i < POSITION_BLOCK; ++i)
        bindPosition(insertPositionBlock_, static_cast<int>(i) * POSITION_COLUMNS + 1,
                     pendingPositions_[i]);
    insertPositionBlock_.run();
    pendingPositions_.clear();
}

void RunDatabase::flushPositions() {
    for (const PositionRow& row : pendingPositions_) {
        bindPosition(insertPosition_, 1, row);
        insertPosition_.run();
    }
    pendingPositions_.clear();
}

void RunDatabase::bindPosition(SqliteStatement& statement, int first,
                               const PositionRow& row) const {
    statement.bind(first, runId_)
        .bind(first + 1, row.node)
        .bind(first + 2, row.t)
        .bind(first + 3, row.x)
        .bind(first + 4, row.y)
        .bind(first + 5, row.lon)
        .bind(first + 6, row.lat);
}

void RunDatabase::prepareSamples(const std::vector<int64_t>& nodes) {
    sampleInsert_.emplace(db_, SAMPLE_HEAD, SAMPLE_VALUES, runId_, nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) sampleInsert_->bindKey(i, nodes[i]);
}

void RunDatabase::addSample(double t, const double* values, int given) {
    if (!sampleInsert_) throw ResultsError(db_.getFileName() + ": a sample before the nodes");
    sampleInsert_->insert(t, values, given);
}

void RunDatabase::prepareSeries(const std::vector<std::string>& names) {
    seriesInsert_.emplace(db_, SERIES_HEAD, SERIES_VALUES, runId_, names.size());
    for (size_t i = 0; i < names.size(); ++i) seriesInsert_->bindKey(i, names[i]);
}

void RunDatabase::addSeries(double t, const double* values) {
    if (!seriesInsert_) throw ResultsError(db_.getFileName() + ": series before their names");
    seriesInsert_->insert(t, values, SERIES_VALUES);
}

void RunDatabase::addScalar(const std::string& module, const std::string& name, double value) {
    insertScalar_.bind(1, runId_).bind(2, module).bind(3, name);
    if (std::isnan(value))
        insertScalar_.bindNull(4);
    else
        insertScalar_.bind(4, value);
    insertScalar_.run();
}

// One pass in the table's order, with the arithmetic of SQL's avg() (the values added in that
// order, then divided by their count), instead of a query for the counts and a sorted one for
// the median: the same figures for a fraction of the work.
void RunDatabase::addLinkScalars(const std::string& module) {
    SqliteStatement durations = db_.prepare(LINK_DURATIONS);
    durations.bind(1, runId_);
    int64_t cameUp = 0;
    double sum = 0;
    std::vector<double> ended;
    for (; durations.step(); ++cameUp) {
        if (durations.isNull(0)) continue;
        ended.push_back(durations.columnDouble(0));
        sum += ended.back();
    }
    double mean = ended.empty() ? NAN : sum / static_cast<double>(ended.size());
    addScalar(module, "links_up", static_cast<double>(cameUp));
    addScalar(module, "link_duration.mean", mean);
    addScalar(module, "link_duration.median", median(ended));
}

// The middle value, or the mean of the two middle ones; NaN for none.
double RunDatabase::median(std::vector<double>& values) {
    if (values.empty()) return NAN;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) return *middle;
    double above = *std::min_element(middle + 1, values.end());
    return (*middle + above) / 2;
}

// The rows of one statement are numbered one after the other: each takes the highest so far
// plus one, and no other connection writes while this one holds the transaction.
void RunDatabase::openLinks(const std::vector<std::pair<int64_t, int64_t>>& pairs, double up,
                            std::vector<int64_t>& rows) {
    rows.clear();
    for (size_t first = 0; first < pairs.size(); first += LINK_BLOCK) {
        size_t count = std::min(LINK_BLOCK, pairs.size() - first);
        SqliteStatement& insert = insertLinks_.forRows(count);
        insert.bind(1, runId_).bind(2, up);
        for (size_t i = 0; i < count; ++i)
            insert.bind(static_cast<int>(3 + 2 * i), pairs[first + i].first)
                .bind(static_cast<int>(4 + 2 * i), pairs[first + i].second);
        insert.run();
        int64_t last = db_.lastInsertRowId();
        for (size_t i = 0; i < count; ++i)
            rows.push_back(last - static_cast<int64_t>(count - 1 - i));
    }
}

// One statement per row: "rowid IN (...)" builds a temporary table for its list, which costs
// more than the statements it saves.
void RunDatabase::closeLinks(const std::vector<int64_t>& rows, double down) {
    closeLink_.bind(1, down);
    for (int64_t row : rows) closeLink_.bind(2, row).run();
}

void RunDatabase::writeProgress(const Progress& progress) {
    updateProgress_.bind(1, progress.simTime)
        .bind(2, progress.events)
        .bind(3, progress.wallSeconds)
        .bind(4, runId_)
        .run();
}

void RunDatabase::commit(const Progress& progress) {
    flushPositions();
    writeProgress(progress);
    db_.commit();
    afterCommit();
    db_.begin();
}

void RunDatabase::deferCheckpoints(std::function<void()> wake) {
    wakeCheckpointer_ = std::move(wake);
    db_.watchLog();
}

void RunDatabase::afterCommit() {
    if (!wakeCheckpointer_) return;
    int frames = db_.getLogFrames();
    if (frames < LOG_RESTART_FRAMES) {
        // The first commit wakes the other process at once, so it has the file open from the
        // start; later ones wake it for some commits at once, so it spends less on locks and
        // waking up.
        if (frames < framesAtWakeUp_) framesAtWakeUp_ = 0;  // the log started again
        if (wokenUp_ && frames - framesAtWakeUp_ < WAKE_UP_FRAMES) return;
        wokenUp_ = true;
        framesAtWakeUp_ = frames;
        return wakeCheckpointer_();
    }
    // The other process is nearly always folding in the commits before these: a short wait
    // for it lets this checkpoint fold in the rest, so the next transaction starts the log
    // again. A process that takes longer (descheduled, stopped) is waited for once: the next
    // commits try again without waiting until the log has been folded in.
    auto giveUp = std::chrono::steady_clock::now() + FOLD_WAIT_LIMIT;
    bool folded = db_.checkpointPassive();
    while (!folded && !foldWaitedFor_ && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(FOLD_RETRY_PAUSE);
        folded = db_.checkpointPassive();
    }
    foldWaitedFor_ = !folded;
}

void RunDatabase::discardPending() {
    pendingPositions_.clear();
    if (db_.inTransaction()) db_.exec("ROLLBACK");
}

void RunDatabase::finishRun(const Progress& progress, const std::string& endedAt,
                            const std::string& endReason) {
    flushPositions();
    writeProgress(progress);
    SqliteStatement finish =
        db_.prepare("UPDATE run SET ended_at = ?, end_reason = ? WHERE id = ?");
    finish.bind(1, endedAt).bind(2, endReason).bind(3, runId_).run();
    if (db_.inTransaction()) db_.commit();
}
