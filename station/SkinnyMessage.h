#pragma once
// SCCP framing on the TCP stream: an 8-byte header (u32 length of what
// follows, u32 reserved 0) and then the message: u32 id and its payload. All
// integers are unsigned 32-bit little-endian; text fields are 8-bit and end
// at their first NUL, at their width or at the message end.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace skinny {

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxSendMessage = 1016;     // id + payload of a sent message [bytes]
constexpr size_t kMaxReceiveMessage = 1024;  // id + payload of a received message [bytes]

// Outbound message ids.
enum : uint32_t {
    KeepAliveMessage = 0x00,
    RegisterMessage = 0x01,
    KeypadButtonMessage = 0x03,
    EnblocCallMessage = 0x04,
    StimulusMessage = 0x05,
    OffHookMessage = 0x06,
    OnHookMessage = 0x07,
    SpeedDialStatReqMessage = 0x0A,
    LineStatReqMessage = 0x0B,
    ConfigStatReqMessage = 0x0C,
    TimeDateReqMessage = 0x0D,
    ButtonTemplateReqMessage = 0x0E,
    CapabilitiesResMessage = 0x10,
    OpenReceiveChannelAckMessage = 0x22,
    SoftKeySetReqMessage = 0x25,
    SoftKeyEventMessage = 0x26,
    UnregisterMessage = 0x27,
    SoftKeyTemplateReqMessage = 0x28,
    RegisterAvailableLinesMessage = 0x2D,
};

inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A received message: the bytes from the id on. Reads outside the message
// give 0 or an empty text, never bytes past it.
class Message {
public:
    Message(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    uint32_t Id() const { return U32(0); }
    size_t Length() const { return m_length; }
    const uint8_t* Data() const { return m_data; }
    uint32_t U32(size_t offset) const {
        return offset + 4 <= m_length ? GetU32(m_data + offset) : 0;
    }
    // The text at offset, at most `width` bytes, ended by the first NUL or
    // by the message end.
    std::string Text(size_t offset, size_t width) const {
        if (offset >= m_length) return {};
        size_t limit = std::min(width, m_length - offset);
        const uint8_t* p = m_data + offset;
        const void* nul = std::memchr(p, 0, limit);
        size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : limit;
        return std::string(reinterpret_cast<const char*>(p), n);
    }

private:
    const uint8_t* m_data;
    size_t m_length;
};

// Builds one outbound message (id and payload) in a zeroed fixed buffer.
class Builder {
public:
    Builder(uint32_t id, size_t length) : m_length(length > kMaxSendMessage ? 0 : length) {
        if (m_length >= 4) PutU32(m_buf.data(), id);
    }
    Builder& U32(size_t offset, uint32_t v) {
        if (offset + 4 <= m_length) PutU32(m_buf.data() + offset, v);
        return *this;
    }
    // The text cut to width - 1 bytes so that it always ends with a NUL.
    Builder& Text(size_t offset, size_t width, const std::string& text) {
        if (width == 0 || offset + width > m_length) return *this;
        std::memcpy(m_buf.data() + offset, text.data(), std::min(text.size(), width - 1));
        return *this;
    }
    // Four bytes exactly as held in memory (addresses in network byte order).
    Builder& Raw4(size_t offset, const void* bytes) {
        if (offset + 4 <= m_length) std::memcpy(m_buf.data() + offset, bytes, 4);
        return *this;
    }
    const uint8_t* Data() const { return m_buf.data(); }
    size_t Length() const { return m_length; }

private:
    std::array<uint8_t, kMaxSendMessage> m_buf{};
    size_t m_length;
};

}  // namespace skinny
