/*
 * Picks the way to switch sound by matching the device model string against fixed name lists, then
 * remembers the speaker state only if some library or wave driver was there to take it.
 * SetAudioRoute does its whole switch under m_lock, which also covers m_speaker, and tells the
 * view afterwards. EnableSymbolAudio stays outside that lock and works from an atomic count of
 * open voice channels. The device access comes in through Devices, so each opener can be replaced.
 */
#include "AudioRouteSelector.h"

#include "DeviceModel.h"
#include "ZarnApp.h"

namespace {

bool IsSymbolModel(const std::string& model) {
    return zarn::platform::DeviceModelContainsUpper(
        model, {"SYMBOL MC50", "SYMBOL MC70", "MOTOROLA MC70", "MOTOROLA MC50", "SYMBOL MC9090"});
}

bool IsIpaqModel(const std::string& model) {  // exact case
    for (const char* name : {"HP iPAQ h6340", "HP iPAQ h6315", "HP iPAQ h6365"})
        if (model.find(name) != std::string::npos) return true;
    return false;
}

}  // namespace

std::unique_ptr<CIpaqUtilLibrary> LoadIpaqUtilLibrary(const char*) { return nullptr; }

// Fills each empty opener with its default, so the other methods call them without a check. The
// refresh callback may stay empty and is tested where it is used.
CAudioRouteSelector::CAudioRouteSelector(std::function<void()> refreshCallIcon, Devices devices)
    : m_devices(std::move(devices)), m_refreshCallIcon(std::move(refreshCallIcon)) {
    if (!m_devices.model) m_devices.model = [] { return zarn::platform::DeviceModel(); };
    if (!m_devices.ipaq) m_devices.ipaq = LoadIpaqUtilLibrary;
    if (!m_devices.audioEx) m_devices.audioEx = zarn::media::LoadAudioExLibrary;
    if (!m_devices.waveDriver) m_devices.waveDriver = zarn::media::OpenWaveDriver;
}

std::optional<bool> CAudioRouteSelector::SpeakerState() const {
    std::lock_guard lock(m_lock);
    return m_speaker;
}

void CAudioRouteSelector::SetAudioRoute(bool speakerOn) {
    {
        std::lock_guard lock(m_lock);
        // An empty m_speaker equals neither true nor false, so it never stops a request here. This
        // return also skips the icon refresh.
        if (m_speaker == speakerOn) return;
        const std::string model = m_devices.model();
        // The state is kept only once a route took it, so that the first
        // request (off included) switches, and a route that was missing is
        // tried again next time.
        bool switched = false;
        if (IsIpaqModel(model)) {
            std::unique_ptr<CIpaqUtilLibrary> library = m_devices.ipaq(kIpaqLibrary);
            if (library && library->iPAQAudioSetDefaultSpeakerOutput) {
                // The library takes 0 for the loudspeaker and 1 for the earpiece, the reverse of
                // speakerOn.
                library->iPAQAudioSetDefaultSpeakerOutput(speakerOn ? 0 : 1);
                switched = true;
            }
        }
        if (IsSymbolModel(model)) {
            // Wraps the opener to notice whether the export exists; this is what counts as
            // switched.
            auto loader = [this, &switched](const char* name) {
                auto library = m_devices.audioEx(name);
                switched = switched || (library && library->AUDIOEX_SetOutputDevice);
                return library;
            };
            CSymbolAudio(model, loader).SelectOutputDevice(speakerOn);
        }
        CLooxSpeaker(model, [this, &switched](const char* device) {
            auto port = m_devices.waveDriver(device);
            switched = switched || port != nullptr;
            return port;
        }).SetSpeaker(speakerOn);
        if (switched)
            m_speaker = speakerOn;
        else
            theApp.TraceF("CMainFrame::SetAudioRoute - no audio route for '%s'", model.c_str());
    }
    // Called after m_lock is released, so a callback that asks for SpeakerState cannot deadlock.
    if (m_refreshCallIcon) m_refreshCallIcon();
}

void CAudioRouteSelector::EnableSymbolAudio(bool on) {
    const std::string model = m_devices.model();
    const bool symbol = IsSymbolModel(model);
    if (on) {
        // The increment stands first so that every model counts, while only the step from 0 to 1
        // on a listed model touches the registry.
        if (++m_nAudioContexts == 1 && symbol)
            CSymbolAudio(model, m_devices.audioEx).SetRegistryContext(true);
        return;
    }
    // Never below 0: a deletion without a creation changes nothing.
    int count = m_nAudioContexts.load();
    // A failed exchange reloads count, so after the loop it holds the value before this decrement:
    // 2 leaves the context on, 1 was the last channel, 0 changed nothing.
    while (count > 0 && !m_nAudioContexts.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1 && symbol) CSymbolAudio(model, m_devices.audioEx).SetRegistryContext(false);
}
