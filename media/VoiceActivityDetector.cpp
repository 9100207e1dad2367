/*
 * Tells speech from silence by comparing the level of the signal's smoothed first difference with
 * a noise floor that it tracks itself. A buffer is judged in blocks of at most 40 samples, and one
 * speech block makes the whole buffer speech. Envelope, floor and hangover carry over from call to
 * call, so the buffers of a stream must come in order.
 */
#include "VoiceActivityDetector.h"

#include <cmath>

namespace {

// Level of an envelope value [dB]; 93.32 dB puts a full-scale square wave's
// difference energy near 0 dB.
float Level(uint32_t envelope) {
    return float(10.0 * std::log10(double(envelope ? envelope : 1)) - 93.32);
}

}  // namespace

void CVoiceActivityDetector::Initialise() {
    // 10000 gives 40 - 93.32 = -53.32 dB, above the starting limit of -74 + 10 = -64 dB, so the
    // first block after this counts as speech.
    m_nEnvelope = 10000;
    m_bRising = true;
    m_nPrevious = 1700;
    m_nHangover = kHangover;
    m_fThreshold = 10.0f;
    m_fFloor = -74.0f;
    m_nFloorTimer = kFloorRisePeriod;
    m_bInSpurt = false;
    m_bTalkSpurtStart = false;
}

int CVoiceActivityDetector::Detect(const int16_t* samples, size_t count) {
    if (!samples || count == 0) return 0;
    bool speech = false;
    for (size_t done = 0; done < count; done += kBlockSamples) {
        const size_t n = count - done < kBlockSamples ? count - done : kBlockSamples;
        // No short cut once speech is found: the later blocks still have to bring envelope, floor
        // and hangover up to date.
        speech |= DecideBlock(samples + done, n);
    }
    m_bTalkSpurtStart = speech && !m_bInSpurt;
    m_bInSpurt = speech;
    return speech ? 1 : 0;
}

bool CVoiceActivityDetector::DecideBlock(const int16_t* samples, size_t n) {
    uint32_t maxEnvelope = m_nEnvelope;
    uint32_t minEnvelope = m_nEnvelope;
    for (size_t i = 0; i < n; ++i) {
        const int16_t d = int16_t(samples[i] - m_nPrevious);
        m_nPrevious = samples[i];
        const int32_t energy = int32_t(d) * d;
        // Rising: attack over 64 samples; falling: release over 512 samples.
        // The step is signed: a fall must clear the rising flag.
        const int64_t decay = m_bRising ? m_nEnvelope >> 6 : m_nEnvelope >> 9;
        const int64_t gain = m_bRising ? energy >> 5 : energy >> 8;
        const int64_t step = gain - decay;
        m_bRising = step > 0;
        m_nEnvelope = uint32_t(int64_t(m_nEnvelope) + step);
        if (m_nEnvelope > maxEnvelope) {
            maxEnvelope = m_nEnvelope;
        } else if (m_nEnvelope < minEnvelope) {
            minEnvelope = m_nEnvelope;
        }
    }

    const float levelMin = Level(minEnvelope);
    const float levelMax = Level(maxEnvelope);
    const int32_t blockSamples = int32_t(n);
    if (levelMin <= m_fFloor) {
        m_fFloor = levelMin;
        m_nFloorTimer = kFloorRisePeriod;
    } else {
        // Adding the period instead of setting it keeps the remainder, so the rise stays at 1 dB
        // per 12000 samples.
        if (m_nFloorTimer < blockSamples) {
            m_fFloor += 1.0f;
            m_nFloorTimer += kFloorRisePeriod;
        }
        m_nFloorTimer -= blockSamples;
    }

    if (levelMax > m_fFloor + m_fThreshold) {
        m_nHangover = kHangover;
        return true;
    }
    // 4000 samples last for 100 full blocks after the last loud one; the next block finds 0 left
    // and is silence.
    if (m_nHangover < blockSamples) {
        m_nHangover = 0;
        return false;
    }
    m_nHangover -= blockSamples;
    return true;
}
