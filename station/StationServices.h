#pragma once
// The main frame's operations that the call states use: the frame part of
// IStationHost (StationHost.h), which the frame implements as a whole. The
// station uses these do-nothing bases until a host is plugged in; tests plug
// in recording fakes. Calls come from the receive thread or the user-interface
// thread; implementations hand work on to their own thread where they need to
// and never wait for it.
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
    virtual void HideCallBalloon() {}
    virtual void StopBalloonTimer() {}
    virtual void SetAudioRoute() {}  // with the current speaker choice
    // The device's voice route while a call's media flows (on), off after it.
    virtual void EnableSymbolAudio(bool on) { (void)on; }
    // A silent key-up of F24, which wakes the device's display for a ringing call.
    virtual void SignalIncomingCall() {}
};

inline IStationFrame& NoStationFrame() {
    static IStationFrame none;
    return none;
}
