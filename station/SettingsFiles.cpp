/*
 * Moves settings between text files and the product registry key, in two separate paths that share
 * kProductPath, the control-character test and the password test. On the way in,
 * ImportSettingsFile renames the file aside, reads it with a size cap, and hands the text to
 * ApplyPairs, which splits it into tokens, filters them and writes through a CRegistryKey. On the
 * way out, ExportSettingsTo has FormatRegistryScript build the whole script in memory before a
 * temporary file is created, then writes, syncs and renames it. Failures are traced and returned
 * as report fields or false.
 */
#include "SettingsFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "DeviceModel.h"
#include "Paths.h"
#include "RegistryKey.h"
#include "SecretBox.h"
#include "Settings.h"
#include "ZarnApp.h"

using zarn::platform::RegistryStore;
using zarn::platform::RegPath;
using zarn::platform::RegType;

namespace {

// Both directions use this path under the current user. FormatRegistryScript spells its section
// headings as literals, so a change here has to be matched there.
const RegPath kProductPath{kKeySoftware, kKeyVendor, kKeyProduct};

// Callers move their pointer in; a null one selects the default store.
std::shared_ptr<RegistryStore> StoreOr(std::shared_ptr<RegistryStore> store) {
    return store ? std::move(store) : RegistryStore::Default();
}

// Takes an unsigned byte so that bytes from 0x80 up, as in UTF-8 text, are not negative and do not
// count as controls. Tab, CR, LF and NUL do count.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool HasControl(const std::string& text) {
    for (unsigned char c : text) {
        if (IsControl(c)) return true;
    }
    return false;
}

// A fixed set, independent of the locale. NUL is not in it, so a NUL stays inside its token and
// HasControl then refuses the pair.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// One leading and one trailing quote, each taken on its own; a lone quote
// is both and leaves an empty value.
std::string StripQuotes(const std::string& token) {
    size_t begin = !token.empty() && IsQuote(token.front()) ? 1 : 0;
    size_t end = token.size();
    // Comparing with begin rather than 0 keeps the length from underflowing: for a lone quote
    // begin and end are both 1, so nothing more is cut. The two quotes need not match: "abc' gives
    // abc.
    if (end > begin && IsQuote(token[end - 1])) --end;
    return token.substr(begin, end - begin);
}

// Quotes do not group here: "a b" becomes the two tokens "a and b", which shifts every later pair
// by one. A value therefore cannot contain a blank.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (unsigned char c : text) {
        if (IsBlank(c)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified content, so it is emptied before the next
            // token is collected.
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Exact, case-sensitive match. This list is what keeps an import file from writing other values of
// the product key.
bool IsImportedKey(const std::string& key) {
    for (const char* accepted :
         {"IpAddress", "Port", "IpAddress2", "Port2", "sProxyUid", "sProxyPwd"})
        if (key == accepted) return true;
    return false;
}

// The settings table decides, not the spelling of the name; a name without a row counts as no
// password.
bool IsPasswordName(const std::string& name) {
    const CSettingDef* row = FindSetting(name);
    return row && row->form == SettingForm::Password;
}

// Applies the pairs of the file's text; returns what was written and refused.
void ApplyPairs(const std::string& text, CRegistryKey& key, CImportReport& report) {
    std::vector<std::string> tokens = Tokens(text);
    if (tokens.size() % 2 != 0)
        theApp.Trace("ImportSettingsFile - an odd token at the end is ignored");
    // The bound i + 1 leaves out an unpaired last token: with five tokens i takes 0 and 2, and
    // token 4 is not read.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const std::string& name = tokens[i];
        std::string value = StripQuotes(tokens[i + 1]);
        // Checked before the name is first traced, so the messages below print only short names
        // without control characters. This one gives the pair's number instead: i = 2 is pair 2.
        if (name.size() > kMaxImportKeyChars || HasControl(name)) {
            theApp.TraceF("ImportSettingsFile - pair %zu refused: bad key", i / 2 + 1);
            ++report.refused;
            continue;
        }
        if (!IsImportedKey(name)) {
            theApp.TraceF("ImportSettingsFile - key %s ignored", name.c_str());
            continue;
        }
        // The length counts after the quotes are removed, so a token of 65 characters with a quote
        // at each end still fits the limit of 63.
        if (value.empty() || value.size() > kMaxImportValueChars || HasControl(value)) {
            // An empty quoted value never clears a setting.
            theApp.TraceF(
                "ImportSettingsFile - %s refused: empty, over %zu characters or "
                "holding a control character",
                name.c_str(), kMaxImportValueChars);
            ++report.refused;
            continue;
        }
        bool ok;
        // Passwords take their own write path, and their trace line leaves the value out.
        if (IsPasswordName(name)) {
            ok = WritePassword(key, name, value);
            theApp.TraceF("ImportSettingsFile - %s set", name.c_str());
        } else {
            ok = key.SetString(name, value);
            theApp.TraceF("ImportSettingsFile - %s = %s", name.c_str(), value.c_str());
        }
        // A write that fails is counted neither as written nor as refused.
        if (ok) ++report.written;
    }
}

