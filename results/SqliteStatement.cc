// A prepared SQLite statement with bound parameters and errors that name the database file.
#include "results/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

#include "results/ResultsError.h"

// The connection is borrowed: it is used for preparing and for error texts, and is not closed
// here. If preparing fails, the constructor throws and the destructor does not run, but nothing
// leaks because SQLite leaves the statement pointer null on an error.
SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql, std::string fileName)
    : db_(db), fileName_(std::move(fileName)) {
    // The length is passed because a string_view need not end in a zero byte. The null tail
    // pointer means that only the first statement of the text is compiled and anything after it is
    // ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
        SQLITE_OK)
        fail("cannot prepare a statement");
}

SqliteStatement::~SqliteStatement() {
    // Finalizing a null pointer does nothing, so destroying a moved-from statement is harmless.
    sqlite3_finalize(statement_);
}

// Ownership moves with the pointer: the source is left with null, so the statement is finalized
// only once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      fileName_(std::move(other.fileName_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    // Without this test, a self-move would finalize the statement and then go on holding the freed
    // pointer.
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
        fileName_ = std::move(other.fileName_);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail("cannot bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) fail("cannot bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
    // statement is stepped.
    if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail("cannot bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<double> value) {
    // `*value` is a plain double and so picks the double overload; an empty optional is stored as
    // SQL NULL.
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail("cannot bind a value");
    return *this;
}

bool SqliteStatement::step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    fail("cannot execute a statement");
}

// Rows that do come back are stepped over and dropped. The reset keeps the bound values, so a
// later run() uses the old value of a parameter that is not bound again.
void SqliteStatement::run() {
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset() {
    // The result code is ignored because it only repeats the error of the last step, which step()
    // has already thrown.
    sqlite3_reset(statement_);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::columnInt(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::columnDouble(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string SqliteStatement::columnText(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // SQL NULL comes back as an empty string; isNull() tells the two apart.
    return text ? reinterpret_cast<const char*>(text) : "";
}

void SqliteStatement::fail(const char* what) const {
    // The message is copied before the reset below, since a later SQLite call on the connection
    // may replace it.
    std::string text = fileName_ + ": " + what + ": " + sqlite3_errmsg(db_);
    // A failed step leaves the statement to be reset before its next use.
    if (statement_) sqlite3_reset(statement_);
    throw ResultsError(text);
}
