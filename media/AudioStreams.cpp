/*
 * Joins a codec to a wave device in each direction. Playback takes a free device buffer, decodes
 * payload into it, applies the gain and submits it; when the device completes the buffer, the
 * listeners are told. Capture takes a recorded buffer, may discard it as silence, applies the gain
 * and encodes it together with PCM left from the packet before. A buffer obtained from a device is
 * either submitted or handed back on every path, since the pool is small and fixed. The capture
 * stream has to be opened before it can start or encode.
 */
#include "AudioStreams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DebugOut.h"
#include "G711Codec.h"
#include "G729Codec.h"

using zarn::platform::DebugOut;

namespace {
constexpr uint32_t kStreamBuffers = 6;
}

int LawFlag(int codecClass, int variant) {
    return codecClass == 1 && variant == 1 ? kLawA : kLawMu;
}

int ApplyGain(uint8_t* data, uint32_t bytes, int percentage) {
    if (percentage > 100) return kMediaBadArgument;
    if (percentage == 100 || bytes < 2) return kMediaOk;
    // The gain becomes a factor in 1/128 steps of scale: 50 % gives 64, so a sample of 1000
    // becomes 64000 >> 7 = 500. The shift rounds down, so -1 at 50 % stays -1.
    const float g = float(percentage) * 0.01f * 128.0f;
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t s;
        // Copied bytewise because the data need not be aligned for int16_t; an odd last byte is
        // left as it is.
        std::memcpy(&s, data + i, 2);
        s = int16_t(int32_t(float(s) * g) >> 7);
        std::memcpy(data + i, &s, 2);
    }
    return kMediaOk;
}

std::unique_ptr<CAudioCodec> MakeCodec(int codecClass) {
    // Null here means out of memory, but it also stands for an unknown class below, so callers
    // that must tell the two apart check the class first.
    if (codecClass == 1) return std::unique_ptr<CAudioCodec>(new (std::nothrow) CG711Codec);
    if (codecClass == 2) return std::unique_ptr<CAudioCodec>(new (std::nothrow) CG729Codec);
    return nullptr;
}

namespace {

// Stores the gain setting: a percentage other than 100 turns gain on, over 100 is refused.
int SetGain(bool on, int percentage, bool& gainOn, int& gain) {
    // Asking for 100 % switches the gain off. A refused percentage returns before anything is
    // stored, so the previous setting stays in force.
    if (on && percentage != 100) {
        if (percentage > 100 || percentage < 0) return kMediaBadArgument;
        gain = percentage;
        gainOn = true;
    } else {
        gainOn = false;
    }
    return kMediaOk;
}

}  // namespace

// ---------------------------------------------------------------- playback

CAudioPlayStream::CAudioPlayStream(uint32_t bufferMs, uint32_t rate, uint16_t channels,
                                   std::shared_ptr<zarn::media::IAudioBackend> backend,
                                   std::shared_ptr<CWaveDriver> driver)
    : m_rate(rate), m_channels(channels), m_bufferMs(bufferMs) {
    m_device = new (std::nothrow)
        CWaveOutDevice(kStreamBuffers, bufferMs, rate, channels, 16, -1, std::move(backend));
    if (!m_device) return;
    m_device->SetDriver(std::move(driver));
    m_device->Open();
}

CAudioPlayStream::~CAudioPlayStream() {
    if (m_device) {
        // No completion may reach this stream once it is gone, even when
        // another holder (a linked capture device) keeps the device alive.
        m_device->Reset();
        m_device->Release();
    }
}

int CAudioPlayStream::SelectCodec(int codecClass) {
    // The codec is kept while the class stays the same, so any decoder state carries over from one
    // packet to the next.
    if (codecClass == m_codecClass && m_codec) return kMediaOk;
    m_codec.reset();
    m_codecClass = codecClass;
    if (codecClass != 1 && codecClass != 2) return kMediaBadArgument;
    m_codec = MakeCodec(codecClass);
    return m_codec ? kMediaOk : kMediaNoMemory;
}

