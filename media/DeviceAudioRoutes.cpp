/*
 * Switches the audio path on particular handhelds through the maker's driver or library. Each
 * constructor fixes the enabled flag and stores a loader. Every operation tests that flag, obtains
 * a fresh port or library from the loader, and releases it on return, so no handle outlives a
 * call.
 */
#include "DeviceAudioRoutes.h"

#include "DeviceModel.h"

namespace zarn::media {

std::unique_ptr<CWaveDriverPort> OpenWaveDriver(const char*) { return nullptr; }

std::unique_ptr<CAudioExLibrary> LoadAudioExLibrary(const char*) { return nullptr; }

}  // namespace zarn::media

using zarn::platform::DeviceModelContainsUpper;

CLooxSpeaker::CLooxSpeaker()
    : CLooxSpeaker(zarn::platform::DeviceModel(), zarn::media::OpenWaveDriver) {}

// The opener must hold a callable: on an enabled model SetSpeaker invokes it untested, and an
// empty std::function throws.
CLooxSpeaker::CLooxSpeaker(const std::string& model, zarn::media::WaveDriverOpener opener)
    : m_bEnabled(DeviceModelContainsUpper(model, {"POCKET LOOX"})), m_opener(std::move(opener)) {}

void CLooxSpeaker::SetSpeaker(bool on) {
    if (!m_bEnabled) return;
    auto port = m_opener(kDevice);
    if (!port) return;
    port->DeviceIoControl(kIoctlSpeaker, on ? kSpeakerOn : kSpeakerOff);
}

CSymbolAudio::CSymbolAudio()
    : CSymbolAudio(zarn::platform::DeviceModel(), zarn::media::LoadAudioExLibrary) {}

CSymbolAudio::CSymbolAudio(const std::string& model, zarn::media::AudioExLoader loader)
    : m_bEnabled(DeviceModelContainsUpper(model, {"SYMBOL MC50", "SYMBOL MC70", "MOTOROLA MC70",
                                                  "MOTOROLA MC50", "SYMBOL MC9090"})),
      m_loader(std::move(loader)) {}

void CSymbolAudio::SelectOutputDevice(bool loudspeaker) {
    if (!m_bEnabled) return;
    auto lib = m_loader(kLibrary);
    // Calling an empty std::function throws, so the exports are tested before Open; a partial
    // library leaves the path untouched.
    if (!lib || !lib->AUDIOEX_Open || !lib->AUDIOEX_SetOutputDevice ||
        !lib->AUDIOEX_StartEchoCancellation || !lib->AUDIOEX_StopEchoCancellation ||
        !lib->AUDIOEX_Close)
        return;
    // Each call regardless of the previous one's result.
    lib->AUDIOEX_Open();
    lib->AUDIOEX_SetOutputDevice(loudspeaker ? kLoudspeaker : kEarpiece);
    lib->AUDIOEX_StartEchoCancellation();
    lib->AUDIOEX_Close();
}

void CSymbolAudio::SetRegistryContext(bool voip) {
    if (!m_bEnabled) return;
    auto lib = m_loader(kLibrary);
    // Needs fewer exports than SelectOutputDevice, so a library without echo cancellation can
    // still switch context.
    if (!lib || !lib->AUDIOEX_Open || !lib->AUDIOEX_Close || !lib->AUDIOEX_SetRegistryContext)
        return;
    lib->AUDIOEX_Open();
    lib->AUDIOEX_SetRegistryContext(voip ? L"\\VOIP" : L"\\DEFAULT");
    lib->AUDIOEX_Close();
}
