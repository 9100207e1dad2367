#pragma once
// The incoming-call notification's LEDs and pulse: while blinking, a 1-s
// tick turns the configured LEDs on, on, off. LEDs are the Linux LED class
// devices named in the settings (none by default) under a root folder
// (/sys/class/leds unless overridden); a name that is not a plain file name
// is refused.
#include <atomic>
#include <string>
#include <vector>

namespace zarn::app {

class CCallNotification {
public:
    static constexpr const char* kDefaultLedRoot = "/sys/class/leds";
    static constexpr int kBalloonSeconds = 15;

    // `ledNames`: comma- or blank-separated LED names; empty for none.
    explicit CCallNotification(const std::string& ledNames = {},
                               std::string root = kDefaultLedRoot);

    // The balloon shows: pulse from phase 0, LEDs off.
    void Show(bool blink);
    // The balloon goes: no pulse, phase 0, LEDs off.
    void Remove();
    // One tick: phases 0 -> 1 -> 2 light the LEDs, 2 -> 0 puts them out.
    void BlinkTick();
    // Every LED to `state` (0 off, 1 on); false when one could not be set.
    bool SetLeds(int state);
    // Names of the setting that were not plain LED names.
    const std::vector<std::string>& Refused() const { return m_refused; }

    bool Blink() const { return m_blink; }
    int Phase() const { return m_phase; }
    int LedCount() const { return static_cast<int>(m_leds.size()); }
    const std::vector<std::string>& Leds() const { return m_leds; }

private:
    std::string m_root;
    std::vector<std::string> m_leds, m_refused;
    std::atomic<bool> m_blink{false};
    std::atomic<int> m_phase{0};
};

}  // namespace zarn::app
