// Writing a run into a run database with prepared statements and batched commits.
#include "results/RunDatabase.h"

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

constexpr const char* SAMPLE_HEAD = "INSERT INTO position (run, node, t, x, y, lon, lat) VALUES ";
constexpr int SAMPLE_VALUES = 4;
constexpr const char* SERIES_HEAD = "INSERT INTO series (run, name, t, value) VALUES ";
constexpr int SERIES_VALUES = 1;
// Every period that began counts as a link that came up; durations are those of the periods
// that also ended, a period still up at the end having no duration yet.
constexpr const char* LINK_COUNTS =
    "SELECT count(*), count(down), avg(down - up) FROM link WHERE run = ?";
constexpr const char* LINK_MEDIAN =
    "SELECT avg(d) FROM (SELECT down - up AS d FROM link WHERE run = ? AND down IS NOT NULL "
    "ORDER BY d LIMIT 2 - (? % 2) OFFSET (? - 1) / 2)";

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
SqliteDatabase& prepared(SqliteDatabase& db) {
    db.exec("PRAGMA synchronous = OFF");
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
      insertLink_(db_.prepare("INSERT INTO link (run, a, b, up) VALUES (?, ?, ?, ?)")),
      updateLink_(db_.prepare("UPDATE link SET down = ? WHERE rowid = ?")),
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

void RunDatabase::addLinkScalars(const std::string& module) {
    SqliteStatement counts = db_.prepare(LINK_COUNTS);
    counts.bind(1, runId_);
    counts.step();
    int64_t cameUp = counts.columnInt(0);
    int64_t ended = counts.columnInt(1);
    double mean = counts.isNull(2) ? NAN : counts.columnDouble(2);
    double median = NAN;
    if (ended > 0) {
        SqliteStatement middle = db_.prepare(LINK_MEDIAN);
        middle.bind(1, runId_).bind(2, ended).bind(3, ended);
        middle.step();
        median = middle.columnDouble(0);
    }
    addScalar(module, "links_up", static_cast<double>(cameUp));
    addScalar(module, "link_duration.mean", mean);
    addScalar(module, "link_duration.median", median);
}

int64_t RunDatabase::openLink(int64_t a, int64_t b, double up) {
    insertLink_.bind(1, runId_).bind(2, a).bind(3, b).bind(4, up).run();
    return db_.lastInsertRowId();
}

void RunDatabase::closeLink(int64_t row, double down) {
    updateLink_.bind(1, down).bind(2, row).run();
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
