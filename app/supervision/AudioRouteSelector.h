#pragma once
// The frame's device audio route operations: the loudspeaker or earpiece
// route and the voice audio context of the handheld models that need a step
// of their own, chosen by the device model on every call. On Linux none of
// the makers' libraries exists, so the routes are "not present" and only the
// view refresh remains; the choice and the bookkeeping stay as they are so
// that a route that appears is used. No Qt; the frame owns one.
//
// Threads: SetAudioRoute runs on the user-interface and station receive
// threads, EnableSymbolAudio on the receive thread; both are safe together.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DeviceAudioRoutes.h"

// The iPAQ utility library "iPAQUtil.dll", loaded by name. Destroying it
// releases the library; an export it lacks is empty.
class CIpaqUtilLibrary {
public:
    virtual ~CIpaqUtilLibrary() = default;
    std::function<void(int32_t output)> iPAQAudioSetDefaultSpeakerOutput;
};
using IpaqUtilLoader = std::function<std::unique_ptr<CIpaqUtilLibrary>(const char* name)>;
// Not present on Linux: always nullptr.
std::unique_ptr<CIpaqUtilLibrary> LoadIpaqUtilLibrary(const char* name);

class CAudioRouteSelector {
public:
    static constexpr const char* kIpaqLibrary = "iPAQUtil.dll";

    struct Devices {
        std::function<std::string()> model;        // default: the platform's device model
        IpaqUtilLoader ipaq;                       // default: LoadIpaqUtilLibrary
        zarn::media::AudioExLoader audioEx;        // default: zarn::media::LoadAudioExLibrary
        zarn::media::WaveDriverOpener waveDriver;  // default: zarn::media::OpenWaveDriver
    };

    // `refreshCallIcon` posts WM_REFRESH_CALL_ICON to the active view (it must
    // not wait for the user-interface thread).
    explicit CAudioRouteSelector(std::function<void()> refreshCallIcon, Devices devices = {});

    // CMainFrame::SetAudioRoute: the speaker state; a state already in place
    // is not switched again.
    void SetAudioRoute(bool speakerOn);
    // CMainFrame::EnableSymbolAudio: 1 when a call-media channel was made,
    // 0 when one was deleted.
    void EnableSymbolAudio(bool on);

    // The state in place; nullopt until a route has been switched.
    std::optional<bool> SpeakerState() const;
    int AudioContextCount() const { return m_nAudioContexts.load(); }

private:
    Devices m_devices;
    std::function<void()> m_refreshCallIcon;
    mutable std::mutex m_lock;  // one switch at a time; guards m_speaker
    std::optional<bool> m_speaker;
    std::atomic<int> m_nAudioContexts{0};
};