// Backslash and double quote are the two characters escaped inside a quoted script string: C:\a"b
// becomes C:\\a\"b.
std::string EscapeRegString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// REG_SZ data as bytes with their terminator, the form that keeps control
// characters out of the script's lines.
std::string HexStringData(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string out = "hex(1):";
    // Runs one step past the data to emit the terminating zero: "A" followed by a line feed gives
    // hex(1):41,0a,00, and empty data gives hex(1):00.
    for (size_t i = 0; i <= data.size(); ++i) {
        // The unsigned cast keeps c >> 4 within 0 to 15 for bytes from 0x80 up; a negative char
        // would index before the digits.
        unsigned char c = i < data.size() ? static_cast<unsigned char>(data[i]) : 0;
        if (i) out += ',';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void AppendValues(RegistryStore& store, const RegPath& path, bool passwords, std::string& out) {
    for (const std::string& name : store.EnumValues(zarn::platform::RegRoot::CurrentUser, path)) {
        auto value = store.GetValue(zarn::platform::RegRoot::CurrentUser, path, name);
        // Values that are gone by the time they are read, or are not strings, are skipped
        // silently.
        if (!value || value->type != RegType::String) continue;
        if (HasControl(name)) {
            theApp.Trace("ExportSettings - a value name holding a control character is left out");
            continue;
        }
        std::string data(value->data.begin(), value->data.end());
        // The test for an already protected secret prevents protecting it twice. Only the local
        // copy changes; the store keeps what it had.
        if (passwords && IsPasswordName(name) && !data.empty() &&
            !zarn::platform::IsProtectedSecret(data)) {
            // A clear password not yet protected by a save: never exported as is.
            data = zarn::platform::ProtectSecret(data);
        }
        // Each value brings its own line break in front, so section headings are appended without
        // one at the end.
        out += "\r\n\"" + EscapeRegString(name) + "\"=";
        out += HasControl(data) ? HexStringData(data) : "\"" + EscapeRegString(data) + "\"";
    }
}

// write may take only part of the data, so the loop continues from where it stopped. An
// interrupted call is retried; a return of 0 counts as failure, which rules out an endless loop.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Examples: "a.reg" gives ".", "/a.reg" gives "/", and "/x/a.reg" gives "/x".
std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ImportFilePath() {
    return zarn::platform::JoinPath(zarn::platform::DataDir(), kImportFileName);
}

std::string ExportFilePath(const std::string& model) {
    // The persistent stores of the models, as folders below the data folder;
    // when several rows match, the last wins.
    struct Row {
        const char* needle;
        const char* folder;
    };
    static const Row rows[] = {
        {"HP IPAQ", "iPAQ File Store"},
        {"SYMBOL MC50", "Application"},
        {"POCKET LOOX", "LOOXstore"},
    };
    std::string folder;
    for (const Row& row : rows) {
        if (zarn::platform::DeviceModelContainsUpper(model, {row.needle})) folder = row.folder;
    }
    if (folder.empty()) return {};
    return zarn::platform::JoinPath(zarn::platform::JoinPath(zarn::platform::DataDir(), folder),
                                    kExportFileName);
}

CImportReport ImportSettingsFile(const std::string& path, std::shared_ptr<RegistryStore> store) {
    CImportReport report;
    // Left over from a start that ended while applying it: its values are in
    // the store already, and it may hold a password in clear.
    std::string taken = path + ".applying";
    // Runs before the look for a new file, so a leftover goes away even at a start that has
    // nothing to import.
    if (zarn::platform::FileExists(taken) && std::remove(taken.c_str()) == 0)
        theApp.Trace("ImportSettingsFile - a file left from an earlier import was deleted");
    struct stat st {};
    // lstat does not follow links, so a symbolic link is seen as itself and fails the plain-file
    // test below.
    if (::lstat(path.c_str(), &st) != 0) return report;  // no file: nothing to do
    report.found = true;
    if (!S_ISREG(st.st_mode)) {
        theApp.Trace("ImportSettingsFile - the import file is not a plain file: not applied");
        return report;
    }
    // Taken away first: a file that stays would be applied again at every start.
    if (std::rename(path.c_str(), taken.c_str()) != 0) {
        theApp.TraceF("ImportSettingsFile - cannot move the import file aside (%s): not applied",
                      std::strerror(errno));
        return report;
    }
    // Stays true from here on, even when the content is then too large, the key does not open or
    // the final delete fails.
    report.consumed = true;

    std::string text;
    {
        std::ifstream in(taken, std::ios::binary);
        // One byte more than allowed is requested, so a file of exactly 65536 bytes passes and a
        // longer one shows as 65537 without being read whole. If the file cannot be opened, gcount
        // is 0 and no pairs result.
        text.assign(kMaxImportFileBytes + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
    }
    if (text.size() > kMaxImportFileBytes) {
        theApp.TraceF("ImportSettingsFile - the import file is over %zu bytes: not applied",
                      kMaxImportFileBytes);
    } else {
        CRegistryKey key(StoreOr(std::move(store)), HKEY_CURRENT_USER, kProductPath);
        if (key.IsOpen())
            ApplyPairs(text, key, report);
        else
            theApp.Trace("ImportSettingsFile - the settings key cannot be opened");
    }
    // Failure here does not undo the import; the next call tries again to delete the leftover at
    // its top.
    if (std::remove(taken.c_str()) != 0)
        theApp.TraceF("ImportSettingsFile - cannot delete the applied file (%s)",
                      std::strerror(errno));
    return report;
}

std::string FormatRegistryScript(RegistryStore& store) {
    std::string out = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorel]\r\n\r\n";
    out += "[HKEY_CURRENT_USER\\Software\\Quorel\\ZARN]";
    AppendValues(store, kProductPath, true, out);
    out += "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorel\\ZARN\\Profiles]";
    RegPath profiles = kProductPath;
    profiles.push_back("Profiles");
    for (const std::string& name :
         store.EnumSubkeys(zarn::platform::RegRoot::CurrentUser, profiles)) {
        // A backslash in the name would add a level to the key path, and a bracket could end the
        // heading early.
        if (HasControl(name) || name.find_first_of("\\[]") != std::string::npos) {
            theApp.Trace("ExportSettings - a profile whose name cannot head a section is left out");
            continue;
        }
        RegPath profile = profiles;
        profile.push_back(name);
        out += "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorel\\ZARN\\Profiles\\" + name + "]";
        AppendValues(store, profile, false, out);
    }
    return out;
}

bool ExportSettingsTo(const std::string& path, std::shared_ptr<RegistryStore> store) {
    store = StoreOr(std::move(store));
    // Checked before anything is created, so a missing product key leaves an existing export
    // untouched.
    if (!store->IsOpen() || !store->KeyExists(zarn::platform::RegRoot::CurrentUser, kProductPath)) {
        theApp.Trace("ExportSettings - the settings key cannot be opened");
        return false;
    }
    std::string folder = Folder(path);
    zarn::platform::MakeDirs(folder, 0700);
    std::string script = FormatRegistryScript(*store);

    // Placed beside the target so that the rename stays within one file system. mkstemp replaces
    // the X characters in tmp itself, which then holds the real name for the rename and the
    // cleanup.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());  // mode 0600
    if (fd < 0) {
        theApp.TraceF("ExportSettings - cannot create %s (%s)", tmp.c_str(), std::strerror(errno));
        return false;
    }
    // Synced before the rename; otherwise a power loss could leave the new name pointing at
    // incomplete data.
    bool ok = WriteAll(fd, script) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when writing failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        theApp.TraceF("ExportSettings - cannot write %s (%s)", path.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place, so a folder that cannot be opened or synced
    // does not change the result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool ExportSettings(std::shared_ptr<RegistryStore> store) {
    std::string path = ExportFilePath(zarn::platform::DeviceModel());
    // A model without a store folder ends here, before the store is touched and without a trace.
    if (path.empty()) return false;
    return ExportSettingsTo(path, std::move(store));
}
