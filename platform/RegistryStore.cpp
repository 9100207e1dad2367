/*
 * Keeps a tree of named keys and their typed values in two SQLite tables: a row of keys holds its
 * parent's id, a row of vals the id of its key. A call takes m_lock, has FindKey turn the path
 * into a row id and runs a cached statement on that id. Changes that need several statements are
 * wrapped in BEGIN IMMEDIATE and COMMIT. The string, dword and multi-string calls turn their data
 * into bytes and go through SetValue and GetValue. When opening fails m_db stays null, FindKey
 * finds nothing and the calls report failure or an empty list.
 */
#include "RegistryStore.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>

#include "Paths.h"

namespace zarn::platform {

namespace {

// Stored in the database as user_version. A new file reads 0 there, which makes the constructor
// create the tables.
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;

// A statement for one use: prepared for it and finalised when it leaves
// scope, or taken from the store's cache and reset for the next use (a
// statement of the cache that is in use already is prepared afresh).
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { Prepare(db, sql); }
    // Borrows the cached statement for this SQL text. m_cached may point into the map because
    // std::map entries stay in place when others are added.
    Stmt(sqlite3* db, std::map<std::string, RegistryStatement>& cache, const char* sql) {
        RegistryStatement& cached = cache[sql];
        // Stepping a statement that an outer scope is still using would upset that scope's
        // bindings and position. The fresh one has no m_cached, so the destructor finalises it.
        if (cached.inUse) {
            Prepare(db, sql);
            return;
        }
        // A failed prepare leaves the entry null, so the next use of this text tries again.
        if (!cached.stmt) {
            Prepare(db, sql);
            cached.stmt = m_stmt;
        }
        m_stmt = cached.stmt;
        if (m_stmt) {
            m_cached = &cached;
            cached.inUse = true;
        }
    }
    ~Stmt() {
        if (!m_cached) {
            sqlite3_finalize(m_stmt);
            return;
        }
        // The reset ends the statement's read, which would otherwise hold its view of the database
        // open; clearing the bindings frees the copied text and blobs while the statement waits in
        // the cache.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_cached->inUse = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() { return m_stmt; }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go
    // away before Step.
    void Bind(int i, const std::string& s) {
        sqlite3_bind_text(m_stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, const std::vector<uint8_t>& b) {
        // A null pointer would bind SQL NULL; the non-null pointer with length 0 stores empty data
        // as an empty blob.
        sqlite3_bind_blob(m_stmt, i, b.empty() ? "" : static_cast<const void*>(b.data()),
                          static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(m_stmt); }

private:
    void Prepare(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
    }
    sqlite3_stmt* m_stmt = nullptr;
    RegistryStatement* m_cached = nullptr;
};

// The text is fetched before its length, since sqlite3_column_bytes then counts the bytes of that
// text form. NULL gives an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// For error messages: CurrentUser with {"Software", "Quorel"} gives HKCU\Software\Quorel.
std::string PathText(RegRoot root, const RegPath& path) {
    std::string s = root == RegRoot::CurrentUser ? "HKCU" : "HKLM";
    for (auto& p : path) s += "\\" + p;
    return s;
}

}  // namespace

std::shared_ptr<RegistryStore> RegistryStore::Default() {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<RegistryStore>> stores;
    std::string path = JoinPath(ConfigDir(), "settings.db");
    std::lock_guard guard(lock);
    auto& s = stores[path];
    // A store that failed to open is replaced at the next call, so a passing fault doesn't last
    // for the whole run. The caller may still get a store that isn't open.
    if (!s || !s->IsOpen()) s = std::make_shared<RegistryStore>(path);
    return s;
}

RegistryStore::RegistryStore(const std::string& path) : m_path(path) {
    int rc = sqlite3_open_v2(path.c_str(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // The error text is read from the connection, so it is taken before the close. SQLite
        // usually hands out a handle even when opening fails, and that handle must be closed too.
        Fail("open");
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection. DeleteKey needs it: the values of a deleted key go
    // through ON DELETE CASCADE.
    Exec("PRAGMA foreign_keys=ON");
    int version = 0;
    {
        Stmt s(m_db, "PRAGMA user_version");
        if (s && s.Step() == SQLITE_ROW) version = sqlite3_column_int(s.get(), 0);
    }
    bool ok = true;
    if (version < 1) {
        // Two processes may both read version 0. BEGIN IMMEDIATE takes the write lock, so the
        // second waits for the first, and then IF NOT EXISTS and OR IGNORE let it run the same
        // steps without harm. The fixed ids 1 and 2 of the root rows must match the values of
        // RegRoot, which FindKey uses as row ids.
        ok = Exec("BEGIN IMMEDIATE") &&
             Exec(
                 "CREATE TABLE IF NOT EXISTS keys("
                 " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                 " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name))") &&
             Exec(
                 "CREATE TABLE IF NOT EXISTS vals("
                 " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
                 " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,"
                 " PRIMARY KEY(key, name))") &&
             Exec(
                 "INSERT OR IGNORE INTO keys(id, parent, name) VALUES (1, 0, 'HKEY_CURRENT_USER'),"
                 " (2, 0, 'HKEY_LOCAL_MACHINE')") &&
             Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) &&
             Exec("COMMIT");
        if (!ok) Exec("ROLLBACK");
    }
    // Check that the file really is a usable database.
    Stmt check(m_db, "SELECT count(*) FROM keys");
    if (!ok || !check || check.Step() != SQLITE_ROW) {
        Fail("schema");
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

RegistryStore::~RegistryStore() {
    // Statements first: sqlite3_close refuses to close a connection that still has some.
    for (auto& [sql, cached] : m_statements) sqlite3_finalize(cached.stmt);
    if (m_db) sqlite3_close(m_db);
}

// Reads the connection's latest error, so call it before another SQLite call replaces that error.
void RegistryStore::Fail(const std::string& what) {
    m_lastError = what + ": " + (m_db ? sqlite3_errmsg(m_db) : "no database");
    std::fprintf(stderr, "zarn: settings store %s: %s\n", m_path.c_str(), m_lastError.c_str());
}

bool RegistryStore::Exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) {
        Fail(sql);
        return false;
    }
    return true;
}

// Walks down from the root row, one lookup per piece. For {"Software", "Quorel"} under CurrentUser
// it looks for "Software" with parent 1, then for "Quorel" with the id just found as parent. An
// empty path gives the root itself. With create, missing levels are inserted on the way; the
// caller holds m_lock and, when creating, an open transaction.
std::optional<int64_t> RegistryStore::FindKey(RegRoot root, const RegPath& path, bool create) {
    if (!m_db) return std::nullopt;
    int64_t id = static_cast<int64_t>(root);
    for (const auto& piece : path) {
        // The backslash separates pieces in a written path, so a piece can't contain one. An
        // earlier piece may already have been inserted by now; CreateKey's rollback removes it.
        if (piece.empty() || piece.find('\\') != std::string::npos) return std::nullopt;
        Stmt find(m_db, m_statements, "SELECT id FROM keys WHERE parent=?1 AND name=?2");
        if (!find) {
            Fail("select key");
            return std::nullopt;
        }
        find.Bind(1, id);
        find.Bind(2, piece);
        int rc = find.Step();
        if (rc == SQLITE_ROW) {
            id = sqlite3_column_int64(find.get(), 0);
            continue;
        }
        // SQLITE_DONE means there is no such key; other results are errors and must not lead to an
        // insert.
        if (rc != SQLITE_DONE) {
            Fail("select key");
            return std::nullopt;
        }
        if (!create) return std::nullopt;
        Stmt ins(m_db, m_statements,
                 "INSERT INTO keys(parent, name) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        ins.Bind(1, id);
        ins.Bind(2, piece);
        if (!ins || ins.Step() != SQLITE_DONE) {
            Fail("create key " + PathText(root, path));
            return std::nullopt;
        }
        // Another process may have created it at the same moment: look it up again.
        Stmt again(m_db, m_statements, "SELECT id FROM keys WHERE parent=?1 AND name=?2");
        again.Bind(1, id);
        again.Bind(2, piece);
        if (again.Step() != SQLITE_ROW) return std::nullopt;
        id = sqlite3_column_int64(again.get(), 0);
    }
    return id;
}

bool RegistryStore::KeyExists(RegRoot root, const RegPath& path) {
    std::lock_guard lock(m_lock);
    return FindKey(root, path, false).has_value();
}

// The levels are created in one transaction: if a later piece fails, the earlier ones are rolled
// back. A key that exists already counts as success.
bool RegistryStore::CreateKey(RegRoot root, const RegPath& path) {
    std::lock_guard lock(m_lock);
    if (!m_db) return false;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    bool ok = FindKey(root, path, true).has_value();
    if (!Exec(ok ? "COMMIT" : "ROLLBACK")) return false;
    return ok;
}

bool RegistryStore::DeleteKey(RegRoot root, const RegPath& path) {
    std::lock_guard lock(m_lock);
    // An empty path would name the root row, and later keys need it as their parent.
    if (path.empty()) return false;
    auto id = FindKey(root, path, false);
    if (!id) return false;
    // The recursive part starts with the key and keeps adding rows whose parent is already in the
    // set, until none is left. A single DELETE then removes them all, so no subtree stays behind
    // without its parent.
    Stmt del(m_db, m_statements,
             "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub "
             "ON k.parent = sub.id) DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
    del.Bind(1, *id);
    if (!del || del.Step() != SQLITE_DONE) {
        Fail("delete key");
        return false;
    }
    return true;
}

std::vector<std::string> RegistryStore::EnumSubkeys(RegRoot root, const RegPath& path) {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    auto id = FindKey(root, path, false);
    // A missing key gives the same empty list as a key without subkeys; KeyExists tells them
    // apart.
    if (!id) return out;
    Stmt s(m_db, m_statements,
           "SELECT name FROM keys WHERE parent=?1 ORDER BY name COLLATE NOCASE, id");
    s.Bind(1, *id);
    while (s && s.Step() == SQLITE_ROW) out.push_back(ColumnText(s.get(), 0));
    return out;
}

std::vector<std::string> RegistryStore::EnumValues(RegRoot root, const RegPath& path) {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    auto id = FindKey(root, path, false);
    if (!id) return out;
    Stmt s(m_db, m_statements, "SELECT name FROM vals WHERE key=?1 ORDER BY name COLLATE NOCASE");
    s.Bind(1, *id);
    while (s && s.Step() == SQLITE_ROW) out.push_back(ColumnText(s.get(), 0));
    return out;
}

bool RegistryStore::SetValue(RegRoot root, const RegPath& path, const std::string& name,
                             const RegValue& v) {
    std::lock_guard lock(m_lock);
    auto id = FindKey(root, path, false);
    if (!id) return false;
    return WriteValue(*id, root, path, name, v);
}

bool RegistryStore::SetStrings(RegRoot root, const RegPath& path,
                               const std::vector<std::pair<std::string, std::string>>& values) {
    std::lock_guard lock(m_lock);
    if (!m_db) return false;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // Looked up inside the transaction, so no other process can delete the key between the lookup
    // and the writes. An empty list succeeds if the key exists.
    auto id = FindKey(root, path, false);
    bool ok = id.has_value();
    for (size_t i = 0; ok && i < values.size(); ++i) {
        const std::string& text = values[i].second;
        ok = WriteValue(*id, root, path, values[i].first,
                        {RegType::String, {text.begin(), text.end()}});
    }
    if (!Exec(ok ? "COMMIT" : "ROLLBACK")) return false;
    return ok;
}

// Inserts or overwrites. Names match without case, and the update leaves the name column alone:
// writing "volume" over "Volume" changes type and data but keeps the spelling "Volume".
bool RegistryStore::WriteValue(int64_t id, RegRoot root, const RegPath& path,
                               const std::string& name, const RegValue& v) {
    Stmt s(m_db, m_statements,
           "INSERT INTO vals(key, name, type, data) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
    s.Bind(1, id);
    s.Bind(2, name);
    s.Bind(3, static_cast<int64_t>(v.type));
    s.BindBlob(4, v.data);
    if (!s || s.Step() != SQLITE_DONE) {
        Fail("write value " + name + " of " + PathText(root, path));
        return false;
    }
    return true;
}

std::optional<RegValue> RegistryStore::GetValue(RegRoot root, const RegPath& path,
                                                const std::string& name) {
    std::lock_guard lock(m_lock);
    auto id = FindKey(root, path, false);
    if (!id) return std::nullopt;
    Stmt s(m_db, m_statements, "SELECT type, data FROM vals WHERE key=?1 AND name=?2");
    s.Bind(1, *id);
    s.Bind(2, name);
    if (!s || s.Step() != SQLITE_ROW) return std::nullopt;
    RegValue v;
    v.type = static_cast<RegType>(sqlite3_column_int(s.get(), 0));
    // The pointer is null for an empty blob; the length is then 0, and assign leaves the data
    // empty.
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 1));
    v.data.assign(p, p + sqlite3_column_bytes(s.get(), 1));
    return v;
}

bool RegistryStore::DeleteValue(RegRoot root, const RegPath& path, const std::string& name) {
    std::lock_guard lock(m_lock);
    auto id = FindKey(root, path, false);
    if (!id) return false;
    Stmt s(m_db, m_statements, "DELETE FROM vals WHERE key=?1 AND name=?2");
    s.Bind(1, *id);
    s.Bind(2, name);
    // The delete also succeeds when no row matches, so the row count decides: false for a value
    // that wasn't there. The count belongs to the connection and is read while m_lock is still
    // held.
    return s && s.Step() == SQLITE_DONE && sqlite3_changes(m_db) > 0;
}

bool RegistryStore::SetString(RegRoot root, const RegPath& path, const std::string& name,
                              const std::string& str) {
    return SetValue(root, path, name, {RegType::String, {str.begin(), str.end()}});
}

// Doesn't look at the type: the bytes up to the first NUL are the result. A dword 65, stored as 41
// 00 00 00 in hex, would read as "A".
std::optional<std::string> RegistryStore::GetString(RegRoot root, const RegPath& path,
                                                    const std::string& name) {
    auto v = GetValue(root, path, name);
    if (!v) return std::nullopt;
    std::string s(v->data.begin(), v->data.end());
    auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

bool RegistryStore::SetDword(RegRoot root, const RegPath& path, const std::string& name,
                             uint32_t value) {
    RegValue v{RegType::Dword, {}};
    // Lowest byte first, whatever the machine's byte order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return SetValue(root, path, name, v);
}

std::optional<uint32_t> RegistryStore::GetDword(RegRoot root, const RegPath& path,
                                                const std::string& name) {
    auto v = GetValue(root, path, name);
    // A value of another type or length counts as missing. The size check also keeps the loop
    // below within the data.
    if (!v || v->type != RegType::Dword || v->data.size() != 4) return std::nullopt;
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(v->data[i]) << (8 * i);
    return r;
}

// Ends each string with a zero byte and the list with one more: {"a", "bc"} becomes a 0 b c 0 0.
// An empty list is a single zero.
bool RegistryStore::SetMultiString(RegRoot root, const RegPath& path, const std::string& name,
                                   const std::vector<std::string>& list) {
    RegValue v{RegType::MultiString, {}};
    for (auto& s : list) {
        v.data.insert(v.data.end(), s.begin(), s.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return SetValue(root, path, name, v);
}

std::optional<std::vector<std::string>> RegistryStore::GetMultiString(RegRoot root,
                                                                      const RegPath& path,
                                                                      const std::string& name) {
    auto v = GetValue(root, path, name);
    if (!v || v->type != RegType::MultiString) return std::nullopt;
    std::vector<std::string> out;
    std::string cur;
    for (uint8_t c : v->data) {
        if (c == 0) {
            // A zero with nothing collected since the last one ends the list, so an empty string
            // in a stored list ends it as well.
            if (cur.empty()) break;
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(c));
        }
    }
    // Data without a final zero still yields its last string.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace zarn::platform
