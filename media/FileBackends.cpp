// The backends without a sound card: "null", "wav" and "echosim". Their
// streams are paced against the backend's ScaledClock so that a file plays
// and records at the rate a device would (or faster, in tests).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "AudioBackend.h"
#include "AudioBackendsBuiltin.h"
#include "DebugOut.h"
#include "WavFile.h"

namespace zarn::media {

namespace {

using platform::TimePoint;

// Holds a stream to the rate of its format on the backend's clock. The first
// chunk starts the timeline; a chunk handed over later than its place on the
// timeline (the device ran dry) restarts it. A timeline starts at the last
// multiple of the chunk's duration on the clock, as a sound card's periods
// run on one crystal: the capture and the playback of a backend then end
// their chunks at the same moments, and one thread serving both wakes once
// for the two.
class Pacer {
public:
    Pacer(const ScaledClock& clock, uint32_t bytesPerSecond)
        : m_clock(clock), m_bytesPerSecond(bytesPerSecond ? bytesPerSecond : 1) {}

    // Places a chunk of `bytes` on the timeline; returns the time of its first byte.
    TimePoint Begin(size_t bytes) {
        std::lock_guard lock(m_lock);
        TimePoint now = m_clock.Now();
        if (!m_started || now > PositionLocked() + kSlack) {
            const auto period =
                std::chrono::nanoseconds(bytes * 1'000'000'000ull / m_bytesPerSecond);
            const auto since =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
            m_start = period.count() > 0 ? now - since % period : now;
            m_bytes = 0;
            m_started = true;
        }
        TimePoint first = PositionLocked();
        m_bytes += bytes;
        return first;
    }

    // Waits until the chunks placed so far have played; false when aborted.
    bool Wait() {
        std::unique_lock lock(m_lock);
        if (m_clock.Speed() <= 0) return !m_aborted;
        for (;;) {
            if (m_aborted) return false;
            auto left = PositionLocked() - m_clock.Now();
            if (left <= std::chrono::nanoseconds(0)) return true;
            auto real =
                std::chrono::duration_cast<std::chrono::nanoseconds>(left / m_clock.Speed());
            m_wake.wait_for(lock, real);
        }
    }

    // Whether the chunks placed so far have played.
    bool Played() {
        std::lock_guard lock(m_lock);
        return m_clock.Speed() <= 0 || m_clock.Now() >= PositionLocked();
    }
    // When they will have played, on the monotonic clock.
    TimePoint PlayedAt() {
        std::lock_guard lock(m_lock);
        const TimePoint real = platform::Clock::now();
        if (m_clock.Speed() <= 0) return real;
        auto left = PositionLocked() - m_clock.Now();
        if (left <= std::chrono::nanoseconds(0)) return real;
        auto scaled = std::chrono::duration_cast<std::chrono::nanoseconds>(left / m_clock.Speed());
        return real + scaled + std::chrono::nanoseconds(1);
    }

    void Abort() {
        std::lock_guard lock(m_lock);
        m_aborted = true;
        m_started = false;
        m_wake.notify_all();
    }
    void Resume() {
        std::lock_guard lock(m_lock);
        m_aborted = false;
    }
    bool Aborted() {
        std::lock_guard lock(m_lock);
        return m_aborted;
    }

private:
    static constexpr auto kSlack = std::chrono::milliseconds(20);  // tolerated lateness
    TimePoint PositionLocked() const {
        return m_start + std::chrono::nanoseconds(m_bytes * 1'000'000'000ull / m_bytesPerSecond);
    }

    const ScaledClock& m_clock;
    const uint64_t m_bytesPerSecond;
    std::mutex m_lock;  // guards everything below
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_aborted = false;
    TimePoint m_start;
    uint64_t m_bytes = 0;  // placed on the timeline since m_start [bytes]
};

// The played audio of the "echosim" backend, kept by the time it played so
// that capture can add it back as an echo. Guarded by its own lock; written
// by the output stream's thread, read by the input stream's thread.
class EchoPath {
public:
    EchoPath(const ScaledClock& clock, uint32_t delayMs, uint32_t gainPercent)
        : m_clock(clock), m_delayMs(delayMs), m_gainPercent(gainPercent) {}

    // Sample index of a time at `rate` [samples since the clock's epoch].
    static int64_t Index(TimePoint t, uint32_t rate) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() *
               rate / 1'000'000;
    }

    void Played(TimePoint first, const int16_t* samples, size_t count, uint32_t rate) {
        std::lock_guard lock(m_lock);
        m_rate = rate;
        int64_t index = Index(first, rate);
        for (size_t i = 0; i < count; ++i, ++index) {
            size_t slot = size_t(index % kSlots);
            m_tag[slot] = index;
            m_sample[slot] = samples[i];
        }
    }

    // Adds the echo of what played `delay` before each captured sample.
    void AddEcho(TimePoint first, int16_t* samples, size_t count, uint32_t rate) {
        std::lock_guard lock(m_lock);
        if (m_rate != rate) return;
        int64_t index = Index(first, rate) - int64_t(m_delayMs) * rate / 1000;
        for (size_t i = 0; i < count; ++i, ++index) {
            if (index < 0) continue;
            size_t slot = size_t(index % kSlots);
            if (m_tag[slot] != index) continue;
            int32_t v = samples[i] + int32_t(m_sample[slot]) * int32_t(m_gainPercent) / 100;
            samples[i] = int16_t(std::clamp(v, -32768, 32767));
        }
    }

    const ScaledClock& Clock() const { return m_clock; }

private:
    static constexpr size_t kSlots = 2 * 48000;  // 2 s at the highest rate in use
    const ScaledClock& m_clock;
    const uint32_t m_delayMs;
    const uint32_t m_gainPercent;
    std::mutex m_lock;
    uint32_t m_rate = 0;
    std::vector<int64_t> m_tag = std::vector<int64_t>(kSlots, -1);  // sample index held
    std::vector<int16_t> m_sample = std::vector<int16_t>(kSlots, 0);
};

class FileOutput final : public IPcmOutput {
public:
    FileOutput(const ScaledClock& clock, const PcmFormat& format, std::string path,
               std::shared_ptr<EchoPath> echo)
        : m_format(format), m_pacer(clock, format.BytesPerSecond()), m_echo(std::move(echo)) {
        if (!path.empty()) m_writer.Open(path, format);
    }
    bool Write(const uint8_t* data, size_t bytes) override {
        BeginWrite(data, bytes);
        return !m_failed && m_pacer.Wait();
    }
    bool CanSplit() const override { return true; }
    void BeginWrite(const uint8_t* data, size_t bytes) override {
        m_failed = m_pacer.Aborted();
        if (m_failed) return;
        TimePoint first = m_pacer.Begin(bytes);
        if (m_writer.IsOpen()) m_writer.Write(data, bytes);
        if (m_echo && m_format.bits == 16)
            m_echo->Played(first, reinterpret_cast<const int16_t*>(data), bytes / 2,
                           m_format.rate * m_format.channels);
    }
    bool PollWrite(bool& ok) override {
        ok = !m_failed && !m_pacer.Aborted();
        return !ok || m_pacer.Played();
    }
    void AddWait(PcmWait& wait) override { wait.Until(m_pacer.PlayedAt()); }
    void Abort() override { m_pacer.Abort(); }
    void Resume() override { m_pacer.Resume(); }

private:
    bool m_failed = false;  // the chunk in progress was refused
    PcmFormat m_format;
    Pacer m_pacer;
    WavWriter m_writer;
    std::shared_ptr<EchoPath> m_echo;
};

class FileInput final : public IPcmInput {
public:
    FileInput(const ScaledClock& clock, const PcmFormat& format, const std::string& path,
              std::shared_ptr<EchoPath> echo)
        : m_format(format), m_pacer(clock, format.BytesPerSecond()), m_echo(std::move(echo)) {
        if (path.empty()) return;
        if (m_reader.Open(path) && (m_reader.Format().rate != format.rate ||
                                    m_reader.Format().channels != format.channels)) {
            platform::DebugOut("audio: %s is %u Hz x %u, not %u Hz x %u; capturing silence",
                               path.c_str(), m_reader.Format().rate, m_reader.Format().channels,
                               format.rate, format.channels);
            m_reader.Close();
        }
    }
    size_t Read(uint8_t* data, size_t bytes) override {
        BeginRead(data, bytes);
        if (m_failed || !m_pacer.Wait()) return 0;
        return Fill();
    }
    bool CanSplit() const override { return true; }
    void BeginRead(uint8_t* data, size_t bytes) override {
        m_data = data;
        m_bytes = bytes;
        m_failed = m_pacer.Aborted();
        if (!m_failed) m_first = m_pacer.Begin(bytes);
    }
    bool PollRead(size_t& got) override {
        got = 0;
        if (m_failed || m_pacer.Aborted()) return true;
        if (!m_pacer.Played()) return false;
        got = Fill();
        return true;
    }
    void AddWait(PcmWait& wait) override { wait.Until(m_pacer.PlayedAt()); }
    void Abort() override { m_pacer.Abort(); }
    void Resume() override { m_pacer.Resume(); }

private:
    // The chunk begun last, now that its time has passed.
    size_t Fill() {
        size_t got = m_reader.Read(m_data, m_bytes);
        std::fill(m_data + got, m_data + m_bytes, uint8_t(0));  // silence after the end of the file
        if (m_echo && m_format.bits == 16)
            m_echo->AddEcho(m_first, reinterpret_cast<int16_t*>(m_data), m_bytes / 2,
                            m_format.rate * m_format.channels);
        return m_bytes;
    }

