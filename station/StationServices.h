#pragma once
// What the call operations and handlers call outside the station besides
// IStationHost: the frame's call operations. The frame implements them later; until then the
// station uses these do-nothing bases, and tests plug in recording fakes. Calls come from the
// receive thread or the user-interface thread; implementations hand work on to their own thread
// where they need to and never wait for it.
#include <string>

// The main frame's operations that calls use.
class IStationFrame {
public:
    virtual ~IStationFrame() = default;
    // Incoming-call notification with the profile's balloon and vibration
    // options. The text is plain and holds the caller's name as the
    // CallManager sent it: whoever builds markup from it escapes it.
    virtual void ShowCallBalloon(const std::string& text, int seconds, bool balloon,
                                 bool vibration) {
        (void)text, (void)seconds, (void)balloon, (void)vibration;
    }
    // The notification text the frame keeps for its own use.
    virtual void SetCallFromText(const std::string& text) { (void)text; }
    // The loudspeaker route, for a ringing call.
    virtual void SetLoudspeakerRoute() {}
    // The application's current loudspeaker choice (the profile's bUseSpeaker).
    virtual bool UseSpeaker() const { return false; }
    // The frame's forward-all flag and target.
    virtual void SetForwardAllFlag(bool on) { (void)on; }
    virtual void SetForwardAllTarget(const std::string& number) { (void)number; }
    // Brings the main window to the front when the control API allows it.
    virtual void BringToFront() {}
};

inline IStationFrame& NoStationFrame() {
    static IStationFrame none;
    return none;
}
