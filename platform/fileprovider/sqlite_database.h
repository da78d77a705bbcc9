#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::fileprovider {

// A failure of SQLite, with its result code.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// One prepared statement; finalised when it goes. Values are bound by position from 1 and read by
// column from 0. Texts go in as blobs so that bytes that are not UTF-8 come back unchanged.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* database, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, std::string_view bytes);
    SqliteStatement& bind(int index, std::optional<std::int64_t> value);
    SqliteStatement& bindNull(int index);

    // True while a row is ready; false when the statement is done.
    bool step();
    // Runs a statement that answers no rows, then makes it ready for the next bindings.
    void run();
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    // Valid until the next step or reset.
    std::string_view bytes(int column) const;

private:
    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// One connection; closed when it goes.
class SqliteDatabase {
public:
    // Creates the file (0600) when it is missing.
    explicit SqliteDatabase(const std::filesystem::path& file);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void execute(std::string_view sql);
    SqliteStatement prepare(std::string_view sql) { return SqliteStatement(database_, sql); }
    std::int64_t userVersion();

    sqlite3* handle() const { return database_; }

private:
    sqlite3* database_ = nullptr;
};

// Commits when `commit` is called, rolls back otherwise.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    void commit();

private:
    SqliteDatabase& database_;
    bool open_ = true;
};

} // namespace platform::fileprovider
