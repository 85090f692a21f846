#pragma once
// Statement: one prepared SQLite statement of the address book's databases. Values are only ever bound, never
// written into the text; every SQLite failure becomes a StoreError.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ab {

// The address book's databases cannot be opened, read or written; the text says why.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view text);
    // None binds NULL.
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bindBlob(int index, std::string_view bytes);

    // True while a row is there.
    bool step();
    // Steps to the end.
    void run();

    int64_t integer(int column) const;
    // None for NULL (or any value that is not text).
    std::optional<std::string> text(int column) const;
    // The bytes of a blob or a text; none for NULL.
    std::optional<std::string> blob(int column) const;

private:
    [[noreturn]] void fail(const char* what) const;
    void check(int rc, const char* what) const;

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Runs a fixed script of our own (a schema, a transaction's bounds); never text from outside.
void executeScript(sqlite3* db, const char* script);

} // namespace ab
