#pragma once
// Audio for the media tests and the echo measurement: raw 16-bit files, the
// external tools (sox, espeak-ng) run without a shell, synthesised speech.
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::testaudio {

constexpr const char* kSox = "/usr/bin/sox";
constexpr const char* kEspeak = "/usr/bin/espeak-ng";
constexpr const char* kGstLaunch = "/usr/bin/gst-launch-1.0";

bool HaveTool(const char* path);
// Runs argv to completion (at most timeoutMs); true for exit status 0.
bool RunTool(const std::vector<std::string>& argv, int timeoutMs = 30000);

bool WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadRaw(const std::string& path);
std::vector<uint8_t> ToBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes);

// Sentences spoken by espeak-ng, as 8 kHz mono 16-bit samples, written in
// folder. Empty when a tool is missing or fails.
std::vector<int16_t> SpeakSentences(const std::string& folder, const std::string& text,
                                    const std::string& voice = "en");

}  // namespace zarn::testaudio
