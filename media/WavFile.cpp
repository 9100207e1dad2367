#include "WavFile.h"

#include <cstring>

#include "DebugOut.h"

namespace zarn::media {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

constexpr size_t kHeaderBytes = 44;

void MakeHeader(uint8_t* h, const PcmFormat& f, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, f.channels);
    Put32(h + 24, f.rate);
    Put32(h + 28, f.BytesPerSecond());
    Put16(h + 32, uint16_t(f.BlockAlign()));
    Put16(h + 34, f.bits);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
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
    uint8_t riff[12];
    bool fmtSeen = false;
    if (std::fread(riff, 1, 12, m_file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        platform::DebugOut("WavReader: %s is not RIFF/WAVE", path.c_str());
        Close();
        return false;
    }
    uint8_t chunk[8];
    while (std::fread(chunk, 1, 8, m_file) == 8) {
        uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= 256) {
            uint8_t fmt[256];
            if (std::fread(fmt, 1, size, m_file) != size) break;
            if (size & 1) std::fseek(m_file, 1, SEEK_CUR);
            if (Le16(fmt) != 1 || Le16(fmt + 14) != 16 || Le16(fmt + 2) == 0) break;
            m_format.channels = Le16(fmt + 2);
            m_format.rate = Le32(fmt + 4);
            m_format.bits = 16;
            fmtSeen = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && fmtSeen) {
            m_left = size;
            return true;
        } else if (std::fseek(m_file, long(size + (size & 1)), SEEK_CUR) != 0) {
            break;
        }
    }
    platform::DebugOut("WavReader: %s holds no 16-bit PCM data", path.c_str());
    Close();
    return false;
}

size_t WavReader::Read(uint8_t* data, size_t bytes) {
    if (!m_file) return 0;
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
    uint8_t header[kHeaderBytes];
    MakeHeader(header, format, 0);
    m_written = 0;
    if (std::fwrite(header, 1, kHeaderBytes, m_file) != kHeaderBytes) {
        Close();
        return false;
    }
    return true;
}

bool WavWriter::Write(const uint8_t* data, size_t bytes) {
    if (!m_file) return false;
    if (std::fwrite(data, 1, bytes, m_file) != bytes) return false;
    m_written += uint32_t(bytes);
    return true;
}

void WavWriter::Close() {
    if (!m_file) return;
    uint8_t size[4];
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
