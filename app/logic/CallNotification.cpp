/*
 * Splits the LED setting into names once, at construction, then lights or darkens those LEDs by
 * writing their brightness files as ticks advance a three-step phase.
 */
#include "CallNotification.h"

#include <fstream>

namespace zarn::app {
namespace {

// The name becomes one folder below the root, so a slash or dot name, which would lead elsewhere,
// is refused.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

CCallNotification::CCallNotification(const std::string& ledNames, std::string root)
    : m_root(std::move(root)) {
    std::string name;
    auto flush = [&] {
        // Neighbouring separators, as in "a, b", leave nothing collected between them.
        if (name.empty()) return;
        if (PlainName(name))
            m_leds.push_back(name);
        else
            m_refused.push_back(name);
        name.clear();
    };
    for (char c : ledNames) {
        if (c == ',' || c == ' ' || c == '\t')
            flush();
        else
            name += c;
    }
    // The last name has no separator after it.
    flush();
}

void CCallNotification::Show(bool blink) {
    m_phase = 0;
    m_blink = blink;
    SetLeds(0);
}

void CCallNotification::Remove() {
    m_blink = false;
    m_phase = 0;
    SetLeds(0);
}

void CCallNotification::BlinkTick() {
    if (!m_blink) {
        SetLeds(0);
        return;
    }
    int phase = m_phase;
    if (phase < 2) {
        m_phase = phase + 1;
        SetLeds(1);
    } else {
        m_phase = 0;
        SetLeds(0);
    }
}

bool CCallNotification::SetLeds(int state) {
    bool ok = true;
    for (const std::string& led : m_leds) {
        std::string folder = m_root + "/" + led;
        // Lit means the LED's own max_brightness; 1 is used when that cannot be read.
        std::string on = "1";
        if (state) {
            std::ifstream max(folder + "/max_brightness");
            std::string value;
            if (max >> value) on = value;
        }
        std::ofstream out(folder + "/brightness");
        if (!(out << (state ? on : "0") << '\n')) ok = false;
    }
    return ok;
}

}  // namespace zarn::app
