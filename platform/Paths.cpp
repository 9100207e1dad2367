/*
 * Works out where the program's data, settings, resources and helper programs live. Environment
 * variables come first, then places relative to the executable or the user's home, and for a
 * program run from its build the trees named in a file beside it. The data, config and runtime
 * lookups also create their folder, while the resource and helper lookups just choose a path.
 */
#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zarn::platform {

namespace {

// An empty variable counts as unset.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

std::string Home() {
    std::string h = Env("HOME");
    return h.empty() ? std::string("/tmp") : h;
}

// The result of MakeDirs is dropped: the path comes back even when the folder could not be made,
// and the caller meets the error on first use.
std::string Ensure(const std::string& dir) {
    MakeDirs(dir);
    return dir;
}

// The trees a program of the build comes from, named by the zarn-build-tree
// file the build writes beside it; both empty for an installed program.
struct BuildTree {
    std::string source;
    std::string binary;
};

const BuildTree& ProgramBuildTree() {
    // Read once per process. Without the file both paths stay empty, which the lookups below take
    // as "installed".
    static const BuildTree tree = [] {
        BuildTree t;
        std::ifstream in(JoinPath(ExecutableDir(), "zarn-build-tree"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("source=", 0) == 0) t.source = line.substr(7);
            if (line.rfind("binary=", 0) == 0) t.binary = line.substr(7);
        }
        return t;
    }();
    return tree;
}

}  // namespace

// An absolute second part is appended, not taken as a new root: "a/" and "/b" give "a/b".
std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a" first, then the whole
        // path.
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir reports for a plain file, so the final check makes sure that the
    // path is a folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Accepts a single path component: a slash fails the character test, and a leading dot or ".." is
// refused, so "a.b" passes and "a..b" does not.
bool IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
    }
    return name.find("..") == std::string::npos;
}

std::string DataDir() {
    std::string z = Env("ZARN_HOME");
    // ZARN_HOME is used as it stands, without a "zarn" subfolder, and ConfigDir does the same, so
    // data and settings then share one folder.
    if (!z.empty()) return Ensure(z);
    std::string x = Env("XDG_DATA_HOME");
    return Ensure(JoinPath(x.empty() ? JoinPath(Home(), ".local/share") : x, "zarn"));
}

std::string ConfigDir() {
    std::string z = Env("ZARN_HOME");
    if (!z.empty()) return Ensure(z);
    std::string x = Env("XDG_CONFIG_HOME");
    return Ensure(JoinPath(x.empty() ? JoinPath(Home(), ".config") : x, "zarn"));
}

std::string RuntimeDir() {
    std::string x = Env("XDG_RUNTIME_DIR");
    if (!x.empty()) return Ensure(JoinPath(x, "zarn"));
    return Ensure("/tmp/zarn-" + std::to_string(getuid()));
}

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string ResourceDir() {
    std::string r = Env("ZARN_RESOURCES");
    if (!r.empty()) return r;
    // For a program in /opt/z/bin this is /opt/z/share/zarn. The Locale entry below tells whether
    // resources were really installed there.
    std::string installed =
        (std::filesystem::path(ExecutableDir()).parent_path() / "share/zarn").string();
    const BuildTree& tree = ProgramBuildTree();
    if (tree.source.empty() || FileExists(JoinPath(installed, "Locale"))) return installed;
    return JoinPath(tree.source, "resources");
}

std::string ResourceFile(const std::string& relative) {
    std::string path = JoinPath(ResourceDir(), relative);
    // With ZARN_RESOURCES set there is no fallback. Otherwise a missing file is looked for among
    // the build's generated resources, and the first path is returned when that fails too.
    if (!Env("ZARN_RESOURCES").empty() || FileExists(path)) return path;
    const BuildTree& tree = ProgramBuildTree();
    if (tree.binary.empty()) return path;
    std::string generated = JoinPath(JoinPath(tree.binary, "resources"), relative);
    return FileExists(generated) ? generated : path;
}

std::string HelperProgramPath(const std::string& name) {
    std::string beside = JoinPath(ExecutableDir(), name);
    if (access(beside.c_str(), X_OK) == 0) return beside;
    std::string env = Env("ZARN_BIN_DIR");
    if (!env.empty()) {
        std::string p = JoinPath(env, name);
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    const BuildTree& tree = ProgramBuildTree();
    if (!tree.binary.empty()) {
        for (const char* sub : {"fileferry", "stunprobe", "app", "bin"}) {
            std::string p = JoinPath(JoinPath(tree.binary, sub), name);
            if (access(p.c_str(), X_OK) == 0) return p;
        }
    }
    // Nothing executable was found; the caller still gets a full path, and starting it will fail.
    return beside;
}

}  // namespace zarn::platform
