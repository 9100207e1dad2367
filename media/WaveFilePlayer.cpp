#include "WaveFilePlayer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "DebugOut.h"
#include "WavHeader.h"
#include "WaveDevice.h"

using zarn::platform::DebugOut;

struct CWaveFilePlayer::Sound {
    std::string name;
    int fd = -1;
    bool loop = false;
    int volume = -1;  // [%], -1 as recorded
    uint64_t id = 0;
};

namespace {

// The Win32 numbers the callers know for the common failures.
int OpenError(int err) {
    switch (err) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
            return 5;
        default:
            return err;
    }
}

// Reads `bytes` of audio at `offset` into a device buffer (at least twice as
// large for 8-bit audio) as 16-bit samples scaled to `volume` %; returns the
// device bytes filled, 0 at the end of the file, -1 on a read error.
ssize_t FillBuffer(int fd, uint64_t offset, size_t bytes, uint16_t bits, int volume, uint8_t* out) {
    ssize_t got = pread(fd, out, bytes, static_cast<off_t>(offset));
    if (got <= 0) return got;
    const size_t n = bits == 8 ? static_cast<size_t>(got) : static_cast<size_t>(got) / 2;
    // Backwards: sample i lands on bytes 2i and 2i+1, never on unread input below i.
    for (size_t i = n; i-- > 0;) {
        int32_t s = bits == 8 ? (out[i] - 128) * 256
                              : static_cast<int16_t>(out[2 * i] | out[2 * i + 1] << 8);
        if (volume >= 0) s = s * volume / 100;
        int16_t sample = static_cast<int16_t>(s);
        std::memcpy(out + 2 * i, &sample, sizeof sample);
    }
    return static_cast<ssize_t>(n * 2);
}

// Buffers handed to the device and not yet played; `drained` is set when none are.
struct InDevice {
    std::atomic<int> buffers{0};
    zarn::platform::Event drained{zarn::platform::Event::Mode::Manual, true};

    static void Done(void* context, uint32_t, const uint8_t*, uint32_t, uint32_t) {
        auto* self = static_cast<InDevice*>(context);
        if (--self->buffers == 0) self->drained.Set();
    }
    int Submit(CWaveOutDevice* device, WaveOutBuffer* buffer, uint32_t bytes) {
        ++buffers;  // before the reset, so that an older buffer's Done cannot set it again
        drained.Reset();
        buffer->SetCompletion(Done, this, 0);
        int rc = device->SubmitBuffer(buffer, bytes);
        if (rc != 0) device->ReleaseBuffer(buffer);  // calls Done
        return rc;
    }
};

}  // namespace

CWaveFilePlayer::CWaveFilePlayer(std::shared_ptr<zarn::media::IAudioBackend> backend)
    : m_backend(std::move(backend)) {}

CWaveFilePlayer::~CWaveFilePlayer() { Stop(); }

int CWaveFilePlayer::PlayWithVolume(const char* file, unsigned flags, int volume) {
    if (!file) return kBadArgument;
    uint64_t id;
    {
        std::lock_guard lock(m_lock);
        if (m_playing && !(flags & kStopCurrent)) return kBusy;
        StopLocked();  // also joins a thread that has ended on its own
        Sound sound{file, open(file, O_RDONLY | O_CLOEXEC), (flags & kLoop) != 0,
                    volume < 0 ? -1 : std::min(volume, 100), 0};
        if (sound.fd < 0) {
            int err = OpenError(errno);
            DebugOut("CWaveFilePlayer: cannot open %s (%d)", file, err);
            return err;
        }
        {
            std::lock_guard done(m_doneLock);
            id = sound.id = ++m_started;
        }
        m_stop.Reset();
        m_playing = true;
        try {
            m_thread = std::thread([this, sound] { WavePlayerThread(sound); });
        } catch (const std::system_error& e) {
            DebugOut("CWaveFilePlayer: no thread for %s (%d)", file, e.code().value());
            m_playing = false;
            close(sound.fd);
            std::lock_guard done(m_doneLock);
            m_finished = id;
            return e.code().value();
        }
    }
    if (!(flags & kAsync)) {
        std::unique_lock done(m_doneLock);
        m_doneWake.wait(done, [&] { return m_finished >= id; });
    }
    return 0;
}

void CWaveFilePlayer::Stop() {
    std::lock_guard lock(m_lock);
    StopLocked();
}

void CWaveFilePlayer::StopLocked() {
    if (!m_thread.joinable()) return;
    m_stop.Set();
    m_thread.join();
}

void CWaveFilePlayer::WavePlayerThread(Sound sound) {
    PlayFile(sound);
    close(sound.fd);
    m_playing = false;
    std::lock_guard done(m_doneLock);
    m_finished = sound.id;
    m_doneWake.notify_all();
}

void CWaveFilePlayer::PlayFile(const Sound& sound) {
    zarn::media::WavLayout layout;
    zarn::media::WavError error = zarn::media::ReadWavLayout(sound.fd, layout);
    if (error != zarn::media::WavError::kNone) {
        DebugOut("CWaveFilePlayer: %s not played: %s", sound.name.c_str(),
                 zarn::media::WavErrorText(error));
        return;
    }
    const zarn::media::PcmFormat& f = layout.format;
    // The device always gets 16-bit samples.
    CWaveOutDevice* device =
        new CWaveOutDevice(kDeviceBuffers, kDeviceBufferMs, f.rate, f.channels, 16, -1, m_backend);
    if (int rc = device->Open(); rc != 0) {
        DebugOut("CWaveFilePlayer: %s not played: device open failed (%d)", sound.name.c_str(), rc);
        device->Release();
        return;
    }
    InDevice inDevice;
    const uint32_t widen = f.bits == 8 ? 2 : 1;  // device bytes per file byte
    bool stopped = false;
    for (;;) {
        uint64_t played = 0;  // of this pass [file bytes]
        while (played < layout.dataBytes) {
            if (zarn::platform::WaitAny({&m_stop, &device->BufferAvailableEvent()}, -1) == 0) {
                stopped = true;
                break;
            }
            WaveOutBuffer* buffer = nullptr;
            if (device->GetBuffer(&buffer, 0) != 0) break;
            size_t want = std::min<uint64_t>(buffer->capacity / widen, layout.dataBytes - played);
            ssize_t bytes = FillBuffer(sound.fd, layout.dataOffset + played, want, f.bits,
                                       sound.volume, buffer->data);
            if (bytes <= 0) {
                device->ReleaseBuffer(buffer);
                break;
            }
            if (inDevice.Submit(device, buffer, static_cast<uint32_t>(bytes)) != 0) break;
            played += static_cast<uint64_t>(bytes) / widen;
        }
        // A pass that played nothing (no audio, a read error, a dead device)
        // would only repeat itself at full speed.
        if (stopped || !sound.loop || played == 0) break;
    }
    // Let the submitted audio play out; a stop ends the wait.
    if (!stopped) zarn::platform::WaitAny({&m_stop, &inDevice.drained}, -1);
    device->Close();
    device->Release();
}
