#pragma once
// The device contacts: a folder of vCard files, one contact per ".vcf" file,
// read afresh for each search on the caller's thread.
#include <string>

#include "Directory.h"

class CDirectoryOutlook : public CDirectory {
public:
    static constexpr size_t kMaxFileBytes = 1024 * 1024;  // a larger file is skipped
    static constexpr size_t kMaxFiles = 20000;            // files read per search

    // An empty folder means "contacts" in the data folder.
    explicit CDirectoryOutlook(std::string folder = {});

    static std::string DefaultFolder();
    const std::string& Folder() const { return m_folder; }
    bool Searched() const { return m_bSearched; }

    bool Connect() override { return true; }
    bool ReservedQuery() override { return true; }
    // Lists every contact whose first or last name holds the term (the
    // first-name term, else the last-name term; both empty: all) and that has
    // a name and a number; the maximum is not used. False, and no notice,
    // when the folder exists but cannot be read; a missing folder holds no
    // contacts.
    bool StartSearch(const std::string& first, const std::string& last, int maxResults) override;
    void StopSearch() override {}
    bool Disconnect() override { return true; }
    bool IsConnected() override { return true; }
    void InitializeParameters(const std::string&, const std::string&, const std::string&,
                              const std::string&) override {}

private:
    std::string m_folder;
    bool m_bSearched = false;
};
