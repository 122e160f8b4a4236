// The run database's schema, in one place: its tables, its version, how a file gets it.
//
// A new table goes into the list in RunSchema.cc with CREATE TABLE IF NOT EXISTS, and the
// version goes up by one; a database of an older version gets the new tables on its next open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SqliteDatabase;

class RunSchema {
  public:
    // The schema version this build writes (PRAGMA user_version).
    static constexpr int64_t VERSION = 2;

    // Creates the tables a database lacks and marks its version; a database written by a newer
    // version, or a file that is not a database, raises ResultsError.
    static void apply(SqliteDatabase& db);
    // Raises ResultsError unless the file holds a run database this build can read.
    static void checkReadable(SqliteDatabase& db);
    // Every table that holds rows of a run, `run` first (keyed by `id`, the others by `run`):
    // what a study database copies from each run's record.
    static std::vector<std::string> tableNames();
};
