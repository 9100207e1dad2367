/*
 * Runs external audio tools for tests and converts between files, bytes and 16-bit samples. Speech
 * is made by one tool as a WAV file, turned into raw 8000 Hz mono by a second, and read back as
 * samples.
 */
#include "TestAudio.h"

#include <unistd.h>

#include <cstring>

#include "Process.h"
#include "TempHome.h"

namespace zarn::testaudio {

bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

bool RunTool(const std::vector<std::string>& argv, int timeoutMs) {
    return platform::RunProcess(argv, timeoutMs) == 0;
}

bool WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Built from a pair of iterators, so zero bytes inside the data are kept.
    return testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ReadRaw(const std::string& path) {
    const std::string data = testsupport::ReadFile(path);
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> ToBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    // An empty vector may give a null pointer, which memcpy does not allow even for zero bytes.
    // Samples keep the machine's own byte order.
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes) {
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// An empty result stands for a missing tool as well as a failed run. The file names are fixed, so
// a second call with the same folder overwrites the first one's files.
std::vector<int16_t> SpeakSentences(const std::string& folder, const std::string& text,
                                    const std::string& voice) {
    if (!HaveTool(kEspeak) || !HaveTool(kSox)) return {};
    const std::string wav = folder + "/speech.wav";
    const std::string raw = folder + "/speech.raw";
    if (!RunTool({kEspeak, "-v", voice, "-w", wav, text})) return {};
    // -D turns off dither, which would add random noise to the samples.
    if (!RunTool({kSox, "-D", wav, "-t", "raw", "-r", "8000", "-e", "signed-integer", "-b", "16",
                  "-c", "1", raw})) {
        return {};
    }
    return ToSamples(ReadRaw(raw));
}

}  // namespace zarn::testaudio
