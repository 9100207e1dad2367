#pragma once
// The settings store that stands in for the registry: keys with subkeys under
// two roots, and typed values, in one SQLite database shared by every process
// of the system. Names compare without regard to (ASCII) case; subkeys and
// values enumerate in name order. Every call is its own short transaction
// (WAL, busy time-out), so a write of one process is seen by the next read of
// another. Failures are traced to stderr and reported by the result.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zarn::platform {

enum class RegRoot { CurrentUser = 1, LocalMachine = 2 };
enum class RegType : int { String = 1, Binary = 3, Dword = 4, MultiString = 7 };

struct RegValue {
    RegType type = RegType::String;
    std::vector<uint8_t> data;  // strings without terminator; dword little endian
};

// A statement the store keeps prepared; in use while a call steps it.
struct RegistryStatement {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};

// A key path: its pieces from the root down, e.g. {"Software", "Quorel", "ZARN"}.
using RegPath = std::vector<std::string>;

class RegistryStore {
public:
    // The store of this user: ConfigDir()/settings.db. Reopened when ConfigDir
    // changes (tests point ZARN_HOME elsewhere); earlier stores stay valid.
    static std::shared_ptr<RegistryStore> Default();

    explicit RegistryStore(const std::string& path);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_lastError; }

    bool KeyExists(RegRoot root, const RegPath& path);
    bool CreateKey(RegRoot root, const RegPath& path);  // creates every missing level
    bool DeleteKey(RegRoot root, const RegPath& path);  // with its subkeys and values
    std::vector<std::string> EnumSubkeys(RegRoot root, const RegPath& path);
    std::vector<std::string> EnumValues(RegRoot root, const RegPath& path);

    // Values: the key must exist (create it first). Get returns nullopt when
    // the key or the value is missing.
    bool SetValue(RegRoot root, const RegPath& path, const std::string& name, const RegValue& v);
    std::optional<RegValue> GetValue(RegRoot root, const RegPath& path, const std::string& name);
    bool DeleteValue(RegRoot root, const RegPath& path, const std::string& name);

    bool SetString(RegRoot root, const RegPath& path, const std::string& name,
                   const std::string& s);
    // Writes several string values in one transaction, in the order given:
    // another process sees all of them or none. The key must exist.
    bool SetStrings(RegRoot root, const RegPath& path,
                    const std::vector<std::pair<std::string, std::string>>& values);
    std::optional<std::string> GetString(RegRoot root, const RegPath& path,
                                         const std::string& name);
    bool SetDword(RegRoot root, const RegPath& path, const std::string& name, uint32_t v);
    std::optional<uint32_t> GetDword(RegRoot root, const RegPath& path, const std::string& name);
    bool SetMultiString(RegRoot root, const RegPath& path, const std::string& name,
                        const std::vector<std::string>& v);
    std::optional<std::vector<std::string>> GetMultiString(RegRoot root, const RegPath& path,
                                                           const std::string& name);

private:
    std::optional<int64_t> FindKey(RegRoot root, const RegPath& path, bool create);
    bool Exec(const char* sql);
    // One value of the key `id`; m_lock held.
    bool WriteValue(int64_t id, RegRoot root, const RegPath& path, const std::string& name,
                    const RegValue& v);
    void Fail(const std::string& what);

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::recursive_mutex m_lock;  // one connection, serialised within the process
    // Statements prepared at their first use, by their text; m_lock held.
    std::map<std::string, RegistryStatement> m_statements;
    std::string m_lastError;
};

}  // namespace zarn::platform