    uint8_t* m_data = nullptr;  // the chunk in progress
    size_t m_bytes = 0;
    TimePoint m_first;
    bool m_failed = false;
    PcmFormat m_format;
    Pacer m_pacer;
    WavReader m_reader;
    std::shared_ptr<EchoPath> m_echo;
};

class FileBackend final : public IAudioBackend {
public:
    FileBackend(const char* name, const BackendConfig& config, bool files, bool echo)
        : m_name(name), m_clock(config.speed) {
        if (files) {
            m_captureFile = config.captureFile;
            m_playbackFile = config.playbackFile;
        }
        if (echo) {
            m_captureFile = config.captureFile;
            m_echo =
                std::make_shared<EchoPath>(m_clock, config.echoDelayMs, config.echoGainPercent);
        }
    }
    const char* Name() const override { return m_name; }
    std::unique_ptr<IPcmOutput> OpenOutput(const PcmFormat& format, int& error) override {
        if (!Supported(format, error)) return nullptr;
        return std::make_unique<FileOutput>(m_clock, format, m_playbackFile, m_echo);
    }
    std::unique_ptr<IPcmInput> OpenInput(const PcmFormat& format, int& error) override {
        if (!Supported(format, error)) return nullptr;
        return std::make_unique<FileInput>(m_clock, format, m_captureFile, m_echo);
    }
    bool GetVolume(uint32_t& volume) override {
        volume = m_volume.load();
        return true;
    }
    bool SetVolume(uint32_t volume) override {
        m_volume = volume & 0xFFFF;
        return true;
    }
    const platform::IClock& Clock() const override { return m_clock; }

private:
    static bool Supported(const PcmFormat& format, int& error) {
        if (format.bits == 16 && format.rate > 0 && format.channels > 0) return true;
        error = 32;  // WAVERR_BADFORMAT
        return false;
    }

    const char* m_name;
    ScaledClock m_clock;
    std::string m_captureFile;
    std::string m_playbackFile;
    std::shared_ptr<EchoPath> m_echo;
    std::atomic<uint32_t> m_volume{0xFFFF};
};

}  // namespace

void RegisterFileBackends() {
    auto always = [](const BackendConfig&) { return true; };
    RegisterAudioBackend({"null", 0,
                          [](const BackendConfig& c) {
                              return std::make_shared<FileBackend>("null", c, false, false);
                          },
                          always});
    RegisterAudioBackend({"wav", -1,
                          [](const BackendConfig& c) {
                              return std::make_shared<FileBackend>("wav", c, true, false);
                          },
                          always});
    RegisterAudioBackend({"echosim", -1,
                          [](const BackendConfig& c) {
                              return std::make_shared<FileBackend>("echosim", c, false, true);
                          },
                          always});
}

}  // namespace zarn::media
