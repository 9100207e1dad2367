#pragma once
// What the end-to-end tests share: their own Xvfb, the real ZARN program,
// the phone's window, the settings store it reads, and a scripted CallManager
// that answers a whole registration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Process.h"
#include "ScriptedCallManager.h"
#include "TempHome.h"

namespace zarn::e2e {

extern const std::string kProgram;  // the ZARN binary of the build tree
extern const std::string kShots;    // where screenshots go
constexpr uint32_t kRegisterMessage = 0x0001;
constexpr uint32_t kLineStatReqMessage = 0x000B;  // the last request of a registration
// Bounds for the phone's start (its window, its first Register) on a busy machine.
constexpr int kStartMs = 60000;

std::string Capture(const std::string& command);
// Runs xdotool with these arguments; true when it ends with 0.
bool Xdotool(const std::vector<std::string>& args);
// Clicks at a point of a window (its own coordinates).
bool Click(unsigned long window, int x, int y);
// Visible windows titled exactly `title` (newest last).
std::vector<unsigned long> WindowsNamed(const std::string& title);
// Visible windows of a process: its main window, menus and dialogs.
size_t VisibleWindowsOf(pid_t pid);
// Does `act` (a click or key that opens a menu or submenu) and waits until
// the process shows one more window; false when `act` fails or none comes.
bool OpensWindow(pid_t pid, const std::function<bool()>& act, int timeoutMs = 20000);
// Waits until a window titled exactly `title` shows; empty after the timeout.
std::vector<unsigned long> WaitForWindowNamed(const std::string& title, int timeoutMs);
// Visible top-level windows titled exactly "Marvoline".
std::vector<unsigned long> PhoneWindows();
std::vector<unsigned long> WaitForPhoneWindow(int timeoutMs);
// Answers every step of a registration (acknowledgement, templates, line 1) and keepalives.
void AnswerRegistration(zarn::testsupport::ScriptedCallManager& cm);
// Saves the root window of the display as a PNG in the build tree.
bool Screenshot(const std::string& file);
// Pixels that differ between the same region ("WxH+X+Y") of two screenshots
// of the build tree; -1 when they cannot be compared.
int DifferingPixels(const std::string& fileA, const std::string& fileB, const std::string& region);

// Where a window is on the screen; all zero when xdotool cannot tell.
struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};
WindowRect WindowGeometry(unsigned long window);
// Height of the phone window's menu bar above the view (portrait client size).
int MenuBarHeight(unsigned long phoneWindow);
// The region ("WxH+X+Y") of a phone view control on the screen, portrait
// layout, with the frame's menu bar above the view; empty for an unknown id.
std::string ControlRegion(unsigned long phoneWindow, int controlId);

class PhoneE2eTest : public ::testing::Test {
protected:
    // Removes the shared blocks the test's phones left (TearDown ends them by
    // SIGKILL), once the derived fixtures' processes are gone too.
    ~PhoneE2eTest() override;
    void SetUp() override;
    void TearDown() override;
    void StartXvfb();
    // The Xvfb screen (WxHxD); tests that open dialogs ask for more room.
    virtual std::string ScreenSize() const { return "480x360x24"; }
    // The CallManager (`IpAddress`/`Port`), the device MAC and the TFTP server
    // (an address where nothing answers, unless a test says otherwise).
    void WriteSettings(const std::string& address, uint16_t cmPort,
                       const std::string& tftpServer = "127.0.0.91");

    zarn::testsupport::TempHome home;
    std::string runtime;
    zarn::platform::Process xvfb;
    zarn::platform::Process phone;
};

}  // namespace zarn::e2e
