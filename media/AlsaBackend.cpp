// The "alsa" backend: S16_LE PCM through alsa-lib in non-blocking mode, so
// that a stream waits in slices and Abort is seen within one slice.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "AudioBackend.h"
#include "AudioBackendsBuiltin.h"
#include "DebugOut.h"

namespace zarn::media {

namespace {

constexpr int kWaitSliceMs = 10;
constexpr unsigned kLatencyUs = 60000;  // device buffer [us]

snd_pcm_t* OpenPcm(const std::string& device, snd_pcm_stream_t stream, const PcmFormat& format,
                   int& error) {
    snd_pcm_t* pcm = nullptr;
    const char* name = device.empty() ? "default" : device.c_str();
    int rc = snd_pcm_open(&pcm, name, stream, SND_PCM_NONBLOCK);
    if (rc >= 0) {
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                format.channels, format.rate, 1, kLatencyUs);
        if (rc < 0) snd_pcm_close(pcm);
    }
    if (rc < 0) {
        platform::DebugOut("audio: ALSA cannot open %s for %s: %s", name,
                           stream == SND_PCM_STREAM_PLAYBACK ? "playback" : "capture",
                           snd_strerror(rc));
        error = -rc;
        return nullptr;
    }
    return pcm;
}

// Moves `frames` through the device with snd_pcm_writei or snd_pcm_readi,
// waiting in slices; returns the frames moved (fewer after Abort or an error).
template <typename Io>
snd_pcm_uframes_t Transfer(snd_pcm_t* pcm, snd_pcm_uframes_t frames, size_t frameBytes,
                           const std::atomic<bool>& aborted, Io io) {
    snd_pcm_uframes_t done = 0;
    while (done < frames && !aborted.load()) {
        snd_pcm_sframes_t n = io(done * frameBytes, frames - done);
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm, kWaitSliceMs);
        } else if (n < 0) {
            if (snd_pcm_recover(pcm, int(n), 1) < 0) {
                platform::DebugOut("audio: ALSA transfer failed: %s", snd_strerror(int(n)));
                break;
            }
        } else {
            done += snd_pcm_uframes_t(n);
        }
    }
    return done;
}

// One step of a transfer for a driver thread serving several streams: moves
// what the device takes now; true once `frames` have moved or on an error.
template <typename Io>
bool Step(snd_pcm_t* pcm, snd_pcm_uframes_t frames, size_t frameBytes, snd_pcm_uframes_t& done,
          int& stalls, bool& ok, Io io) {
    while (done < frames) {
        snd_pcm_sframes_t n = io(done * frameBytes, frames - done);
        if (n == -EAGAIN) {
            ++stalls;
            return false;
        }
        if (n < 0) {
            if (snd_pcm_recover(pcm, int(n), 1) < 0) {
                platform::DebugOut("audio: ALSA transfer failed: %s", snd_strerror(int(n)));
                ok = false;
                return true;
            }
            continue;
        }
        done += snd_pcm_uframes_t(n);
        stalls = 0;
    }
    ok = true;
    return true;
}

// What both directions share: the PCM handle, its format, the abort flag and
// the chunk a driver thread is moving in steps.
class AlsaStream {
public:
    AlsaStream(snd_pcm_t* pcm, const PcmFormat& format) : m_pcm(pcm), m_format(format) {}
    ~AlsaStream() { snd_pcm_close(m_pcm); }
    AlsaStream(const AlsaStream&) = delete;
    AlsaStream& operator=(const AlsaStream&) = delete;

protected:
    void SetAborted() { m_aborted = true; }
    void ClearAborted() {
        if (!m_aborted.exchange(false)) return;
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
    }
    void BeginChunk(size_t bytes) {
        m_frames = bytes / m_format.BlockAlign();
        m_done = 0;
        m_stalls = 0;
    }
    // The device's descriptors and a slice; descriptors that keep reporting
    // readiness without progress (a plugin's) are left out, so the thread
    // never spins.
    void AddPcmWait(PcmWait& wait) {
        wait.Until(platform::Clock::now() + std::chrono::milliseconds(kWaitSliceMs));
        if (m_stalls > 2) return;
        int count = snd_pcm_poll_descriptors_count(m_pcm);
        if (count <= 0) return;
        size_t at = wait.fds.size();
        wait.fds.resize(at + size_t(count));
        int got = snd_pcm_poll_descriptors(m_pcm, wait.fds.data() + at, unsigned(count));
        wait.fds.resize(at + size_t(std::max(got, 0)));
    }

