/*
 * Looks up localized texts in a table read from one XML file per language. LoadLanguage has
 * ReadLanguageFile build a new entry list outside the lock and swap it in, falls back to the
 * default language when the read fails, and then records the name in use. GetString searches
 * outside the lock too, on a list that no reload alters. The file stamp kept with the table lets
 * LoadLanguageIfChanged skip a needless reload.
 */
#include "StringTable.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>

#include <pugixml.hpp>

#include "Paths.h"
#include "ZarnApp.h"

CStringTable::CStringTable(std::string resourceDir)
    : m_resourceDir(std::move(resourceDir)), m_entries(std::make_shared<Entries>()) {}

// The name becomes both a folder and a file name, so refusing '/' and '.' keeps the path inside
// the Locale folder.
bool CStringTable::IsValidLanguageName(const std::string& language) {
    if (language.empty() || language.size() > 64) return false;
    for (unsigned char c : language) {
        if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
    }
    return true;
}

std::string CStringTable::LanguageDir(const std::string& language) const {
    std::string base = m_resourceDir.empty() ? zarn::platform::ResourceDir() : m_resourceDir;
    return zarn::platform::JoinPath(zarn::platform::JoinPath(base, "Locale"), language);
}

std::string CStringTable::LanguageFilePath(const std::string& language) const {
    return zarn::platform::JoinPath(LanguageDir(language), language + ".xml");
}

std::string CStringTable::GetString(const std::string& key) const {
    std::shared_ptr<const Entries> entries;
    {
        std::lock_guard lock(m_lock);
        // The copied pointer keeps this table alive even if a reload replaces m_entries during the
        // search.
        entries = m_entries;
    }
    // Case is ignored and the first match wins when a key occurs twice. Empty keys are the
    // placeholders that ReadLanguageFile adds, hence the skip.
    for (const auto& [k, v] : *entries) {
        if (!k.empty() && strcasecmp(k.c_str(), key.c_str()) == 0) return v;
    }
    return key;
}

std::string CStringTable::GetLanguage() const {
    std::lock_guard lock(m_lock);
    return m_sLanguage;
}

namespace {

// Identifies one version of a file: device, inode, size and change time.
std::string FileStamp(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
           std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace

bool CStringTable::LoadLanguageIfChanged(const std::string& language) {
    const std::string name = language.empty() ? kDefaultLanguage : language;
    if (IsValidLanguageName(name)) {
        std::string stamp = FileStamp(LanguageFilePath(name));
        std::lock_guard lock(m_lock);
        // An empty stamp means that the file cannot be examined or that the last read failed, and
        // either leads to a load. After a fallback m_sLanguage holds the default name, so asking
        // again for the failed language tries its file again.
        if (name == m_sLanguage && !stamp.empty() && stamp == m_sFileStamp) return false;
    }
    LoadLanguage(language);
    return true;
}

void CStringTable::LoadLanguage(const std::string& language) {
    std::string name = language.empty() ? kDefaultLanguage : language;
    if (ReadLanguageFile(name) != 0) {
        theApp.TraceF("CStringTable::LoadLanguage - language %s not loaded, using %s", name.c_str(),
                      kDefaultLanguage);
        // If the default fails as well, the table stays empty and GetString hands back the keys.
        name = kDefaultLanguage;
        ReadLanguageFile(name);
    }
    std::lock_guard lock(m_lock);
    m_sLanguage = name;
}

int CStringTable::ReadLanguageFile(const std::string& language) {
    auto entries = std::make_shared<Entries>();
    int result = 0;
    std::string stamp;
    if (!IsValidLanguageName(language)) {
        theApp.Trace("CStringTable::ReadLanguageFile - rejected language name");
        result = 3;
    } else {
        std::string path = LanguageFilePath(language);
        stamp = FileStamp(path);  // before the read: a change during it shows next time
        pugi::xml_document doc;
        pugi::xml_parse_result parsed =
            doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
                          pugi::encoding_auto);
        if (parsed.status == pugi::status_file_not_found ||
            parsed.status == pugi::status_io_error) {
            theApp.TraceF("CStringTable::ReadLanguageFile - cannot read %s: %s", path.c_str(),
                          parsed.description());
            result = 3;
        } else if (!parsed) {
            theApp.TraceF("CStringTable::ReadLanguageFile - Failed to load XML %s: %s at %lld",
                          path.c_str(), parsed.description(),
                          static_cast<long long>(parsed.offset));
            result = 2;
        } else {
            pugi::xml_node root = doc.document_element();
            // Comments and elements lacking id or value are stored as empty pairs, so they count
            // towards kMaxEntries too: 990 strings and 10 comments fill the table.
            for (pugi::xml_node child = root.first_child(); child && entries->size() < kMaxEntries;
                 child = child.next_sibling()) {
                pugi::xml_attribute id = child.attribute("id");
                pugi::xml_attribute value = child.attribute("value");
                if (child.type() == pugi::node_element && id && value)
                    entries->emplace_back(id.value(), value.value());
                else
                    entries->emplace_back();
            }
        }
    }
    // Swapped in after a failure as well, so the previous language's texts do not outlive a failed
    // load.
    std::lock_guard lock(m_lock);
    m_entries = std::move(entries);
    m_sFileStamp = result == 0 ? stamp : std::string();
    return result;
}
