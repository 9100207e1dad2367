/*
 * Searches a folder of vCard files on the caller's thread. StartSearch gathers the file names,
 * reads and parses each file, has MakeRecord turn every card into a record, and adds the matching
 * ones to the inherited list before it posts the completion message. m_bSearched is false from the
 * start of a search until it completes, and stays false when the folder cannot be read.
 */
#include "DirectoryOutlook.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "Paths.h"
#include "VCard.h"
#include "ZarnApp.h"

namespace {

// Only A to Z change, so UTF-8 sequences stay intact, but "É" and "é" remain different in a
// search.
std::string LowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return s;
}

// "A.VCF" passes; a bare ".vcf" does not, as something must precede the extension.
bool EndsWithVcf(const std::string& name) {
    return name.size() > 4 && LowerAscii(name.substr(name.size() - 4)) == ".vcf";
}

// The size is checked before reading, so an oversized file is never loaded. Anything but a regular
// file is refused.
bool ReadSmallFile(const std::string& path, std::string& out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<size_t>(st.st_size) > CDirectoryOutlook::kMaxFileBytes) {
        theApp.TraceF("Contacts: %s skipped, larger than %zu bytes", path.c_str(),
                      CDirectoryOutlook::kMaxFileBytes);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

CContactRecord MakeRecord(const CVCard& card) {
    CContactRecord r;
    r.m_strPrimaryName = card.givenName;
    r.m_strSecondaryName = card.familyName;
    // The formatted name stands in only when both name parts are empty.
    if (r.m_strPrimaryName.empty() && r.m_strSecondaryName.empty())
        r.m_strPrimaryName = card.formattedName;
    auto slots = PlaceNumbers(card);
    int index = 0;
    // Filled slots are packed without gaps while labels follow the original slot: if only slots 1
    // and 3 are filled, they become numbers 0 and 1 with the labels of slots 1 and 3. Number 0
    // then serves as the default.
    for (size_t s = 0; s < slots.size(); ++s) {
        if (slots[s].empty()) continue;
        r.SetNumber(index, slots[s]);
        r.SetLabel(index, ContactSlotLabel(static_cast<CContactSlot>(s)));
        ++index;
    }
    r.m_strDefaultNumber = r.m_strNumber[0];
    return r;
}

}  // namespace

CDirectoryOutlook::CDirectoryOutlook(std::string folder)
    : CDirectory(0), m_folder(folder.empty() ? DefaultFolder() : std::move(folder)) {}

std::string CDirectoryOutlook::DefaultFolder() {
    return zarn::platform::JoinPath(zarn::platform::DataDir(), "contacts");
}

bool CDirectoryOutlook::StartSearch(const std::string& first, const std::string& last, int) {
    m_bSearched = false;
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name[0] != '.' && EndsWithVcf(name)) names.push_back(name);
            if (names.size() >= kMaxFiles) break;
        }
        closedir(dir);
    } else if (errno != ENOENT) {
        theApp.TraceF("Contacts: folder %s cannot be read", m_folder.c_str());
        return false;
    }
    // readdir promises no order; sorting makes the order of processing repeatable.
    std::sort(names.begin(), names.end());

    std::string f = LowerAscii(TrimBlanks(first));
    std::string l = LowerAscii(TrimBlanks(last));
    // One term is used for both names: "an" and "lee" search for "an" alone, which also finds
    // "Joanna".
    const std::string& term = !f.empty() ? f : l;
    for (const auto& name : names) {
        std::string text;
        if (!ReadSmallFile(zarn::platform::JoinPath(m_folder, name), text)) continue;
        for (const auto& card : ParseVCards(text)) {
            CContactRecord r = MakeRecord(card);
            if (r.m_strDefaultNumber.empty()) continue;
            if (r.m_strPrimaryName.empty() && r.m_strSecondaryName.empty()) continue;
            if (!term.empty() && LowerAscii(r.m_strPrimaryName).find(term) == std::string::npos &&
                LowerAscii(r.m_strSecondaryName).find(term) == std::string::npos)
                continue;
            InsertSorted(r);
        }
    }
    m_bSearched = true;
    zarn::platform::PostMessage(m_hOwner, WM_DIRECTORY_SEARCH_COMPLETE, 0, 0);
    return true;
}
