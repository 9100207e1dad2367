#pragma once
// Plays one RIFF/WAVE file at a time on a thread of its own through a
// CWaveOutDevice: ring tones, key clicks, call-progress tones, the hang-up and
// low-signal sounds and the ring-tone preview. The application owns the one
// player of the process; callers come from the user-interface thread and the
// station's receive thread.
//
// Accepted files: PCM, 8 or 16 bits, 1 or 2 channels, a rate of 1..192000 Hz;
// 8-bit audio is widened to 16 bits for the device. A file that is not one of
// these plays nothing and writes its reason to the debug output; the call has
// already returned 0 because the header is read on the playback thread.
//
// The volume of a sound scales that sound's samples only: the device volume
// stays as it is, so a ring during a call leaves the call's volume alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AudioBackend.h"
#include "Event.h"

class CWaveFilePlayer {
public:
    // Play flags, combined.
    static constexpr unsigned kAsync = 1;        // return once the thread runs
    static constexpr unsigned kLoop = 2;         // repeat the audio until stopped
    static constexpr unsigned kStopCurrent = 4;  // stop a sound that plays; else refuse it
    static constexpr int kBusy = 12;             // a sound plays and kStopCurrent was not given
    static constexpr int kBadArgument = 87;
    static constexpr int kDeviceBuffers = 5;
    static constexpr int kDeviceBufferMs = 50;

    // backend null: the process's audio backend.
    explicit CWaveFilePlayer(std::shared_ptr<zarn::media::IAudioBackend> backend = nullptr);
    ~CWaveFilePlayer();
    CWaveFilePlayer(const CWaveFilePlayer&) = delete;
    CWaveFilePlayer& operator=(const CWaveFilePlayer&) = delete;

    // volume: 0..100 % of the file's level, -1 as recorded. Results: 0 playing
    // (or played, without kAsync); 87 null name; 12 busy; the system's error
    // number when the file cannot be opened (2 missing or an empty name,
    // 3 no such folder, 5 access denied, else errno) or no thread can be made.
    int PlayWithVolume(const char* file, unsigned flags, int volume);
    int Play(const char* file, unsigned flags) { return PlayWithVolume(file, flags, -1); }
    // Stops a sound that plays and waits for its thread; nothing when idle.
    void Stop();
    bool IsPlaying() const { return m_playing; }

private:
    struct Sound;
    void StopLocked();
    void WavePlayerThread(Sound sound);
    void PlayFile(const Sound& sound);

    const std::shared_ptr<zarn::media::IAudioBackend> m_backend;

    std::mutex m_lock;  // serialises starting and stopping; guards m_thread
    std::thread m_thread;
    std::atomic<bool> m_playing{false};
    zarn::platform::Event m_stop{zarn::platform::Event::Mode::Manual};

    // Lets a synchronous caller wait for its own sound without holding m_lock.
    std::mutex m_doneLock;
    std::condition_variable m_doneWake;
    uint64_t m_started = 0;   // sounds started (m_lock and m_doneLock)
    uint64_t m_finished = 0;  // sounds whose thread has ended (m_doneLock)
};
