#pragma once
// The audio device layer under the wave devices: a backend opens PCM output
// and input streams in one format. Backends are registered factories with a
// name and a priority; the one in use is chosen at run time by the setting
// `AudioBackend` under HKEY_LOCAL_MACHINE SOFTWARE\Quorel\Voip or by the
// environment variable ZARN_AUDIO_BACKEND, else by priority among those that
// open (ALSA, then null). Registered backends:
//   "alsa"     ALSA PCM on the device `AudioDevice` ("default" when empty);
//              volume through the ALSA simple mixer.
//   "wav"      capture reads `AudioCaptureFile`, playback writes
//              `AudioPlaybackFile`; paced by the monotonic clock.
//   "null"     capture gives silence, playback discards; paced.
//   "echosim"  playback as "null"; capture = the near-end file plus the
//              played audio delayed by `EchoSimDelay` [ms] and scaled by
//              `EchoSimGain` [%], for exercising the echo canceller.
// Every stream is used by one thread at a time (its device's driver thread);
// Abort may be called from any thread. The built-in streams also move their
// audio in two steps without blocking (Begin, then Poll until done), so that
// one driver thread can serve the capture and the playback of a phone at once.
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"

namespace zarn::media {

struct PcmFormat {
    uint32_t rate = 8000;  // [samples/s]
    uint16_t channels = 1;
    uint16_t bits = 16;  // only 16 is produced and consumed by the backends
    uint32_t BlockAlign() const { return channels * bits / 8u; }
    uint32_t BytesPerSecond() const { return rate * BlockAlign(); }
};

// What a driver thread serving several streams waits for until one of them
// can move on: descriptors to poll and a time on the monotonic clock.
struct PcmWait {
    std::vector<pollfd> fds;
    platform::TimePoint until = platform::TimePoint::max();
    void Until(platform::TimePoint t) { until = std::min(until, t); }
};

class IPcmOutput {
public:
    virtual ~IPcmOutput() = default;
    // The stream supports BeginWrite/PollWrite/AddWait.
    virtual bool CanSplit() const { return false; }
    // Starts playing `bytes`; `data` stays valid until PollWrite says done.
    virtual void BeginWrite(const uint8_t*, size_t) {}
    // Moves what it can without blocking; true once the chunk is done, with
    // `ok` as Write would return it.
    virtual bool PollWrite(bool& ok) {
        ok = false;
        return true;
    }
    // Adds what to wait for before the next PollWrite can make progress.
    virtual void AddWait(PcmWait&) {}
    // Plays `bytes`; returns once the device has taken them (a paced backend:
    // once they have played). False on a device error or after Abort.
    virtual bool Write(const uint8_t* data, size_t bytes) = 0;
    // Makes a Write in progress, and every later one, return false at once
    // and drops what the device holds, until Resume.
    virtual void Abort() = 0;
    virtual void Resume() = 0;
};

class IPcmInput {
public:
    virtual ~IPcmInput() = default;
    // The stream supports BeginRead/PollRead/AddWait.
    virtual bool CanSplit() const { return false; }
    virtual void BeginRead(uint8_t*, size_t) {}
    // True once the chunk is done, with `got` as Read would return it.
    virtual bool PollRead(size_t& got) {
        got = 0;
        return true;
    }
    virtual void AddWait(PcmWait&) {}
    // Fills `bytes` with captured audio; returns the bytes recorded (fewer
    // after Abort or a device error).
    virtual size_t Read(uint8_t* data, size_t bytes) = 0;
    virtual void Abort() = 0;
    virtual void Resume() = 0;
};

// What a backend is built from (settings and environment, or a test).
struct BackendConfig {
    std::string name;               // empty: by priority
    std::string device;             // ALSA PCM name; empty = "default"
    std::string captureFile;        // "wav" and "echosim": near-end input (empty: silence)
    std::string playbackFile;       // "wav": output file (empty: discarded)
    uint32_t echoDelayMs = 60;      // "echosim": echo path delay [ms]
    uint32_t echoGainPercent = 50;  // "echosim": echo path gain [%]
    double speed = 1.0;             // pacing of the file backends: 1 = real time, 4 = four
                                    // times faster, 0 = not paced
};

class IAudioBackend {
public:
    virtual ~IAudioBackend() = default;
    virtual const char* Name() const = 0;
    // Null and `error` set (a device error number) when the stream cannot be opened.
    virtual std::unique_ptr<IPcmOutput> OpenOutput(const PcmFormat& format, int& error) = 0;
    virtual std::unique_ptr<IPcmInput> OpenInput(const PcmFormat& format, int& error) = 0;
    // Output volume, 0..65535; false when the backend has no volume control.
    virtual bool GetVolume(uint32_t& volume) = 0;
    virtual bool SetVolume(uint32_t volume) = 0;
    // The time base the backend's streams run on; the wave devices take their
    // play and capture times from it.
    virtual const platform::IClock& Clock() const = 0;
};

struct BackendFactory {
    std::string name;
    int priority = 0;  // higher is tried first when no backend is named; < 0: only by name
    std::function<std::shared_ptr<IAudioBackend>(const BackendConfig&)> create;
    // Whether the backend can be used here (for the choice by priority).
    std::function<bool(const BackendConfig&)> probe;
};

// The factory table; the built-in backends are registered on first use.
void RegisterAudioBackend(BackendFactory factory);
std::vector<std::string> AudioBackendNames();
// Builds the named backend (or the best one that probes when the name is
// empty or unknown); never null: the null backend is the last resort.
std::shared_ptr<IAudioBackend> CreateAudioBackend(const BackendConfig& config);

// The settings and environment in force: environment variables ZARN_AUDIO_BACKEND,
// ZARN_AUDIO_DEVICE, ZARN_AUDIO_CAPTURE_FILE, ZARN_AUDIO_PLAYBACK_FILE override
// the settings of the same meaning.
BackendConfig ConfiguredBackend();

// The process's backend, chosen once from ConfiguredBackend(); the choice is
// written to the debug output. A test may put its own in place (null: choose again).
std::shared_ptr<IAudioBackend> DefaultAudioBackend();
void SetDefaultAudioBackend(std::shared_ptr<IAudioBackend> backend);

// A clock that runs `speed` times faster than the monotonic clock from its
// creation on; the file backends pace against it.
class ScaledClock final : public platform::IClock {
public:
    explicit ScaledClock(double speed);
    platform::TimePoint Now() const override;
    double Speed() const { return m_speed; }

private:
    double m_speed;
    platform::TimePoint m_origin;
};

}  // namespace zarn::media