int CAudioPlayStream::Play(int codecClass, int variant, const uint8_t* data, uint32_t length,
                           int timeoutMs, uint32_t* consumed, uint32_t completionValue) {
    if (!data || !length || !codecClass) return kMediaBadArgument;
    if (codecClass != m_codecClass || !m_codec) SelectCodec(codecClass);
    if (!m_codec || !m_device) return kMediaBadArgument;
    const int law = LawFlag(codecClass, variant);
    uint32_t used = 0;
    // One payload may span several buffers: 400 bytes of G.711 decode to 800 bytes of PCM, which
    // fill 320-byte buffers as 320, 320 and 160. Each buffer completes on its own with the same
    // completionValue.
    while (used < length) {
        WaveOutBuffer* buffer = nullptr;
        if (m_device->GetBuffer(&buffer, timeoutMs) != kMediaOk) {
            if (consumed) *consumed = used;
            return kMediaNoPlayBuffer;
        }
        uint32_t filled = 0;
        while (used < length && filled < buffer->capacity) {
            uint32_t produced = 0, taken = 0;
            m_codec->Decode(data + used, length - used, buffer->data + filled,
                            buffer->capacity - filled, law, &produced, &taken);
            used += taken;
            filled += produced;
            if (taken == 0) {
                // Setting `used` to the full length also ends the outer loop and reports the
                // payload as consumed; what this buffer already holds is still played.
                used = length;  // the decoder takes nothing more: the rest is dropped
                break;
            }
        }
        if (filled == 0) {
            m_device->ReleaseBuffer(buffer);  // nothing decoded: the buffer goes back unplayed
            break;
        }
        if (m_gainOn) ApplyGain(buffer->data, filled, m_gain);
        // Set before the submit, because afterwards the buffer belongs to the device and may
        // complete at once.
        buffer->SetCompletion(&CAudioPlayStream::Dispatch, this, completionValue);
        // Refused during a flush: handed back unplayed and untold, or the
        // device would lose it for good.
        if (m_device->SubmitBuffer(buffer, filled) != kMediaOk) {
            buffer->SetCompletion(nullptr, nullptr, 0);
            m_device->ReleaseBuffer(buffer);
            if (consumed) *consumed = used;
            return kMediaNoPlayBuffer;
        }
    }
    if (consumed) *consumed = used;
    return kMediaOk;
}

int CAudioPlayStream::PlaySilence(int ms, int timeoutMs, uint32_t completionValue) {
    if (!m_device) return kMediaBadArgument;
    while (ms > 0) {
        WaveOutBuffer* buffer = nullptr;
        if (m_device->GetBuffer(&buffer, timeoutMs) != kMediaOk) return kMediaNoPlayBuffer;
        // At 8000 samples/s, 20 ms is 160 samples or 320 bytes. With buffers of that size, 50 ms
        // goes out as 20, 20 and 10 ms.
        uint32_t bytes = std::min<uint32_t>(uint32_t(ms) * m_rate / 1000 * 2, buffer->capacity);
        std::memset(buffer->data, 0, bytes);
        // The time is recomputed from the bytes because the capacity may have cut them. It rounds
        // down: at 11025 samples/s, 20 ms gives 220 samples and d = 19; the last 1 ms gives 11
        // samples and d = 0, which ends the loop after that buffer is submitted.
        uint32_t d = m_rate ? bytes / 2 * 1000 / m_rate : 0;
        // A completionValue of 0 makes each buffer report its own duration in ms instead.
        buffer->SetCompletion(&CAudioPlayStream::Dispatch, this,
                              completionValue ? completionValue : d);
        if (m_device->SubmitBuffer(buffer, bytes) != kMediaOk) {
            buffer->SetCompletion(nullptr, nullptr, 0);  // see Play
            m_device->ReleaseBuffer(buffer);
            return kMediaNoPlayBuffer;
        }
        if (d == 0) break;  // a rate or buffer too small to make progress
        ms -= int(d);
    }
    return kMediaOk;
}

int CAudioPlayStream::Gain(bool on, int percentage) {
    // SetGain takes plain references and the members are atomic, so it works on local copies that
    // are stored back.
    bool gainOn = m_gainOn;
    int gain = m_gain;
    int rc = SetGain(on, percentage, gainOn, gain);
    m_gainOn = gainOn;
    m_gain = gain;
    return rc;
}

int CAudioPlayStream::Flush() {
    if (m_device) m_device->Reset();
    return kMediaOk;
}

void CAudioPlayStream::AddListener(Listener fn, void* context) {
    std::lock_guard lock(m_listenerLock);
    m_listeners.emplace_back(fn, context);
}

void CAudioPlayStream::RemoveListener(Listener fn, void* context) {
    std::lock_guard lock(m_listenerLock);
    // Removes every entry equal to the pair, even if it was added twice. Dispatch holds the same
    // lock during its calls, so once this returns the listener is not running for this stream.
    std::erase(m_listeners, std::make_pair(fn, context));
}

void CAudioPlayStream::Dispatch(void* context, uint32_t value, const uint8_t* data,
                                uint32_t capacity, uint32_t durationMs) {
    auto* self = static_cast<CAudioPlayStream*>(context);
    // The mutex is not recursive: a listener must not add or remove listeners from within its
    // call.
    std::lock_guard lock(self->m_listenerLock);
    for (auto& [fn, ctx] : self->m_listeners) fn(ctx, value, data, capacity, durationMs);
}

// ---------------------------------------------------------------- capture

CAudioRecordStream::CAudioRecordStream(std::shared_ptr<zarn::media::IAudioBackend> backend,
                                       std::shared_ptr<CWaveDriver> driver)
    : m_backend(std::move(backend)), m_driver(std::move(driver)) {}

CAudioRecordStream::~CAudioRecordStream() { CloseLocked(); }

// Works on a stream that was never opened too, so Open and the destructor call it unconditionally.
// Gain, voice detection and the captured-buffer handler survive it and apply to the next device.
void CAudioRecordStream::CloseLocked() {
    m_codec.reset();
    if (m_device) {
        // Closed here even when another holder keeps it: its captured-buffer
        // handler must not run once the stream has let go of it.
        m_device->Close();
        m_device->Release();
    }
    m_device = nullptr;
    m_codecClass = 0;
    m_packetMs = m_rate = 0;
    m_channels = 0;
    m_carryBytes = 0;
}

