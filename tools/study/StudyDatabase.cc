// Merging run databases into a study database: one transaction per run, bound parameters, and
// table and column names taken only from the schemas, never from the files merged. The run's
// record is only read.
#include "tools/study/StudyDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "results/ResultsError.h"
#include "results/RunSchema.h"
#include "results/UtcTime.h"

namespace {

// The study's own tables beside the run tables: the name of the study the file belongs to,
// the variables' values of each run, and how each run ended.
constexpr const char* STUDY_SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS study (name TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS param ("
    " run INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " value,"
    " PRIMARY KEY (run, name))",
    "CREATE TABLE IF NOT EXISTS study_run ("
    " run INTEGER PRIMARY KEY,"
    " status TEXT NOT NULL CHECK (status IN ('done', 'failed')),"
    " exit_code INTEGER,"
    " record_file TEXT NOT NULL,"
    " log TEXT NOT NULL,"
    " merged_at TEXT NOT NULL)",
};
// When the log of changes starts again from its beginning, it is cut back to this size.
constexpr int64_t LOG_LIMIT_BYTES = 8 << 20;
// A log this long has not started again for some runs' merges (the checkpoint process was
// never done between two), so the merge folds in the rest itself. Each fold takes 20 to 40 ms
// of the merge's time; at a few megabytes a run, 8 MiB would ask for one every other run.
constexpr int64_t FOLD_LIMIT_BYTES = 64 << 20;
// A database in WAL mode has its log of changes beside it.
const char* const WAL_SUFFIX = "-wal";
const char* const SOURCE_SCHEMA = "source";
// Pages of the study database when it is made: a run's merge copies some megabytes, and larger
// pages take fewer steps and writes (the pages of an existing file stay as they are).
constexpr int PAGE_BYTES = 65536;
const char* const RUN_TABLE = "run";
const char* const RUN_KEY = "id";
const char* const RUN_REFERENCE = "run";
const char* const FINISHED_REASON = "limit";

std::string sqlIdentifier(const std::string& name) {
    return "\"" + name + "\"";
}

// Runs `work` as one transaction: all of it is committed, or nothing. Deferred, so that it
// takes no write lock on an attached record.
void inTransaction(SqliteDatabase& db, const std::function<void()>& work) {
    db.begin();
    try {
        work();
        db.commit();
    } catch (...) {
        if (db.inTransaction()) db.exec("ROLLBACK");
        throw;
    }
}

std::vector<std::string> columnsOf(SqliteDatabase& db, const std::string& schema,
                                   const std::string& table) {
    SqliteStatement query = db.prepare("SELECT name FROM pragma_table_info(?, ?)");
    query.bind(1, table).bind(2, schema);
    std::vector<std::string> names;
    while (query.step()) names.push_back(query.columnText(0));
    return names;
}

// A parameter value that reads as a number is stored as one, so queries can sort and average.
void bindValue(SqliteStatement& statement, int index, const std::string& value) {
    char* end = nullptr;
    errno = 0;
    double number = std::strtod(value.c_str(), &end);
    if (!value.empty() && *end == '\0' && errno == 0)
        statement.bind(index, number);
    else
        statement.bind(index, value);
}

}  // namespace

StudyDatabase::StudyDatabase(const std::string& fileName, const std::string& studyName)
    : db_(fileName, SqliteDatabase::Mode::READ_WRITE_CREATE), studyName_(studyName) {
    db_.exec("PRAGMA page_size = " + std::to_string(PAGE_BYTES));
    // WAL with NORMAL sync: a commit survives a killed process (the fault that matters here)
    // without an fsync per commit, which would make the merges the bottleneck of a study.
    db_.useWriteAheadLog();
    db_.exec("PRAGMA synchronous = NORMAL");
    // Debian's SQLite zeroes freed space and the free room of every page it builds; the merged
    // rows are copies of the records, nothing secret, and the zeroing is 4 % of a merge's work.
    db_.exec("PRAGMA secure_delete = OFF");
    applySchema();
    claimForStudy();
}

void StudyDatabase::applySchema() {
    RunSchema::apply(db_);
    db_.begin();
    for (const char* statement : STUDY_SCHEMA) db_.exec(statement);
    db_.commit();
}

void StudyDatabase::claimForStudy() {
    db_.begin();
    SqliteStatement query = db_.prepare("SELECT name FROM study LIMIT 1");
    if (query.step()) {
        std::string owner = query.columnText(0);
        db_.commit();
        if (owner != studyName_)
            throw ResultsError(db_.getFileName() + " holds study '" + owner + "', not '" +
                               studyName_ + "'");
        return;
    }
    db_.prepare("INSERT INTO study (name) VALUES (?)").bind(1, studyName_).run();
    db_.commit();
}

StudyDatabase::Outcome StudyDatabase::merge(const RunReport& report) {
    auto [outcome, sourceRun] = judge(report);
    if (outcome == Outcome::FAILED) writeStatus(report, "failed");
    if (outcome == Outcome::MERGED) copyRun(report, sourceRun);
    return outcome;
}

std::pair<StudyDatabase::Outcome, long> StudyDatabase::judge(const RunReport& report) {
    bool ended = report.exitCode.has_value() || report.final;
    if (report.exitCode && *report.exitCode != 0) return {Outcome::FAILED, 0};
    std::optional<std::pair<long, std::string>> attempt;
    if (std::filesystem::exists(report.recordFile)) attempt = attemptOf(report);
    if (!attempt || attempt->second.empty())
        return {ended ? Outcome::FAILED : Outcome::NOT_FINISHED, 0};
    if (attempt->second != FINISHED_REASON) return {Outcome::FAILED, 0};
    return {Outcome::MERGED, attempt->first};
}

void StudyDatabase::startLogAgainWhenLong() {
    std::error_code unknown;
    if (std::filesystem::file_size(db_.getFileName() + WAL_SUFFIX, unknown) <= FOLD_LIMIT_BYTES)
        return;
    SqliteStatement checkpoint = db_.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    checkpoint.step();
}

void StudyDatabase::deferCheckpoints() {
    db_.exec("PRAGMA wal_autocheckpoint = 0");
    db_.exec("PRAGMA journal_size_limit = " + std::to_string(LOG_LIMIT_BYTES));
}

std::optional<std::pair<long, std::string>> StudyDatabase::attemptOf(const RunReport& report) {
    SqliteDatabase source(report.recordFile, SqliteDatabase::Mode::READ_ONLY);
    RunSchema::checkReadable(source);
    SqliteStatement query =
        report.recordRun
            ? source.prepare("SELECT id, coalesce(end_reason, '') FROM run WHERE id = ?")
            : source.prepare(
                  "SELECT id, coalesce(end_reason, '') FROM run ORDER BY id DESC LIMIT 1");
    if (report.recordRun) query.bind(1, static_cast<int64_t>(*report.recordRun));
    if (!query.step()) return std::nullopt;
    long id = static_cast<long>(query.columnInt(0));
    // The latest run is an earlier attempt: this one never got as far as recording.
    if (report.startedAfter && id <= *report.startedAfter) return std::nullopt;
    return std::pair{id, query.columnText(1)};
}

// Attached for reading only; as the last connection to close it, the attachment also removes
// the file's WAL and shared-memory files that the reads leave behind, without waiting for the
// disk (the record is the run's, not the study's data).
void StudyDatabase::attachSource(const std::string& recordFile) {
    db_.prepare("ATTACH DATABASE ? AS source").bind(1, recordFile).run();
    db_.exec("PRAGMA source.synchronous = OFF");
}

void StudyDatabase::detachSource() {
    db_.exec("DETACH DATABASE source");
}

// Work on the study database with the record attached, as one transaction.
void StudyDatabase::withSource(const std::string& recordFile, const std::function<void()>& work) {
    attachSource(recordFile);
    try {
        inTransaction(db_, work);
    } catch (...) {
        detachSource();
        throw;
    }
    detachSource();
}

void StudyDatabase::copyRun(const RunReport& report, long sourceRun) {
    withSource(report.recordFile, [&] {
        // A write first: the transaction then takes the write lock together with its view of
        // the file, waiting as long as the checkpoint process empties the log. Had it read
        // first, a log emptied meanwhile would make its first write fail at once.
        writeStatus(report, "done");
        clearRun(report.number);
        bool whole = sourceRun == report.number && holdsOnlyRun(sourceRun);
        for (const std::string& table : RunSchema::tableNames()) {
            if (whole && columnsOf(db_, SOURCE_SCHEMA, table) == columnsOf(db_, "main", table))
                transferTable(table);
            else
                copyTable(table, table == RUN_TABLE ? RUN_KEY : RUN_REFERENCE, report.number,
                          sourceRun);
        }
        writeParams(report);
    });
}

// A record whose only run is the one merged holds that run's rows alone: the recorder writes
// a run's rows after its row and never deletes a run.
bool StudyDatabase::holdsOnlyRun(long number) {
    SqliteStatement query = db_.prepare("SELECT count(*), min(id) FROM source.run");
    return query.step() && query.columnInt(0) == 1 && query.columnInt(1) == number;
}

// The record's table as it is: an INSERT of every column with no expression and no condition
// lets SQLite move the stored rows without decoding them, at half the cost or less of a copy
// that gives each row another run number.
void StudyDatabase::transferTable(const std::string& table) {
    db_.exec("INSERT INTO main." + sqlIdentifier(table) + " SELECT * FROM source." +
             sqlIdentifier(table));
}

// Copies the columns both files have; the run's own number takes the place of its id there.
void StudyDatabase::copyTable(const std::string& table, const std::string& runColumn, long number,
                              long sourceRun) {
    std::vector<std::string> sourceColumns = columnsOf(db_, SOURCE_SCHEMA, table);
    std::string columns = sqlIdentifier(runColumn);
    std::string values = "?";
    for (const std::string& column : columnsOf(db_, "main", table)) {
        if (column == runColumn ||
            std::find(sourceColumns.begin(), sourceColumns.end(), column) == sourceColumns.end())
            continue;
        columns += ", " + sqlIdentifier(column);
        values += ", " + sqlIdentifier(column);
    }
    if (sourceColumns.empty()) return;  // a table of a newer schema than the run's record
    SqliteStatement insert = db_.prepare(
        "INSERT INTO main." + sqlIdentifier(table) + " (" + columns + ") SELECT " + values +
        " FROM source." + sqlIdentifier(table) + " WHERE " + sqlIdentifier(runColumn) + " = ?");
    insert.bind(1, static_cast<int64_t>(number)).bind(2, static_cast<int64_t>(sourceRun)).run();
}

// The run tables have no index on the run, so the rows of an earlier merge are looked for only
// when the run is known to have some.
void StudyDatabase::clearRun(long number) {
    SqliteStatement known = db_.prepare("SELECT 1 FROM main.run WHERE id = ?");
    if (!known.bind(1, static_cast<int64_t>(number)).step()) return;
    for (const std::string& table : RunSchema::tableNames()) {
        std::string column = table == RUN_TABLE ? RUN_KEY : RUN_REFERENCE;
        db_.prepare("DELETE FROM main." + sqlIdentifier(table) + " WHERE " + sqlIdentifier(column) +
                    " = ?")
            .bind(1, static_cast<int64_t>(number))
            .run();
    }
    db_.prepare("DELETE FROM param WHERE run = ?").bind(1, static_cast<int64_t>(number)).run();
}

void StudyDatabase::writeParams(const RunReport& report) {
    SqliteStatement insert = db_.prepare("INSERT INTO param (run, name, value) VALUES (?, ?, ?)");
    for (const auto& [name, value] : report.params) {
        insert.bind(1, static_cast<int64_t>(report.number)).bind(2, name);
        bindValue(insert, 3, value);
        insert.run();
    }
}

void StudyDatabase::writeStatus(const RunReport& report, const char* status) {
    SqliteStatement upsert = db_.prepare(
        "INSERT OR REPLACE INTO study_run (run, status, exit_code, record_file, log, merged_at)"
        " VALUES (?, ?, ?, ?, ?, ?)");
    upsert.bind(1, static_cast<int64_t>(report.number)).bind(2, std::string_view(status));
    if (report.exitCode)
        upsert.bind(3, static_cast<int64_t>(*report.exitCode));
    else
        upsert.bindNull(3);
    upsert.bind(4, report.recordFile).bind(5, report.logFile).bind(6, UtcTime::now()).run();
}
