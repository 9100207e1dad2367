/*
 * Reads 16-bit PCM WAV files and writes PCM ones through stdio. The reader locates the audio with
 * ReadWavLayout and hands it out up to the length found there. The writer starts with a header for
 * no audio and fills in the sizes on Close, so a file is complete only after that.
 */
#include "WavFile.h"

#include <cstring>

#include "DebugOut.h"
#include "WavHeader.h"

namespace zarn::media {

namespace {

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

WavReader::~WavReader() { Close(); }

void WavReader::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_left = 0;
}

bool WavReader::Open(const std::string& path) {
    Close();
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        platform::DebugOut("WavReader: cannot open %s", path.c_str());
        return false;
    }
    WavLayout layout;
    WavError error = ReadWavLayout(fileno(m_file), layout);
    // ReadWavLayout accepts 8-bit audio too, which ReadWavFile could not treat as int16_t samples.
    if (error == WavError::kNone && layout.format.bits != 16) error = WavError::kBadBits;
    // The header was read by offset, which leaves the file position alone, so the stream still has
    // to be moved to the audio.
    if (error != WavError::kNone || std::fseek(m_file, long(layout.dataOffset), SEEK_SET) != 0) {
        platform::DebugOut("WavReader: %s holds no 16-bit PCM data: %s", path.c_str(),
                           WavErrorText(error));
        Close();
        return false;
    }
    m_format = layout.format;
    // Loses nothing: dataBytes is capped by the chunk's 32-bit size.
    m_left = uint32_t(layout.dataBytes);
    return true;
}

size_t WavReader::Read(uint8_t* data, size_t bytes) {
    if (!m_file) return 0;
    // Stops at the end of the data chunk, so chunks that follow it are not returned as audio.
    size_t want = bytes < m_left ? bytes : m_left;
    size_t got = std::fread(data, 1, want, m_file);
    m_left -= uint32_t(got);
    return got;
}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, const PcmFormat& format) {
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        platform::DebugOut("WavWriter: cannot create %s", path.c_str());
        return false;
    }
    const std::string header = MakeWavHeader(format, 0);
    m_written = 0;
    if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
        Close();
        return false;
    }
    return true;
}

bool WavWriter::Write(const uint8_t* data, size_t bytes) {
    if (!m_file) return false;
    if (bytes == 0) return true;  // no audio; data may be null
    if (std::fwrite(data, 1, bytes, m_file) != bytes) return false;
    m_written += uint32_t(bytes);
    return true;
}

void WavWriter::Close() {
    if (!m_file) return;
    uint8_t size[4];
    // The RIFF size at offset 4 leaves out the 8 bytes of its own id and size: 320 audio bytes
    // behind the 44-byte header give 356.
    Put32(size, 36 + m_written);
    std::fseek(m_file, 4, SEEK_SET);
    std::fwrite(size, 1, 4, m_file);
    Put32(size, m_written);
    std::fseek(m_file, 40, SEEK_SET);
    std::fwrite(size, 1, 4, m_file);
    std::fclose(m_file);
    m_file = nullptr;
}

bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
    // Only the rate is set; channels and sample size keep PcmFormat's defaults.
    PcmFormat format;
    format.rate = rate;
    WavWriter writer;
    if (!writer.Open(path, format)) return false;
    bool ok = writer.Write(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
    writer.Close();
    return ok;
}

bool ReadWavFile(const std::string& path, std::vector<int16_t>& samples, PcmFormat* format) {
    WavReader reader;
    if (!reader.Open(path)) return false;
    samples.clear();
    int16_t block[512];
    size_t got;
    while ((got = reader.Read(reinterpret_cast<uint8_t*>(block), sizeof block)) > 0)
        samples.insert(samples.end(), block, block + got / 2);
    if (format) *format = reader.Format();
    return true;
}

}  // namespace zarn::media
