#pragma once
// A settings key opened by root and a path of up to six pieces: the first
// piece must exist, the others are created when missing. Reads and writes
// string values on the deepest key reached.
#include <memory>
#include <string>
#include <vector>

#include "RegistryStore.h"

using zarn::platform::RegRoot;
constexpr RegRoot HKEY_CURRENT_USER = RegRoot::CurrentUser;
constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;

class CRegistryKey {
public:
    static constexpr size_t kMaxValueChars = 1023;  // 2048-byte buffer, terminator included

    CRegistryKey(RegRoot root, const std::string& p1, const std::string& p2, const std::string& p3,
                 const std::string& p4 = {}, const std::string& p5 = {},
                 const std::string& p6 = {});
    // The same over an explicit store (tests, other processes' files).
    CRegistryKey(std::shared_ptr<zarn::platform::RegistryStore> store, RegRoot root,
                 const std::vector<std::string>& pieces);
    virtual ~CRegistryKey();

    bool IsOpen() const { return m_open; }
    // True and `result` set when the value exists and fits; otherwise false
    // and `result` unchanged (callers put their default in first).
    bool GetString(const std::string& name, std::string& result) const;
    // Refuses texts over kMaxValueChars.
    bool SetString(const std::string& name, const std::string& text);
    void Close();

    const std::vector<std::string>& Path() const { return m_path; }

private:
    void Open(const std::vector<std::string>& pieces);

    std::shared_ptr<zarn::platform::RegistryStore> m_store;
    RegRoot m_root;
    std::vector<std::string> m_path;  // pieces of the deepest key reached
    bool m_open = false;
};
