// An open SQLite database file; every error names the file.
#include "results/SqliteDatabase.h"

#include <sqlite3.h>

#include "results/ResultsError.h"

namespace {
// A reader waits this long for a writer's lock before it gives up.
constexpr int BUSY_TIMEOUT_MS = 5000;
// Pause between two tries of switching to WAL mode.
constexpr int WAL_RETRY_MS = 5;
}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& fileName, Mode mode, const char* vfs)
    : fileName_(fileName) {
    int flags =
        mode == Mode::READ_ONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(fileName.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, vfs) != SQLITE_OK) {
        std::string text = fileName + ": cannot open the database: " +
                           (db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        throw ResultsError(text);
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db_, 1);
}

void SqliteDatabase::useSingleThread() {
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

SqliteDatabase::~SqliteDatabase() {
    begin_.reset();
    commit_.reset();
    sqlite3_close_v2(db_);
}

// Another connection switching the same new file at the same moment makes the switch fail with
// SQLITE_BUSY at once (SQLite calls no busy handler for it), so it is tried again for as long
// as a lock is waited for.
void SqliteDatabase::useWriteAheadLog() {
    for (int waited = 0;; waited += WAL_RETRY_MS) {
        int rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if ((rc & 0xff) != SQLITE_BUSY || waited >= BUSY_TIMEOUT_MS)
            throw ResultsError(fileName_ + ": " + sqlite3_errmsg(db_));
        sqlite3_sleep(WAL_RETRY_MS);
    }
}

void SqliteDatabase::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = fileName_ + ": " + (message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        throw ResultsError(error);
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    return SqliteStatement(db_, sql, fileName_);
}

void SqliteDatabase::begin() {
    if (!begin_) begin_.emplace(prepare("BEGIN"));
    begin_->run();
}

void SqliteDatabase::commit() {
    if (!commit_) commit_.emplace(prepare("COMMIT"));
    commit_->run();
}

bool SqliteDatabase::inTransaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

void SqliteDatabase::watchLog() {
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int logFrames) {
            static_cast<SqliteDatabase*>(self)->logFrames_ = logFrames;
            return SQLITE_OK;
        },
        this);
}

bool SqliteDatabase::checkpointPassive() {
    return checkpointDone(
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr));
}

bool SqliteDatabase::restartLogIfFolded() {
    int logFrames = 0;
    int folded = 0;
    int rc =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &folded);
    if (!checkpointDone(rc) || logFrames <= 0 || folded != logFrames) return false;
    sqlite3_busy_timeout(db_, 0);
    rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    return checkpointDone(rc);
}

bool SqliteDatabase::checkpointDone(int rc) const {
    if (rc == SQLITE_OK) return true;
    if ((rc & 0xff) == SQLITE_BUSY) return false;
    throw ResultsError(fileName_ + ": " + sqlite3_errmsg(db_));
}

int64_t SqliteDatabase::userVersion() {
    SqliteStatement query = prepare("PRAGMA user_version");
    return query.step() ? query.columnInt(0) : 0;
}

void SqliteDatabase::setUserVersion(int64_t version) {
    // A pragma takes no bound parameters; the value is our own integer.
    exec("PRAGMA user_version = " + std::to_string(version));
}

bool SqliteDatabase::hasTable(std::string_view name) {
    SqliteStatement query =
        prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
    query.bind(1, name);
    return query.step();
}

int64_t SqliteDatabase::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}
