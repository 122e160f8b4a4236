// Merging run databases into a study database: one transaction per run, bound parameters, and
// table and column names taken only from the schemas, never from the files merged. The run's
// record is only read.
#include "tools/study/StudyDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>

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
    // The blocks of rows (first and last rowid of a table) copied of runs that are still
    // running: a run is merged only when its study_run row says so, and what a merge cut
    // off left behind is deleted by these ranges (the run tables have no index on the run).
    "CREATE TABLE IF NOT EXISTS study_copy ("
    " run INTEGER NOT NULL,"
    " tbl TEXT NOT NULL,"
    " first INTEGER NOT NULL,"
    " last INTEGER NOT NULL)",
};
// The run tables copied while a run runs: rows only ever appended and never changed, and the
// link periods, whose row gets its end (`down`) once, when the link goes down. The others (the
// run's row, its nodes, the scalars) are copied when the run has ended.
constexpr const char* LIVE_TABLES[] = {"position", "series", "link"};
const char* const CLOSING_TABLE = "link";
const char* const CLOSE_COLUMN = "down";
// When the log of changes starts again from its beginning, it is cut back to this size.
constexpr int64_t LOG_LIMIT_BYTES = 8 << 20;
// A record that is open for writing has its log of changes beside it.
const char* const WAL_SUFFIX = "-wal";
const char* const SOURCE_SCHEMA = "source";
const char* const RUN_TABLE = "run";
const char* const RUN_KEY = "id";
const char* const RUN_REFERENCE = "run";
const char* const FINISHED_REASON = "limit";

std::string sqlIdentifier(const std::string& name) {
    return "\"" + name + "\"";
}

int64_t lastRowOf(SqliteDatabase& db, const std::string& schema, const std::string& table) {
    SqliteStatement query =
        db.prepare("SELECT coalesce(max(rowid), 0) FROM " + schema + "." + sqlIdentifier(table));
    return query.step() ? query.columnInt(0) : 0;
}

// Runs `work` as one transaction: all of it is committed, or nothing. Deferred, so that it
// takes no write lock on an attached record, which its recorder is writing.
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
    // WAL with NORMAL sync: a commit survives a killed process (the fault that matters here)
    // without an fsync per commit, which would make the merges the bottleneck of a study.
    db_.useWriteAheadLog();
    db_.exec("PRAGMA synchronous = NORMAL");
    applySchema();
    claimForStudy();
    deleteAbandonedCopies();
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
    std::optional<std::pair<long, std::string>> latest;
    if (std::filesystem::exists(report.recordFile)) latest = latestRun(report.recordFile);
    if (!latest || latest->second.empty())
        return {ended ? Outcome::FAILED : Outcome::NOT_FINISHED, 0};
    if (latest->second != FINISHED_REASON) return {Outcome::FAILED, 0};
    return {Outcome::MERGED, latest->first};
}

void StudyDatabase::startLogAgainWhenLong() {
    std::error_code unknown;
    if (std::filesystem::file_size(db_.getFileName() + WAL_SUFFIX, unknown) <= LOG_LIMIT_BYTES)
        return;
    SqliteStatement checkpoint = db_.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    checkpoint.step();
}

void StudyDatabase::deferCheckpoints() {
    db_.exec("PRAGMA wal_autocheckpoint = 0");
    db_.exec("PRAGMA journal_size_limit = " + std::to_string(LOG_LIMIT_BYTES));
}

std::optional<std::pair<long, std::string>> StudyDatabase::latestRun(
    const std::string& recordFile) {
    SqliteDatabase source(recordFile, SqliteDatabase::Mode::READ_ONLY);
    RunSchema::checkReadable(source);
    SqliteStatement query =
        source.prepare("SELECT id, coalesce(end_reason, '') FROM run ORDER BY id DESC LIMIT 1");
    if (!query.step()) return std::nullopt;
    return std::pair{static_cast<long>(query.columnInt(0)), query.columnText(1)};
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
    FollowedRun whole;
    whole.sourceRun = sourceRun;
    withSource(report.recordFile, [&] {
        clearRun(report.number);
        copyRemaining(whole, report);
    });
}

void StudyDatabase::startFollowing(const FollowedRun& run) {
    inTransaction(db_, [&] { clearRun(run.report.number); });
}

void StudyDatabase::copyNewRows(FollowedRun& run) {
    if (!std::filesystem::exists(run.report.recordFile + WAL_SUFFIX)) return;
    // The new state is kept only once its rows are committed.
    FollowedRun next = run;
    if (!next.recordKept) next.recordKept = keepOpen(run.report.recordFile);
    withSource(run.report.recordFile, [&] {
        if (!next.sourceRun) next.sourceRun = followedAttempt(next);
        if (!next.sourceRun) return;
        for (const char* table : LIVE_TABLES) copyNewBlock(next, table);
    });
    run = std::move(next);
}