    snd_pcm_t* m_pcm;
    PcmFormat m_format;
    std::atomic<bool> m_aborted{false};
    snd_pcm_uframes_t m_frames = 0;  // of the chunk in steps
    snd_pcm_uframes_t m_done = 0;
    int m_stalls = 0;  // steps in a row without progress
};

class AlsaOutput final : public IPcmOutput, AlsaStream {
public:
    using AlsaStream::AlsaStream;
    bool Write(const uint8_t* data, size_t bytes) override {
        size_t frameBytes = m_format.BlockAlign();
        snd_pcm_uframes_t frames = bytes / frameBytes;
        auto io = [&](size_t offset, snd_pcm_uframes_t n) {
            return snd_pcm_writei(m_pcm, data + offset, n);
        };
        bool ok = Transfer(m_pcm, frames, frameBytes, m_aborted, io) == frames;
        if (m_aborted.load()) snd_pcm_drop(m_pcm);
        return ok;
    }
    bool CanSplit() const override { return true; }
    void BeginWrite(const uint8_t* data, size_t bytes) override {
        m_data = data;
        BeginChunk(bytes);
    }
    bool PollWrite(bool& ok) override {
        if (m_aborted.load()) {
            snd_pcm_drop(m_pcm);
            ok = false;
            return true;
        }
        auto io = [&](size_t offset, snd_pcm_uframes_t n) {
            return snd_pcm_writei(m_pcm, m_data + offset, n);
        };
        return Step(m_pcm, m_frames, m_format.BlockAlign(), m_done, m_stalls, ok, io);
    }
    void AddWait(PcmWait& wait) override { AddPcmWait(wait); }
    void Abort() override { SetAborted(); }
    void Resume() override { ClearAborted(); }

private:
    const uint8_t* m_data = nullptr;
};

class AlsaInput final : public IPcmInput, AlsaStream {
public:
    using AlsaStream::AlsaStream;
    size_t Read(uint8_t* data, size_t bytes) override {
        size_t frameBytes = m_format.BlockAlign();
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(m_pcm);
        auto io = [&](size_t offset, snd_pcm_uframes_t n) {
            return snd_pcm_readi(m_pcm, data + offset, n);
        };
        return Transfer(m_pcm, bytes / frameBytes, frameBytes, m_aborted, io) * frameBytes;
    }
    bool CanSplit() const override { return true; }
    void BeginRead(uint8_t* data, size_t bytes) override {
        m_data = data;
        BeginChunk(bytes);
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(m_pcm);
    }
    bool PollRead(size_t& got) override {
        bool ok = true;
        bool done = m_aborted.load();
        if (!done) {
            auto io = [&](size_t offset, snd_pcm_uframes_t n) {
                return snd_pcm_readi(m_pcm, m_data + offset, n);
            };
            done = Step(m_pcm, m_frames, m_format.BlockAlign(), m_done, m_stalls, ok, io);
        }
        got = m_done * m_format.BlockAlign();
        return done;
    }
    void AddWait(PcmWait& wait) override { AddPcmWait(wait); }
    void Abort() override { SetAborted(); }
    void Resume() override { ClearAborted(); }

private:
    uint8_t* m_data = nullptr;
};

