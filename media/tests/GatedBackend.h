#pragma once
// A test backend whose streams move one buffer only when the test lets them,
// so that what sits in a device at any moment is known. Captured buffers are
// filled with a running sample counter.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "AudioBackend.h"

namespace zarn::testaudio {

class GatedBackend final : public media::IAudioBackend {
public:
    // Lets `n` more buffers through (output and input alike).
    void Let(int n) {
        std::lock_guard lock(m_lock);
        m_credits += n;
        m_wake.notify_all();
    }
    // Bytes of every buffer written so far.
    std::vector<size_t> Written() {
        std::lock_guard lock(m_lock);
        return m_written;
    }

    const char* Name() const override { return "gated"; }
    std::unique_ptr<media::IPcmOutput> OpenOutput(const media::PcmFormat&, int& error) override {
        if (failOpen) {
            error = 4;
            return nullptr;
        }
        return std::make_unique<Output>(*this);
    }
    std::unique_ptr<media::IPcmInput> OpenInput(const media::PcmFormat&, int& error) override {
        if (failOpen) {
            error = 4;
            return nullptr;
        }
        return std::make_unique<Input>(*this);
    }
    bool GetVolume(uint32_t& volume) override {
        volume = m_volume;
        return true;
    }
    bool SetVolume(uint32_t volume) override {
        m_volume = volume;
        return true;
    }
    const platform::IClock& Clock() const override { return platform::SystemClock::Instance(); }

    bool failOpen = false;

private:
    // Waits for a credit; false when `aborted` is set first.
    bool Pass(const bool& aborted) {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [&] { return m_credits > 0 || aborted; });
        if (aborted) return false;
        --m_credits;
        return true;
    }
    void SetAborted(bool& flag, bool value) {
        std::lock_guard lock(m_lock);
        flag = value;
        m_wake.notify_all();
    }

    struct Output final : media::IPcmOutput {
        explicit Output(GatedBackend& b) : backend(b) {}
        bool Write(const uint8_t*, size_t bytes) override {
            if (!backend.Pass(aborted)) return false;
            std::lock_guard lock(backend.m_lock);
            backend.m_written.push_back(bytes);
            return true;
        }
        void Abort() override { backend.SetAborted(aborted, true); }
        void Resume() override { backend.SetAborted(aborted, false); }
        GatedBackend& backend;
        bool aborted = false;  // guarded by the backend's lock
    };
    struct Input final : media::IPcmInput {
        explicit Input(GatedBackend& b) : backend(b) {}
        size_t Read(uint8_t* data, size_t bytes) override {
            if (!backend.Pass(aborted)) return 0;
            for (size_t i = 0; i + 1 < bytes; i += 2, ++counter) {
                data[i] = uint8_t(counter);
                data[i + 1] = uint8_t(counter >> 8);
            }
            return bytes;
        }
        void Abort() override { backend.SetAborted(aborted, true); }
        void Resume() override { backend.SetAborted(aborted, false); }
        GatedBackend& backend;
        bool aborted = false;
        uint16_t counter = 0;
    };

    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_credits = 0;
    std::vector<size_t> m_written;
    uint32_t m_volume = 0xFFFF;
};

}  // namespace zarn::testaudio
