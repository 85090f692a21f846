/*
 * Wraps one prepared SQLite statement and turns SQLite's error codes into StoreError. A statement
 * is prepared by the constructor, bound, stepped row by row or run to its end, and finalized by
 * the destructor. Parameters count from 1 and result columns from 0. Columns may be read only
 * after step() has returned true.
 */
#include "ab/Statement.h"

#include <sqlite3.h>

namespace ab {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed along, so the text needs no terminating zero. On failure SQLite leaves
    // the handle null, so throwing from the constructor leaks nothing.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK)
        fail("prepare");
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value), "bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's may go before the
    // statement runs.
    check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    // The explicit view picks the text overload; a plain string would fit both overloads equally.
    if (text) return bind(index, std::string_view(*text));
    check(sqlite3_bind_null(statement_, index), "bind");
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT), "bind");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
}

void Statement::run() {
    while (step()) {
    }
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<std::string> Statement::text(int column) const {
    // The type is checked before the value is fetched, so a number gives none and is not converted
    // to text.
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
    return blob(column);
}

std::optional<std::string> Statement::blob(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    const void* bytes = sqlite3_column_blob(statement_, column);
    const int length = sqlite3_column_bytes(statement_, column);
    // SQLite returns a null pointer for a blob of length zero; that is an empty value, unlike
    // NULL, which gave none above.
    if (!bytes || length <= 0) return std::string();
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

void Statement::check(int rc, const char* what) const {
    if (rc != SQLITE_OK) fail(what);
}

void Statement::fail(const char* what) const {
    // sqlite3_errmsg tells of the connection's latest call, so nothing else may use the connection
    // between the failure and this line.
    throw StoreError(std::string("The address book failed (") + what + "): " + sqlite3_errmsg(db_));
}

void executeScript(sqlite3* db, const char* script) {
    char* message = nullptr;
    if (sqlite3_exec(db, script, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed, and freed before the throw. Statements ahead
        // of the failing one have already run.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw StoreError("The address book failed: " + text);
    }
}

} // namespace ab
