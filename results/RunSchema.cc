// The run database's tables and version.
#include "results/RunSchema.h"

#include <iterator>
#include <string>

#include "results/ResultsError.h"
#include "results/SqliteDatabase.h"

namespace {

// One statement per table or index. The position table has no index: the recorder appends to
// it at thousands of rows per wall second, and readers scan it in insertion order.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS run ("
    " id INTEGER PRIMARY KEY,"
    " network TEXT NOT NULL,"
    " config TEXT NOT NULL,"
    " seed INTEGER NOT NULL,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT,"
    " end_reason TEXT CHECK (end_reason IN ('limit', 'stopped', 'error')),"
    " sim_time REAL NOT NULL DEFAULT 0,"
    " events INTEGER NOT NULL DEFAULT 0,"
    " wall_seconds REAL NOT NULL DEFAULT 0,"
    " latitude REAL,"
    " longitude REAL,"
    " width REAL,"
    " height REAL,"
    " record_interval REAL NOT NULL,"
    " scheduler TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS node ("
    " run INTEGER NOT NULL REFERENCES run(id),"
    " id INTEGER NOT NULL,"
    " path TEXT NOT NULL,"
    " grp TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('mobile', 'static', 'server')),"
    " color TEXT NOT NULL,"
    " PRIMARY KEY (run, id))",
    "CREATE TABLE IF NOT EXISTS position ("
    " run INTEGER NOT NULL,"
    " node INTEGER NOT NULL,"
    " t REAL NOT NULL,"
    " x REAL NOT NULL,"
    " y REAL NOT NULL,"
    " lon REAL,"
    " lat REAL)",
    "CREATE TABLE IF NOT EXISTS link ("
    " run INTEGER NOT NULL,"
    " a INTEGER NOT NULL,"
    " b INTEGER NOT NULL,"
    " up REAL NOT NULL,"
    " down REAL,"
    " CHECK (a < b))",
    "CREATE TABLE IF NOT EXISTS series ("
    " run INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " t REAL NOT NULL,"
    " value REAL)",
    "CREATE TABLE IF NOT EXISTS scalar ("
    " run INTEGER NOT NULL,"
    " module TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " value REAL)",
};

// A file without `series` or `scalar` still passes checkReadable(), because those two are not
// listed here. Code that reads them cannot take that check as proof that they exist.
constexpr const char* REQUIRED_TABLES[] = {"run", "node", "position", "link"};
// A new table that holds a run's rows goes here as well, so study databases merge it.
constexpr const char* RUN_TABLES[] = {"run", "node", "position", "link", "series", "scalar"};

// Refuses only versions above VERSION. With VERSION at 2, a file marked 0 (SQLite's value for a
// new database), 1 or 2 passes and one marked 3 throws.
void checkVersion(SqliteDatabase& db) {
    int64_t version = db.userVersion();
    if (version > RunSchema::VERSION)
        throw ResultsError(db.getFileName() + ": the run database has schema version " +
                           std::to_string(version) + ", newer than this program's " +
                           std::to_string(RunSchema::VERSION));
}

}  // namespace

// The version is checked before the transaction starts, so a file with a newer schema is refused
// before anything is written to it.
void RunSchema::apply(SqliteDatabase& db) {
    checkVersion(db);
    // The tables and the version mark go in as one transaction, so another connection sees either
    // both or neither.
    db.begin();
    // IF NOT EXISTS skips a table that is already there, whatever its columns. This loop therefore
    // adds missing tables but does not alter existing ones; a changed column in SCHEMA would not
    // reach an older file.
    for (const char* statement : SCHEMA) db.exec(statement);
    // Raises the mark of a new or older file and leaves a current one unwritten.
    if (db.userVersion() < VERSION) db.setUserVersion(VERSION);
    db.commit();
}

// Only reads, so it also works on a READ_ONLY connection. An unrelated SQLite database whose
// version is 0 gets past the version check; the table check is what turns it away.
void RunSchema::checkReadable(SqliteDatabase& db) {
    checkVersion(db);
    for (const char* table : REQUIRED_TABLES)
        if (!db.hasTable(table))
            throw ResultsError(db.getFileName() + ": not a run database (no table '" + table +
                               "')");
}

// Keeps the order of RUN_TABLES, which puts `run` first as the header promises.
std::vector<std::string> RunSchema::tableNames() {
    return {std::begin(RUN_TABLES), std::end(RUN_TABLES)};
}
