#pragma once
// Energy detector for the capture path. It tracks the noise floor itself and
// keeps reporting speech for a hangover after the level drops. Plain state, no
// lock: the capture stream's caller serialises the calls.
#include <cstddef>
#include <cstdint>

class CVoiceActivityDetector {
public:
    static constexpr size_t kBlockSamples = 40;         // [samples] 5 ms decision block
    static constexpr int32_t kHangover = 4000;          // [samples] 500 ms
    static constexpr int32_t kFloorRisePeriod = 12000;  // [samples] 1.5 s per 1 dB

    CVoiceActivityDetector() { Initialise(); }

    void Initialise();
    // True when no block of the buffer holds speech.
    bool IsSilence(const int16_t* samples, size_t count) { return Detect(samples, count) == 0; }
    // 1 when any 40-sample block of the buffer is speech, else 0. An empty
    // buffer is silence and leaves the state as it was.
    int Detect(const int16_t* samples, size_t count);

    // True when the last buffer judged was speech and the one before was
    // silence (or it was the first since Initialise): the sender sets the RTP
    // marker bit on the packet that carries it.
    bool StartsTalkSpurt() const { return m_bTalkSpurtStart; }

    float Floor() const { return m_fFloor; }  // [dB]

private:
    bool DecideBlock(const int16_t* samples, size_t n);

    uint32_t m_nEnvelope;   // smoothed energy of the first difference
    bool m_bRising;         // the last envelope step rose: fast time constants
    int16_t m_nPrevious;    // last input sample
    int32_t m_nHangover;    // [samples] speech still to report
    float m_fThreshold;     // [dB] above the floor that count as speech
    float m_fFloor;         // [dB] noise floor
    int32_t m_nFloorTimer;  // [samples] until the floor rises by 1 dB
    bool m_bInSpurt;        // the last buffer judged was speech
    bool m_bTalkSpurtStart;
};
