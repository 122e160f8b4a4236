// An open SQLite database file: statements, transactions and the schema version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "results/SqliteStatement.h"

struct sqlite3;

class SqliteDatabase {
  public:
    enum class Mode { READ_ONLY, READ_WRITE_CREATE };

    // `vfs`: the name of a registered SQLite VFS, or null for the default one.
    SqliteDatabase(const std::string& fileName, Mode mode, const char* vfs = nullptr);
    // For a process with one thread that uses SQLite: no locks, no memory statistics. Called
    // before the process opens its first database.
    static void useSingleThread();
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const std::string& getFileName() const { return fileName_; }

    // Switches the file to WAL mode; raises ResultsError if it cannot within the busy timeout.
    void useWriteAheadLog();
    // Runs statements that take no parameters (schema, pragmas, transaction control).
    void exec(std::string_view sql);
    SqliteStatement prepare(std::string_view sql);
    // Transaction control, so a writer can commit in batches.
    void begin();
    void commit();
    bool inTransaction() const;
    // Counts the frames in the write-ahead log at every commit (getLogFrames), instead of
    // SQLite's automatic checkpoints: the caller decides when to checkpoint.
    void watchLog();
    int getLogFrames() const { return logFrames_; }
    // Folds the write-ahead log into the file as far as no reader needs it, never waiting for
    // other connections; false when another connection was checkpointing.
    bool checkpointPassive();
    // When the log is folded in whole, lets the next writer start it again from its beginning,
    // so the log file keeps the size of what is written between two folds instead of growing
    // (and its blocks are written over, not given back and taken anew). Never waits: false when
    // a writer or a reader of an older state is busy, or when the log is not folded in yet. A
    // connection sees the log once it has read the file (its schema, for example).
    bool restartLogIfFolded();

    int64_t userVersion();
    void setUserVersion(int64_t version);
    bool hasTable(std::string_view name);
    int64_t lastInsertRowId() const;

  private:
    // What a checkpoint's result code says: true when it ran, false when another connection
    // was busy; any other failure is thrown.
    bool checkpointDone(int rc) const;

    sqlite3* db_ = nullptr;
    std::string fileName_;
    // Prepared on first use: a writer that commits often saves parsing them each time.
    std::optional<SqliteStatement> begin_;
    std::optional<SqliteStatement> commit_;
    int logFrames_ = 0;
};