StudyDatabase::Outcome StudyDatabase::finishFollowing(FollowedRun& run, const RunReport& end) {
    auto [outcome, sourceRun] = judge(end);
    // The record's latest run is an earlier attempt: this one never got as far as recording.
    if (outcome == Outcome::MERGED && sourceRun <= run.earlierAttempt) outcome = Outcome::FAILED;
    if (outcome == Outcome::NOT_FINISHED) return outcome;
    if (outcome == Outcome::MERGED && run.sourceRun == sourceRun) {
        copyRest(run, end);
    } else if (outcome == Outcome::MERGED) {
        copyRun(end, sourceRun);
    } else {
        inTransaction(db_, [&] {
            deleteCopiedRows(end.number);
            writeStatus(end, "failed");
        });
    }
    // The last connection to the record: it folds the record's log in and removes it.
    run.recordKept.reset();
    return outcome;
}

std::shared_ptr<SqliteDatabase> StudyDatabase::keepOpen(const std::string& recordFile) {
    auto record =
        std::make_shared<SqliteDatabase>(recordFile, SqliteDatabase::Mode::READ_WRITE_CREATE);
    record->exec("PRAGMA synchronous = OFF");
    // A first read takes the shared lock that the connection then holds while it is open.
    record->exec("SELECT count(*) FROM sqlite_schema");
    return record;
}

void StudyDatabase::abandonFollowing(const FollowedRun& run) {
    inTransaction(db_, [&] { deleteCopiedRows(run.report.number); });
}

// The record's first run after the earlier attempts, once the run has written it.
std::optional<long> StudyDatabase::followedAttempt(const FollowedRun& run) {
    if (columnsOf(db_, SOURCE_SCHEMA, RUN_TABLE).empty()) return std::nullopt;
    SqliteStatement query = db_.prepare("SELECT min(id) FROM source.run WHERE id > ?");
    query.bind(1, static_cast<int64_t>(run.earlierAttempt));
    if (!query.step() || query.isNull(0)) return std::nullopt;
    return static_cast<long>(query.columnInt(0));
}

// Copies the table's rows of the run that came after the last block, up to the record's last
// row now; the rowids of the record and of the study database only grow. Of the closing table
// only the closed rows are copied; the open ones are kept in mind and copied once closed.
void StudyDatabase::copyNewBlock(FollowedRun& run, const std::string& table) {
    if (columnsOf(db_, SOURCE_SCHEMA, table).empty()) return;
    bool closing = table == CLOSING_TABLE;
    RowFilter filter{run.copiedUpTo[table], lastRowOf(db_, SOURCE_SCHEMA, table),
                     closing ? run.openRows : std::vector<int64_t>{}, closing};
    if (filter.upTo <= filter.after && filter.alsoRows.empty()) return;
    int64_t before = lastRowOf(db_, "main", table);
    copyTable(table, RUN_REFERENCE, run.report.number, *run.sourceRun, filter);
    if (closing) run.openRows = openRowsOf(*run.sourceRun, filter);
    run.copiedUpTo[table] = filter.upTo;
    int64_t last = lastRowOf(db_, "main", table);
    if (last > before) noteBlock(run, table, before + 1, last);
}

std::vector<int64_t> StudyDatabase::openRowsOf(long sourceRun, const RowFilter& filter) {
    std::vector<int64_t> rows;
    for (size_t part = 0; part < filter.parts(); ++part) {
        SqliteStatement query =
            db_.prepare("SELECT rowid FROM source." + sqlIdentifier(CLOSING_TABLE) + " WHERE " +
                        sqlIdentifier(RUN_REFERENCE) + " = ? AND " + filter.sql(part) + " AND " +
                        sqlIdentifier(CLOSE_COLUMN) + " IS NULL");
        query.bind(1, static_cast<int64_t>(sourceRun));
        filter.bind(query, 2, part);
        while (query.step()) rows.push_back(query.columnInt(0));
    }
    return rows;
}

void StudyDatabase::noteBlock(FollowedRun& run, const std::string& table, int64_t first,
                              int64_t last) {
    auto previous = run.lastBlock.find(table);
    if (previous != run.lastBlock.end() && previous->second.second + 1 == first) {
        db_.prepare("UPDATE study_copy SET last = ? WHERE rowid = ?")
            .bind(1, last)
            .bind(2, previous->second.first)
            .run();
        previous->second.second = last;
        return;
    }
    db_.prepare("INSERT INTO study_copy (run, tbl, first, last) VALUES (?, ?, ?, ?)")
        .bind(1, static_cast<int64_t>(run.report.number))
        .bind(2, table)
        .bind(3, first)
        .bind(4, last)
        .run();
    run.lastBlock[table] = {db_.lastInsertRowId(), last};
}

