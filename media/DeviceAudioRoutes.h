#pragma once
// Audio paths of particular handheld models. The frame's route operations make
// one of these on the stack, call one operation and drop it again. Each class
// decides in its constructor from the device model whether it is enabled and
// does nothing at all on other models. The makers' interfaces (a wave driver
// control code, an audio extension library) are reached through loaders; on
// Linux neither exists, so the default loaders report them not present and
// every operation leaves the audio path as it was. Failures are not reported.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zarn::media {

// The loudspeaker switch of the wave driver "WAV1:", opened for reading and
// writing. Destroying it closes the device.
class CWaveDriverPort {
public:
    virtual ~CWaveDriverPort() = default;
    virtual bool DeviceIoControl(uint32_t code, uint32_t input) = 0;
};
using WaveDriverOpener = std::function<std::unique_ptr<CWaveDriverPort>(const char* device)>;
// Not present on Linux: always nullptr.
std::unique_ptr<CWaveDriverPort> OpenWaveDriver(const char* device);

// The audio extension library "AudExApi.dll", loaded by name. An export the
// library lacks is an empty function. Destroying it releases the library.
// Results: 0 is success.
class CAudioExLibrary {
public:
    virtual ~CAudioExLibrary() = default;
    std::function<uint32_t()> AUDIOEX_Open;
    std::function<uint32_t(uint32_t device)> AUDIOEX_SetOutputDevice;
    std::function<uint32_t()> AUDIOEX_StartEchoCancellation;
    std::function<uint32_t()> AUDIOEX_StopEchoCancellation;
    std::function<uint32_t()> AUDIOEX_Close;
    std::function<uint32_t(const std::wstring& context)> AUDIOEX_SetRegistryContext;
};
using AudioExLoader = std::function<std::unique_ptr<CAudioExLibrary>(const char* name)>;
// Not present on Linux: always nullptr.
std::unique_ptr<CAudioExLibrary> LoadAudioExLibrary(const char* name);

}  // namespace zarn::media

// Loudspeaker on or off on "POCKET LOOX" models.
class CLooxSpeaker {
public:
    static constexpr const char* kDevice = "WAV1:";
    static constexpr uint32_t kIoctlSpeaker = 0x222018;
    static constexpr uint32_t kSpeakerOn = 0x40004;
    static constexpr uint32_t kSpeakerOff = 0x40008;

    // The model from the platform helper; the wave driver as the platform has it.
    CLooxSpeaker();
    CLooxSpeaker(const std::string& model, zarn::media::WaveDriverOpener opener);
    virtual ~CLooxSpeaker() = default;

    bool IsEnabled() const { return m_bEnabled; }
    void SetSpeaker(bool on);

private:
    bool m_bEnabled;
    zarn::media::WaveDriverOpener m_opener;
};

// Output device and audio registry context of the "SYMBOL MC50", "SYMBOL MC70",
// "MOTOROLA MC70", "MOTOROLA MC50" and "SYMBOL MC9090" models.
class CSymbolAudio {
public:
    static constexpr const char* kLibrary = "AudExApi.dll";
    static constexpr uint32_t kLoudspeaker = 8;
    static constexpr uint32_t kEarpiece = 1;

    CSymbolAudio();
    CSymbolAudio(const std::string& model, zarn::media::AudioExLoader loader);
    virtual ~CSymbolAudio() = default;

    bool IsEnabled() const { return m_bEnabled; }
    // Loudspeaker or earpiece, with the maker's echo cancellation started.
    void SelectOutputDevice(bool loudspeaker);
    // The "\VOIP" audio settings while a call's media flows, "\DEFAULT" otherwise.
    void SetRegistryContext(bool voip);

private:
    bool m_bEnabled;
    zarn::media::AudioExLoader m_loader;
};
