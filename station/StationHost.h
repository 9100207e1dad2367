#pragma once
// What the station needs from the rest of the program, as three small
// interfaces so that the station core links no user interface and tests can
// plug in recording fakes:
//  - IStationEvents: the control API's state reports (codes 3 registered,
//    4 unregistered, 5 on hook, 6 off hook, 8 ring-out, 9 connected,
//    10 call ended, 20 parked, ...).
//  - IStationSounds: the application's WAV player as the call states use it.
//  - IStationHost: settings snapshots, device and network checks, and the
//    main frame's operations (IStationFrame, StationServices.h); the frame
//    implements this one interface and is plugged in with CSkinny::SetHost.
// Every method may be called from the receive thread or the user-interface
// thread; an implementation that must reach the user interface posts and
// never waits for it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Settings.h"
#include "StationServices.h"

// One control API report.
struct StationEvent {
    int code = 0;
    uint32_t callRef = 0;  // 0 = none
    std::string text1, text2, text3, text4;
    int number1 = 0, number2 = 0, number3 = 0;
};

class IStationEvents {
public:
    virtual ~IStationEvents() = default;
    virtual void RaiseEvent(const StationEvent& event) = 0;
};

class IStationSounds {
public:
    virtual ~IStationSounds() = default;
    // Plays a sound file (ring tone, key click, call-progress tone)
    // asynchronously, interrupting what plays; a loop repeats until Stop.
    virtual void Play(const std::string& path, bool loop, int volumePercent) = 0;
    virtual bool IsPlaying() = 0;
    virtual void Stop() = 0;
};

class IStationHost : public IStationFrame {
public:
    // Settings snapshots (CSettings::Frame() / App()).
    virtual std::shared_ptr<const CFrameSettings> Frame() = 0;
    virtual std::shared_ptr<const CAppSettings> App() = 0;
    // The frame's MAC changed (the station saves it as `MacAddress` itself).
    virtual void SetFrameMac(const std::string& mac) = 0;

    // Device and network state.
    virtual int WifiSignal() = 0;  // current signal [dBm]; -100 when not associated
    virtual bool VpnConnected();
    virtual bool NetworkConnectionExists();
    virtual std::vector<std::string> AdapterMacs();  // up to eight, in list order
    virtual bool IsMainWindowForeground() { return false; }
};