// The playback volume element of the device's card ("Master", else "PCM").
class AlsaMixer {
public:
    explicit AlsaMixer(const std::string& device) {
        std::string card = "default";
        if (device.rfind("hw:", 0) == 0 || device.rfind("plughw:", 0) == 0) {
            std::string rest = device.substr(device.find(':') + 1);
            card = "hw:" + rest.substr(0, rest.find(','));
        }
        if (snd_mixer_open(&m_mixer, 0) < 0) return;
        if (snd_mixer_attach(m_mixer, card.c_str()) < 0 ||
            snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
            return;
        }
        for (const char* name : {"Master", "PCM"}) {
            snd_mixer_selem_id_t* id;
            snd_mixer_selem_id_alloca(&id);
            snd_mixer_selem_id_set_name(id, name);
            m_elem = snd_mixer_find_selem(m_mixer, id);
            if (m_elem && snd_mixer_selem_has_playback_volume(m_elem)) break;
            m_elem = nullptr;
        }
        if (m_elem) snd_mixer_selem_get_playback_volume_range(m_elem, &m_min, &m_max);
    }
    ~AlsaMixer() {
        if (m_mixer) snd_mixer_close(m_mixer);
    }
    bool Get(uint32_t& volume) {
        long v = 0;
        if (!m_elem || m_max <= m_min ||
            snd_mixer_selem_get_playback_volume(m_elem, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0)
            return false;
        volume = uint32_t((v - m_min) * 65535 / (m_max - m_min));
        return true;
    }
    bool Set(uint32_t volume) {
        if (!m_elem || m_max <= m_min) return false;
        long v = m_min + long(volume & 0xFFFF) * (m_max - m_min) / 65535;
        return snd_mixer_selem_set_playback_volume_all(m_elem, v) >= 0;
    }

private:
    snd_mixer_t* m_mixer = nullptr;
    snd_mixer_elem_t* m_elem = nullptr;
    long m_min = 0;
    long m_max = 0;
};

class AlsaBackend final : public IAudioBackend {
public:
    explicit AlsaBackend(const BackendConfig& config) : m_device(config.device) {}
    const char* Name() const override { return "alsa"; }
    std::unique_ptr<IPcmOutput> OpenOutput(const PcmFormat& format, int& error) override {
        snd_pcm_t* pcm = OpenPcm(m_device, SND_PCM_STREAM_PLAYBACK, format, error);
        return pcm ? std::make_unique<AlsaOutput>(pcm, format) : nullptr;
    }
    std::unique_ptr<IPcmInput> OpenInput(const PcmFormat& format, int& error) override {
        snd_pcm_t* pcm = OpenPcm(m_device, SND_PCM_STREAM_CAPTURE, format, error);
        return pcm ? std::make_unique<AlsaInput>(pcm, format) : nullptr;
    }
    // The mixer is opened per call: volume changes are rare and another
    // program may have changed the card meanwhile.
    bool GetVolume(uint32_t& volume) override { return AlsaMixer(m_device).Get(volume); }
    bool SetVolume(uint32_t volume) override { return AlsaMixer(m_device).Set(volume); }
    const platform::IClock& Clock() const override { return platform::SystemClock::Instance(); }

private:
    std::string m_device;
};

// The device can be used when its playback side opens in the phone's format.
bool ProbeAlsa(const BackendConfig& config) {
    int error = 0;
    PcmFormat format;
    snd_pcm_t* pcm = OpenPcm(config.device, SND_PCM_STREAM_PLAYBACK, format, error);
    if (!pcm) return false;
    snd_pcm_close(pcm);
    return true;
}

// alsa-lib's own complaints (a machine without a card has many) go to the
// media debug output instead of stderr.
void AlsaError(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform::DebugOut("audio: ALSA %s: %s", function ? function : "", text);
}

}  // namespace

void RegisterAlsaBackend() {
    snd_lib_error_set_handler(&AlsaError);
    RegisterAudioBackend({"alsa", 10,
                          [](const BackendConfig& c) { return std::make_shared<AlsaBackend>(c); },
                          ProbeAlsa});
}

}  // namespace zarn::media