int CAudioRecordStream::Open(int codecClass, uint32_t packetMs, uint32_t rate, uint16_t channels) {
    CloseLocked();
    m_packetMs = packetMs;
    m_rate = rate;
    m_channels = channels;
    if (codecClass != 1 && codecClass != 2) return kMediaBadArgument;
    m_codec = MakeCodec(codecClass);
    if (!m_codec) return kMediaNoMemory;
    m_codecClass = codecClass;
    auto pcmBits = uint16_t(m_codec->PcmBitsPerSample());
    m_device = new (std::nothrow)
        CWaveInDevice(kStreamBuffers, packetMs, rate, channels, pcmBits, -1, m_backend);
    if (!m_device) return kMediaNoMemory;
    m_device->SetDriver(m_driver);
    // Open makes a new device each time, so the handler is passed on again, and before the device
    // opens.
    m_device->SetCapturedHandler(m_capturedFn, m_capturedContext);
    m_carry.assign(CG729Codec::kFramePcmBytes, 0);
    // Room for a full device buffer behind a full carry, so EncodePacket can join the two without
    // allocating.
    m_pcm.assign(m_device->BufferBytes() + m_carry.size(), 0);
    return m_device->Open();
}

uint32_t CAudioRecordStream::BytesPerPacket() const {
    if (!m_codec) return 0;
    // A nominal size: 25 ms of G.729 at 8000 samples/s is 200 samples at 1 bit, or 25 bytes, while
    // whole 10-ms frames give 20 bytes for one packet and 30 for the next.
    return uint32_t(float(m_packetMs) * (float(m_rate) / 1000.0f) * m_codec->CodedBitsPerSample() *
                    0.125f);
}

int CAudioRecordStream::StartCapture(bool start) {
    if (!m_device) return kMediaBadArgument;
    // PCM left from an earlier capture must not lead the new one.
    if (start) m_carryBytes = 0;
    return m_device->Start(start);
}

int CAudioRecordStream::EncodePacket(int variant, uint8_t* output, uint32_t capacity,
                                     uint32_t* bytes, int timeoutMs) {
    if (bytes) *bytes = 0;
    if (!m_codec || !m_device || !output || capacity == 0) return kMediaBadArgument;
    WaveInBuffer* buffer = nullptr;
    int rc = m_device->GetBuffer(&buffer, timeoutMs);
    if (rc != kMediaOk) return rc;
    // Only whole 16-bit samples are used: 321 recorded bytes count as 320.
    uint32_t recorded = buffer->recorded & ~1u;
    // Detection comes before the gain, so the gain setting does not shift what counts as silence.
    if (m_vadOn && m_vad.IsSilence(reinterpret_cast<const int16_t*>(buffer->data), recorded / 2)) {
        m_device->ReturnBuffer(buffer);
        m_carryBytes = 0;  // a new talk spurt starts clean
        return kMediaOk;
    }
    if (m_gainOn) ApplyGain(buffer->data, recorded, m_gain);
    // Leftover PCM of the last packet goes first, so that a period which is
    // not a whole number of codec frames loses nothing.
    std::memcpy(m_pcm.data(), m_carry.data(), m_carryBytes);
    uint32_t copy = std::min<uint32_t>(recorded, uint32_t(m_pcm.size()) - m_carryBytes);
    std::memcpy(m_pcm.data() + m_carryBytes, buffer->data, copy);
    // The PCM has been copied, so the device gets its buffer back before the encoder runs.
    m_device->ReturnBuffer(buffer);
    uint32_t total = m_carryBytes + copy;
    uint32_t produced = 0, consumed = 0;
    rc = m_codec->Encode(m_pcm.data(), total, output, capacity, LawFlag(m_codecClass, variant),
                         &produced, &consumed);
    // Keeps the subtraction below from wrapping around.
    consumed = std::min(consumed, total);
    // With G.729, a 400-byte period yields two 160-byte frames and carries 80 bytes; the next has
    // 480 bytes, three frames, and carries none. The cap keeps the carry within m_carry and so
    // within the room reserved in m_pcm.
    m_carryBytes = std::min<uint32_t>(total - consumed, uint32_t(m_carry.size()));
    std::memcpy(m_carry.data(), m_pcm.data() + consumed, m_carryBytes);
    if (bytes) *bytes = produced;
    return rc == kMediaFrameRefused ? rc : kMediaOk;
}

int CAudioRecordStream::Gain(bool on, int percentage) {
    return SetGain(on, percentage, m_gainOn, m_gain);
}

int CAudioRecordStream::EchoCancellation(int flag, CAudioPlayStream* playback, int tailMs) {
    if (flag != 0) return kMediaBadArgument;
    // Stopping needs no playback stream, so this comes before the check of `playback`.
    if (tailMs == 0) return m_device ? m_device->StopEchoCancellation() : kMediaNoMemory;
    if (!playback || !m_device || !playback->Device()) return kMediaNoMemory;
    return m_device->StartEchoCancellation(playback->Device(), tailMs);
}
