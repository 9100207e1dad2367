#include "E2eSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "RegistryKey.h"
#include "StationFakes.h"
#include "ViewLayout.h"

namespace zarn::e2e {

const std::string kProgram = std::string(ZARN_BINARY_DIR) + "/app/ZARN";
const std::string kShots = std::string(ZARN_BINARY_DIR) + "/app/tests";

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

bool Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zarn::platform::RunProcess(argv, 10000) == std::optional<int>(0);
}

bool Click(unsigned long window, int x, int y) {
    return Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                    std::to_string(y), "click", "1"});
}

std::vector<unsigned long> WindowsNamed(const std::string& title) {
    std::vector<unsigned long> ids;
    std::string out = Capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    for (size_t pos = 0, end; pos < out.size(); pos = end + 1) {
        end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        if (end > pos) ids.push_back(std::stoul(out.substr(pos, end - pos)));
    }
    return ids;
}

std::vector<unsigned long> WaitForWindowNamed(const std::string& title, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto ids = WindowsNamed(title);
        if (!ids.empty()) return ids;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

std::vector<unsigned long> PhoneWindows() { return WindowsNamed("Marvoline"); }

std::vector<unsigned long> WaitForPhoneWindow(int timeoutMs) {
    return WaitForWindowNamed("Marvoline", timeoutMs);
}

void AnswerRegistration(zarn::testsupport::ScriptedCallManager& cm) {
    cm_msg::AnswerRegistration(cm);
}

bool Screenshot(const std::string& file) {
    return zarn::platform::RunProcess({"/usr/bin/import", "-window", "root", kShots + "/" + file},
                                      20000) == std::optional<int>(0);
}

int DifferingPixels(const std::string& fileA, const std::string& fileB, const std::string& region) {
    std::string out = Capture("compare -metric AE " + kShots + "/" + fileA + "[" + region + "] " +
                              kShots + "/" + fileB + "[" + region + "] null: 2>&1");
    char* end = nullptr;
    double pixels = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : static_cast<int>(pixels);
}

WindowRect WindowGeometry(unsigned long window) {
    std::string out = Capture("xdotool getwindowgeometry " + std::to_string(window));
    std::smatch m;
    WindowRect r;
    if (std::regex_search(out, m, std::regex(R"(Position: (\d+),(\d+))"))) {
        r.x = std::stoi(m[1]);
        r.y = std::stoi(m[2]);
    }
    if (std::regex_search(out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
        r.width = std::stoi(m[1]);
        r.height = std::stoi(m[2]);
    }
    return r;
}

int MenuBarHeight(unsigned long phoneWindow) {
    return WindowGeometry(phoneWindow).height -
           zarn::app::ClientSize(zarn::app::Orientation::Portrait).height;
}

std::string ControlRegion(unsigned long phoneWindow, int controlId) {
    const zarn::app::ControlSpec* spec = zarn::app::FindControl(controlId);
    if (!spec) return {};
    WindowRect w = WindowGeometry(phoneWindow);
    int menuHeight = MenuBarHeight(phoneWindow);
    const auto& r = spec->portrait;
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
           std::to_string(w.x + r.x) + "+" + std::to_string(w.y + menuHeight + r.y);
}

void PhoneE2eTest::SetUp() {
    runtime = home.File("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The control API's shared blocks have system-wide names: one set per
    // test program, so phones of tests running side by side never meet.
    setenv("ZARN_API_SUFFIX", ("_e2e" + std::to_string(getpid())).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // The program's own leaks still count; the session bus library's do not.
    setenv("LSAN_OPTIONS", "suppressions=" ZARN_SOURCE_DIR "/app/tests/lsan-system.supp", 1);
    StartXvfb();
}

void PhoneE2eTest::TearDown() {
    phone.Kill();
    xvfb.Kill();
}

void PhoneE2eTest::StartXvfb() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ASSERT_TRUE(xvfb.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                            ScreenSize(), "-nolisten", "tcp"}));
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

void PhoneE2eTest::WriteSettings(const std::string& address, uint16_t cmPort,
                                 const std::string& tftpServer) {
    CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
    ASSERT_TRUE(key.SetString("IpAddress", address));
    ASSERT_TRUE(key.SetString("Port", std::to_string(cmPort)));
    ASSERT_TRUE(key.SetString("MacAddress", "00163E5A0B1C"));
    ASSERT_TRUE(key.SetString("TftpServer", tftpServer));
}

}  // namespace zarn::e2e
