#pragma once
// Test helpers: a private temporary folder set as ZARN_HOME for the test's life.
#include <string>

namespace zarn::testsupport {

class TempHome {
public:
    TempHome();
    ~TempHome();  // removes the folder and restores ZARN_HOME
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);
// Removes a folder and everything below it.
void RemoveTree(const std::string& path);
bool IsRoot();

}  // namespace zarn::testsupport