// The rows a run wrote after the last block, and the tables copied only at its end.
void StudyDatabase::copyRest(FollowedRun& run, const RunReport& end) {
    withSource(run.report.recordFile, [&] {
        copyRemaining(run, end);
        db_.prepare("DELETE FROM study_copy WHERE run = ?")
            .bind(1, static_cast<int64_t>(end.number))
            .run();
    });
}

// What is left of the run after what `copied` says was copied, its values and its status.
void StudyDatabase::copyRemaining(FollowedRun& copied, const RunReport& end) {
    long sourceRun = *copied.sourceRun;
    copyTable(RUN_TABLE, RUN_KEY, end.number, sourceRun, RowFilter{});
    for (const std::string& table : RunSchema::tableNames()) {
        if (table == RUN_TABLE) continue;
        RowFilter rest;
        rest.after = copied.copiedUpTo[table];
        if (table == CLOSING_TABLE) rest.alsoRows = copied.openRows;
        copyTable(table, RUN_REFERENCE, end.number, sourceRun, rest);
    }
    writeParams(end);
    writeStatus(end, "done");
}

// Copies the columns both files have; the run's own number takes the place of its id there.
void StudyDatabase::copyTable(const std::string& table, const std::string& runColumn, long number,
                              long sourceRun, const RowFilter& filter) {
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
    std::string closed =
        filter.closedOnly ? " AND " + sqlIdentifier(CLOSE_COLUMN) + " IS NOT NULL" : "";
    for (size_t part = 0; part < filter.parts(); ++part) {
        SqliteStatement insert =
            db_.prepare("INSERT INTO main." + sqlIdentifier(table) + " (" + columns + ") SELECT " +
                        values + " FROM source." + sqlIdentifier(table) + " WHERE " +
                        sqlIdentifier(runColumn) + " = ? AND " + filter.sql(part) + closed);
        insert.bind(1, static_cast<int64_t>(number)).bind(2, static_cast<int64_t>(sourceRun));
        filter.bind(insert, 3, part);
        insert.run();
    }
}

std::string StudyDatabase::RowFilter::sql(size_t part) const {
    return part == 0 ? "rowid > ? AND rowid <= ?" : "rowid IN (SELECT value FROM json_each(?))";
}

void StudyDatabase::RowFilter::bind(SqliteStatement& statement, int first, size_t part) const {
    if (part == 0) {
        statement.bind(first, after).bind(first + 1, upTo);
        return;
    }
    std::string rows = "[";
    for (int64_t row : alsoRows) rows += (rows.size() > 1 ? "," : "") + std::to_string(row);
    statement.bind(first, rows + "]");
}

// The run tables have no index on the run, so the rows of an earlier merge are looked for only
// when the run is known to have some; the blocks of a copy that was cut off are known.
void StudyDatabase::clearRun(long number) {
    deleteCopiedRows(number);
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

void StudyDatabase::deleteCopiedRows(long number) {
    struct Block {
        std::string table;
        int64_t first, last;
    };
    std::vector<Block> blocks;
    SqliteStatement query = db_.prepare("SELECT tbl, first, last FROM study_copy WHERE run = ?");
    query.bind(1, static_cast<int64_t>(number));
    while (query.step())
        blocks.push_back({query.columnText(0), query.columnInt(1), query.columnInt(2)});
    std::vector<std::string> tables = RunSchema::tableNames();
    for (const Block& block : blocks) {
        // The name comes from the file: only a run table's is used.
        if (std::find(tables.begin(), tables.end(), block.table) == tables.end())
            throw ResultsError(db_.getFileName() + ": study_copy names no run table: '" +
                               block.table + "'");
        db_.prepare("DELETE FROM main." + sqlIdentifier(block.table) +
                    " WHERE rowid BETWEEN ? AND ?")
            .bind(1, block.first)
            .bind(2, block.last)
            .run();
    }
    db_.prepare("DELETE FROM study_copy WHERE run = ?").bind(1, static_cast<int64_t>(number)).run();
}

void StudyDatabase::deleteAbandonedCopies() {
    std::vector<long> runs;
    SqliteStatement query = db_.prepare("SELECT DISTINCT run FROM study_copy");
    while (query.step()) runs.push_back(static_cast<long>(query.columnInt(0)));
    if (runs.empty()) return;
    inTransaction(db_, [&] {
        for (long number : runs) deleteCopiedRows(number);
    });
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
