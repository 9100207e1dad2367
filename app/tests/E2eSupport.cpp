/*
 * Drives the real phone program on a display of its own and looks at it from outside. SetUp
 * prepares a private runtime folder and environment, then starts Xvfb and sets DISPLAY once that
 * server is known to answer; the xdotool, import and compare helpers find the display only through
 * that variable, so they need SetUp first. Window ids found by title go into the click and
 * geometry helpers. ControlRegion turns a control's layout into screen coordinates, the form in
 * which DifferingPixels cuts regions out of two full-screen shots.
 */
#include "E2eSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#include "RegistryKey.h"
#include "StationFakes.h"
#include "ViewLayout.h"
#include "zarn/zarn_api.h"

// Last: its macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace zarn::e2e {

const std::string kProgram = std::string(ZARN_BINARY_DIR) + "/app/ZARN";
const std::string kShots = std::string(ZARN_BINARY_DIR) + "/app/tests";

// Goes through the shell, so quotes and redirections in `command` work. The exit status is
// dropped, and a command that cannot start gives the same empty string as one that prints nothing.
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
    // An empty optional and a non-zero exit code both differ from optional(0), so either gives
    // false.
    return zarn::platform::RunProcess(argv, 10000) == std::optional<int>(0);
}

bool Click(unsigned long window, int x, int y) {
    // Move and click are chained in one xdotool run, so the click lands where the pointer was just
    // put.
    return Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                    std::to_string(y), "click", "1"});
}

std::vector<unsigned long> WindowsNamed(const std::string& title) {
    std::vector<unsigned long> ids;
    // xdotool takes the name as a regular expression; the anchors keep longer titles out. The
    // title sits inside single quotes, so it must hold neither an apostrophe nor regex characters.
    std::string out = Capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    for (size_t pos = 0, end; pos < out.size(); pos = end + 1) {
        end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        // Empty lines are skipped because stoul throws on an empty string. "12\n34" gives 12, then
        // 34, whose missing newline the line above makes up for.
        if (end > pos) ids.push_back(std::stoul(out.substr(pos, end - pos)));
    }
    return ids;
}

size_t VisibleWindowsOf(pid_t pid) {
    std::string out =
        Capture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    // xdotool prints one id per line, so newlines count windows; no output counts as 0.
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
}

bool OpensWindow(pid_t pid, const std::function<bool()>& act, int timeoutMs) {
    // Counted before `act`: a window that opened quickly would otherwise be part of the baseline
    // and the wait would run out.
    const size_t before = VisibleWindowsOf(pid);
    if (!act()) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (VisibleWindowsOf(pid) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<unsigned long> WaitForWindowNamed(const std::string& title, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The limit is tested before each search, so a timeout of 0 returns empty without searching.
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
    // The bracketed suffix makes ImageMagick read just that part of each picture. The count goes
    // to stderr, hence 2>&1, and null: drops the difference image.
    std::string out = Capture("compare -metric AE " + kShots + "/" + fileA + "[" + region + "] " +
                              kShots + "/" + fileB + "[" + region + "] null: 2>&1");
    char* end = nullptr;
    double pixels = std::strtod(out.c_str(), &end);
    // When the text starts with no number, as an error message does, strtod leaves `end` at the
    // start. It also reads exponent form: 1.5e+06 becomes 1500000.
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
    // Valid in portrait layout only: a window 300 high over a 280 high view gives 20. If the
    // geometry could not be read, the height is 0 and the result negative.
    return WindowGeometry(phoneWindow).height -
           zarn::app::ClientSize(zarn::app::Orientation::Portrait).height;
}

std::string ControlRegion(unsigned long phoneWindow, int controlId) {
    const zarn::app::ControlSpec* spec = zarn::app::FindControl(controlId);
    if (!spec) return {};
    WindowRect w = WindowGeometry(phoneWindow);
    int menuHeight = MenuBarHeight(phoneWindow);
    const auto& r = spec->portrait;
    // With the window at 10,20, a 25 high menu bar and a 40x15 control at 5,30, this gives
    // "40x15+15+75".
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
           std::to_string(w.x + r.x) + "+" + std::to_string(w.y + menuHeight + r.y);
}

namespace {

std::string ApiSuffix() { return "_e2e" + std::to_string(getpid()); }

}  // namespace

void PhoneE2eTest::SetUp() {
    runtime = home.File("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The control API's shared blocks have system-wide names: one set per
    // test program, so phones of tests running side by side never meet.
    setenv("ZARN_API_SUFFIX", ApiSuffix().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // The program's own leaks still count; the session bus library's do not.
    setenv("LSAN_OPTIONS", "suppressions=" ZARN_SOURCE_DIR "/app/tests/lsan-system.supp", 1);
    // A failure in here returns from StartXvfb alone, so it stays the last step; gtest then skips
    // the test body.
    StartXvfb();
}

void PhoneE2eTest::TearDown() {
    phone.Kill();
    xvfb.Kill();
}

PhoneE2eTest::~PhoneE2eTest() {
    // Rebuilds the names from the same pid suffix that SetUp exported. A block that was never
    // created just makes shm_unlink fail, which is ignored.
    for (const char* name : {ZARN_API_SHM_NAME, ZARN_API_EVENTS_NAME})
        shm_unlink((name + ApiSuffix()).c_str());
}

namespace {

// The process that accepts on display `number`'s abstract socket, the one
// clients try first; -1 when nothing accepts there.
pid_t DisplayServerPid(const std::string& number) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + number;
    memcpy(a.sun_path + 1, name.data(), name.size());
    // An abstract name starts with a zero byte and is bounded by this length, so padding would
    // become part of it. For display 99 the length is 2 + 1 + 18 = 21.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    pid_t pid = -1;
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0)
        pid = peer.pid;
    close(fd);
    return pid;
}

// Starts Xvfb on a free display; the number it reports, empty when it gave none.
std::string StartOneXvfb(zarn::platform::Process& xvfb, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // -noreset: the server does not start over each time its last client
    // (an xdotool run before the phone is up, say) goes, which refuses a
    // client that comes meanwhile.
    bool started = xvfb.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                               "0", screen, "-nolisten", "tcp", "-noreset"});
    // Our copy of the write end must go, or the read below would never see end of file if Xvfb
    // dies without reporting.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (started && poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number;
}

// Waits until a client can open `display` and it is served by `server`;
// false when that does not come (the server ended, or another took the number).
bool ServesClients(zarn::platform::Process& server, const std::string& number, std::string& why) {
    const std::string display = ":" + number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (server.Wait(0)) {
            why = "Xvfb ended after it had reported " + display;
            return false;
        }
        pid_t owner = DisplayServerPid(number);
        // The owner is compared before opening, since another server on this number would accept a
        // client just as well.
        if (owner == server.Pid()) {
            if (Display* d = XOpenDisplay(display.c_str())) {
                XCloseDisplay(d);
                return true;
            }
            why = "no client could open " + display;
        } else if (owner < 0) {
            why = "nothing accepts on " + display;
        } else {
            why = display + " is served by pid " + std::to_string(owner) + ", not our Xvfb (" +
                  std::to_string(server.Pid()) + ")";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

void PhoneE2eTest::StartXvfb() {
    std::string why;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string number = StartOneXvfb(xvfb, ScreenSize());
        if (number.empty()) {
            why = "Xvfb gave no display number";
        } else if (ServesClients(xvfb, number, why)) {
            // Exported only after the check, so programs started later inherit a display that
            // answers.
            setenv("DISPLAY", (":" + number).c_str(), 1);
            return;
        }
        xvfb.Kill();
    }
    FAIL() << "no usable Xvfb: " << why;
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
