#pragma once
// The localized string table: up to 1000 key/value pairs loaded from
// Locale/<language>/<language>.xml under the resource folder. A key that the
// table does not hold is returned unchanged. A reload builds a new table and
// swaps it in, so readers on other threads always see a whole table.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CStringTable {
public:
    static constexpr size_t kMaxEntries = 1000;
    static constexpr const char* kDefaultLanguage = "English_United_States";

    // An empty folder means the program's resource folder.
    explicit CStringTable(std::string resourceDir = {});
    virtual ~CStringTable() = default;

    std::string GetString(const std::string& key) const;
    void LoadLanguage(const std::string& language);
    // LoadLanguage unless that language is the one in use and its file is
    // unchanged since it was read; true when the table was loaded.
    bool LoadLanguageIfChanged(const std::string& language);
    std::string GetLanguage() const;
    // 0 loaded; 2 the file is not well formed; 3 missing, unreadable or a
    // language name that is not a plain folder name.
    int ReadLanguageFile(const std::string& language);

    // Accepts only letters, digits, '_' and '-'.
    static bool IsValidLanguageName(const std::string& language);
    std::string LanguageFilePath(const std::string& language) const;
    std::string LanguageDir(const std::string& language) const;

private:
    using Entries = std::vector<std::pair<std::string, std::string>>;
    std::string m_resourceDir;
    mutable std::mutex m_lock;  // guards the two members below; held only to copy or swap
    std::shared_ptr<const Entries> m_entries;
    std::string m_sLanguage = kDefaultLanguage;
    std::string m_sFileStamp;  // of the file m_entries came from; empty when none was read
};
