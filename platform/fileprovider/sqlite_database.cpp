#include "platform/fileprovider/sqlite_database.h"

#include "platform/foundation/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>

namespace platform::fileprovider {
namespace {

[[noreturn]] void fail(sqlite3* database, int code, std::string_view doing) {
    std::string message(doing);
    message += ": ";
    message += database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(code);
    throw SqliteError(code, message);
}

void check(sqlite3* database, int code, std::string_view doing) {
    if (code != SQLITE_OK) {
        fail(database, code, doing);
    }
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3* database, std::string_view sql) : database_(database) {
    check(database_,
          sqlite3_prepare_v3(database_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_,
                             nullptr),
          "cannot prepare a statement");
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    check(database_, sqlite3_bind_int64(statement_, index, value), "cannot bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view bytes) {
    check(database_, sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
          "cannot bind a value");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<std::int64_t> value) {
    return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    check(database_, sqlite3_bind_null(statement_, index), "cannot bind a value");
    return *this;
}

bool SqliteStatement::step() {
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    sqlite3_reset(statement_);
    fail(database_, code, "a statement failed");
}

void SqliteStatement::run() {
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> SqliteStatement::optionalInteger(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

std::string_view SqliteStatement::bytes(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string_view()
                           : std::string_view(static_cast<const char*>(data), size_t(size));
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file) {
    // SQLite creates files with the process's umask; make the file ourselves so it is private from the
    // start.
    foundation::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        throw SqliteError(SQLITE_CANTOPEN, "cannot open " + file.string() + ": " + std::strerror(errno));
    }
    int code = sqlite3_open_v2(file.c_str(), &database_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code != SQLITE_OK) {
        std::string message = database_ != nullptr ? sqlite3_errmsg(database_) : sqlite3_errstr(code);
        sqlite3_close(database_);
        database_ = nullptr;
        throw SqliteError(code, "cannot open " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(database_, 1);
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close_v2(database_);
}

void SqliteDatabase::execute(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    int code = sqlite3_exec(database_, text.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        std::string what = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw SqliteError(code, what);
    }
}

std::int64_t SqliteDatabase::userVersion() {
    auto statement = prepare("PRAGMA user_version");
    return statement.step() ? statement.integer(0) : 0;
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : database_(database) {
    database_.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (open_) {
        try {
            database_.execute("ROLLBACK");
        } catch (...) {
        }
    }
}

void SqliteTransaction::commit() {
    database_.execute("COMMIT");
    open_ = false;
}

} // namespace platform::fileprovider
