/*
 * Gives a test a private home folder through the ZARN_HOME environment variable, and offers small
 * file helpers. Homes may nest: each one remembers the value it replaced, so they must be
 * destroyed in reverse order.
 */
#include "TempHome.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zarn::testsupport {

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    if (const char* prev = std::getenv("ZARN_HOME")) {
        // Kept apart from the value, since a variable set to an empty string differs from an unset
        // one.
        m_hadPrevious = true;
        m_previous = prev;
    }
    setenv("ZARN_HOME", m_path.c_str(), 1);
}

TempHome::~TempHome() {
    if (m_hadPrevious)
        setenv("ZARN_HOME", m_previous.c_str(), 1);
    else
        unsetenv("ZARN_HOME");
    RemoveTree(m_path);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool IsRoot() { return geteuid() == 0; }

}  // namespace zarn::testsupport
