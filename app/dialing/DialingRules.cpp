/*
 * Turns the number a user dials into the number, or the timed key presses, that a phone sends.
 * Locations and their format templates live in the registry store under the current user; the
 * vendor's product key says whether the rules apply and may pick another location. PlanDial runs
 * the whole path: ApplyDialingRules loads the location, splits the number into country, area and
 * subscriber parts and fills the matching template, then KeypadChunks cuts the result at its
 * pauses when key switch mode is on. When the rules cannot be applied, the number goes on as it
 * was typed, at most trimmed.
 */
#include "DialingRules.h"

#include <algorithm>
#include <cctype>

#include "RegistryKey.h"
#include "Settings.h"
#include "ZarnApp.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegPath;
using zarn::platform::RegRoot;
using zarn::platform::RegType;

namespace {

const RegPath kDialPath{"ControlPanel", "Dial"};
const RegPath kLocationsPath{"ControlPanel", "Dial", "Locations"};
const RegPath kProductPath{kKeySoftware, kKeyVendor, kKeyProduct};

std::shared_ptr<RegistryStore> StoreOr(std::shared_ptr<RegistryStore> store) {
    // A null pointer selects the process-wide default store, so callers need not pass one.
    return store ? std::move(store) : RegistryStore::Default();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Works on the position in the table: 'w' is found in the group at index 7 and gives '2' + 7 =
// '9'. The result for anything else is the null character, not the digit '0', so callers can test
// it as false. The cast to unsigned char keeps bytes above 0x7f within what toupper accepts.
char KeypadDigit(char c) {
    static const char* const groups[] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 8; ++i) {
        for (const char* p = groups[i]; *p; ++p) {
            if (*p == upper) return static_cast<char>('2' + i);
        }
    }
    return 0;
}

std::string ProductString(RegistryStore& store, const char* name) {
    return store.GetString(RegRoot::CurrentUser, kProductPath, name).value_or("");
}

// Only the letters E, F and G, in either case, are placeholders; everything else is copied, so a
// comma in a template survives as a pause. "9,1FG" with area 206 and subscriber 5550100 gives
// "9,12065550100".
std::string FillTemplate(const std::string& format, const std::string& country,
                         const std::string& area, const std::string& subscriber) {
    std::string out;
    for (char c : format) {
        switch (c) {
            case 'E':
            case 'e':
                out += country;
                break;
            case 'F':
            case 'f':
                out += area;
                break;
            case 'G':
            case 'g':
                out += subscriber;
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

CDialingRules::CDialingRules(std::shared_ptr<RegistryStore> store)
    : m_store(StoreOr(std::move(store))) {}

// Punctuation, blanks and bytes outside ASCII are dropped without a sign to the caller; comparing
// the lengths with and without keepStarPound tells whether the text held '*' or '#'.
std::string CDialingRules::LettersToDigits(const std::string& text, bool keepStarPound) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            out += c;
        } else if (keepStarPound && (c == '*' || c == '#')) {
            out += c;
        } else if (char d = KeypadDigit(c)) {
            out += d;
        }
    }
    return out;
}

// False means the store or the key is not there, and info is then left at its defaults. Single
// missing values read as 0 and do not fail the call.
bool CDialingRules::GetDialingLocationInfo(CDialingLocationInfo& info) const {
    info = {};
    if (!m_store->IsOpen() || !m_store->KeyExists(RegRoot::CurrentUser, kDialPath)) return false;
    auto dword = [&](const char* name) {
        return static_cast<int>(
            m_store->GetDword(RegRoot::CurrentUser, kDialPath, name).value_or(0));
    };
    info.highLocId = dword("HighLocID");
    info.currentLoc = dword("CurrentLoc");
    info.use = dword("UseDialingLocation") == 1;
    return true;
}

bool CDialingRules::GetDialingLocation(int id, CDialingLocation& location) const {
    location = {};
    if (!m_store->IsOpen()) return false;
    auto value = m_store->GetValue(RegRoot::CurrentUser, kLocationsPath, std::to_string(id));
    if (!value || value->type != RegType::MultiString) return false;
    if (value->data.size() > kMaxLocationBytes) {
        theApp.TraceF("GetDialingLocation - location %d is over %zu bytes: not read", id,
                      kMaxLocationBytes);
        return false;
    }
    // Strings in order, each ended by a zero byte; only the bytes read are
    // walked, and strings missing at the end stay empty.
    std::vector<std::string> strings(7);
    size_t index = 0;
    for (uint8_t c : value->data) {
        // Strings beyond the seventh are ignored.
        if (index >= strings.size()) break;
        if (c == 0)
            ++index;
        else
            strings[index] += static_cast<char>(c);
    }
    location.name = strings[0];
    location.localFormat = strings[1];
    location.longDistanceFormat = strings[2];
    location.internationalFormat = strings[3];
    // The string at index 5 is skipped; WriteDialingLocation leaves it empty, and both must keep
    // the same order.
    location.areaCode = strings[4];
    location.countryCode = strings[6];
    return true;
}

std::vector<int> CDialingRules::LocationIds(int high) const {
    std::vector<int> ids;
    if (!m_store->IsOpen()) return ids;
    for (const std::string& name : m_store->EnumValues(RegRoot::CurrentUser, kLocationsPath)) {
        // At most nine digits always fit an int, so stoi below cannot throw.
        if (name.empty() || name.size() > 9 ||
            name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int id = std::stoi(name);
        // Converting back rejects names with leading zeros such as "01", which GetDialingLocation
        // could not find again under the id 1.
        if (id >= 1 && id <= high && std::to_string(id) == name) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string CDialingRules::ApplyDialingRules(const std::string& number) const {
    if (Trim(ProductString(*m_store, "sDialingRulesUse")) != "1") return number;
    CDialingLocationInfo info;
    if (!GetDialingLocationInfo(info)) return number;

    int id = info.currentLoc;
    std::string chosen = Trim(ProductString(*m_store, "sDialingRulesLocationID"));
    if (!chosen.empty()) {
        int n = SettingNumber(chosen, 0);  // as the dialog reads it
        // An id outside 0 to highLocId is ignored and the current location stays in force.
        if (n >= 0 && n <= info.highLocId) id = n;
    }
    CDialingLocation loc;
    if (!GetDialingLocation(id, loc)) {
        theApp.TraceF("CMainFrame::ApplyDialingRules - location %d cannot be read", id);
        return number;
    }

    const std::string trimmed = Trim(number);
    std::string country, area, subscriber = trimmed;
    size_t open = trimmed.find('(');
    // The search starts at the opening parenthesis, so an earlier ')' does not count. Without a
    // complete pair the whole number stays in subscriber and area stays empty.
    size_t close = open == std::string::npos ? open : trimmed.find(')', open);
    if (close != std::string::npos) {
        country = trimmed.substr(0, open);
        area = trimmed.substr(open, close - open + 1);
        // "+44 (20) 7946" splits into "+44 ", "(20)" and " 7946"; the conversion below reduces
        // these to 44, 20 and 7946.
        subscriber = trimmed.substr(close + 1, kMaxSubscriberChars);
    }
    // '*' and '#' are keys of the number, kept in every part.
    country = LettersToDigits(country, true);
    area = LettersToDigits(area, true);
    subscriber = LettersToDigits(subscriber, true);

    if (area.empty()) {
        // Ten digits are a North American number: split only where the
        // location itself is in that numbering plan (country code 1).
        if (Trim(loc.countryCode) != "1") return trimmed;
        std::string digits = LettersToDigits(trimmed);
        // The second comparison turns away numbers containing '*' or '#', which are not plain
        // ten-digit numbers.
        if (digits.size() != 10 || digits.size() != LettersToDigits(trimmed, true).size())
            return trimmed;
        country.assign(1, '1');  // (assign: GCC 12 misreads = "1" here)
        area = digits.substr(0, 3);
        subscriber = digits.substr(3);
    }

    // An empty country counts as the location's own, so "(206) 5550100" is never international.
    // With country code 1 and area code 425 it takes the long distance format, and "1FG" makes it
    // 12065550100; area 425 would take the local one.
    const std::string* format = &loc.localFormat;
    if (!country.empty() && country != Trim(loc.countryCode))
        format = &loc.internationalFormat;
    else if (area != Trim(loc.areaCode))
        format = &loc.longDistanceFormat;
    std::string out = Trim(FillTemplate(*format, country, area, subscriber));
    // An empty template would otherwise leave nothing to dial.
    if (out.empty()) {
        theApp.TraceF("CMainFrame::ApplyDialingRules - location %d has no format for the number",
                      id);
        return trimmed;
    }
    return out;
}

// Each chunk holds the pause before its keys and then the keys. "9,12" gives "9" after 0 ms and
// "12" after kPauseMs; commas in a row add up, and leading ones delay the first chunk.
std::vector<CDialChunk> CDialingRules::KeypadChunks(const std::string& number) {
    std::vector<CDialChunk> chunks;
    int pending = 0;     // [ms] pause before the next key
    int totalPause = 0;  // [ms]
    for (char c : number) {
        if (c == ',') {
            // Checked before adding, so the total over the whole number may reach the limit but
            // not pass it. Later keys are still sent.
            if (totalPause + kPauseMs > kMaxTotalPauseMs) {
                theApp.Trace("CMainFrame::Dial - pause dropped: the pauses reached their limit");
                continue;
            }
            totalPause += kPauseMs;
            pending += kPauseMs;
            continue;
        }
        char key = c == '.' ? '*' : c;
        if (!((key >= '0' && key <= '9') || key == '*' || key == '#' || key == '!')) {
            theApp.Trace("Invalid phone number digit");
            continue;
        }
        if (chunks.empty() || pending > 0) {
            chunks.push_back({pending, {}});
            pending = 0;
        }
        chunks.back().keys += key;
    }
    return chunks;  // a trailing pause waits for nothing and is left out
}

// The chunks stay empty outside key switch mode; the number is filled in either way.
CDialPlan CDialingRules::PlanDial(const std::string& number, bool keySwitchMode) const {
    CDialPlan plan;
    plan.number = ApplyDialingRules(number);
    plan.keySwitch = keySwitchMode;
    if (keySwitchMode) plan.chunks = KeypadChunks(plan.number);
    return plan;
}

bool WriteDialingLocation(RegistryStore& store, int id, const CDialingLocation& l) {
    return store.CreateKey(RegRoot::CurrentUser, kLocationsPath) &&
           store.SetMultiString(RegRoot::CurrentUser, kLocationsPath, std::to_string(id),
                                {l.name, l.localFormat, l.longDistanceFormat, l.internationalFormat,
                                 l.areaCode, "", l.countryCode});
}

// An existing key is left untouched, so a user's own locations are not overwritten; the result is
// then false, as it is for a closed store or a failed write.
bool SeedDialingLocations(std::shared_ptr<RegistryStore> store) {
    store = StoreOr(std::move(store));
    if (!store->IsOpen() || store->KeyExists(RegRoot::CurrentUser, kDialPath)) return false;
    bool ok = store->CreateKey(RegRoot::CurrentUser, kDialPath);
    int id = 1;  // the list of locations starts at 1
    for (const char* name : {"Home", "Work"})
        ok = WriteDialingLocation(*store, id++, {name, "1", "425", "G", "1FG", "011EFG"}) && ok;
    // Placing ok last makes each write run even after an earlier one failed, while the failure is
    // still returned.
    ok = store->SetDword(RegRoot::CurrentUser, kDialPath, "HighLocID", 2) && ok;
    ok = store->SetDword(RegRoot::CurrentUser, kDialPath, "CurrentLoc", 1) && ok;
    ok = store->SetDword(RegRoot::CurrentUser, kDialPath, "UseDialingLocation", 1) && ok;
    theApp.Trace("SeedDialingLocations - dialing locations Home and Work created");
    return ok;
}
