#pragma once
// Gathers SCCP frames from a non-blocking byte stream. A header or a message
// that arrives in pieces is kept until it is whole, so the stream never loses
// its framing. The message buffer is zero-filled before every header, so a
// text that is not terminated inside its message ends at the message end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "SkinnyMessage.h"

namespace skinny {

class FrameReader {
public:
    // Reads at most `size` bytes: the count, 0 when the peer closed, -1 when
    // nothing is waiting, -2 on an error.
    using ReadFn = std::function<long(uint8_t* buffer, size_t size)>;
    using DeliverFn = std::function<void(const Message&)>;
    using TraceFn = std::function<void(const std::string&)>;

    enum class Status {
        Drained,   // nothing more to read now
        Closed,    // the peer closed the stream (after all whole messages were delivered)
        Failed,    // a read error
        Oversize,  // a length over the message buffer: the stream cannot be trusted
        Stopped,   // `keepGoing` said stop
    };

    explicit FrameReader(TraceFn trace = {}) : m_trace(std::move(trace)) {}

    // Reads and delivers whole messages until the stream runs dry or ends.
    Status Pump(const ReadFn& read, const DeliverFn& deliver,
                const std::function<bool()>& keepGoing = {});
    // Bytes of an unfinished frame held now (header or message).
    size_t Pending() const { return m_inBody ? kHeaderSize + m_have : m_have; }

private:
    void Trace(const std::string& text) const {
        if (m_trace) m_trace(text);
    }

    TraceFn m_trace;
    std::array<uint8_t, kHeaderSize> m_header{};
    // One spare zero byte past the largest message.
    std::array<uint8_t, kMaxReceiveMessage + 1> m_body{};
    bool m_inBody = false;
    bool m_skip = false;  // a message too short to hold its id: read and dropped
    size_t m_have = 0;    // bytes of the header or message read so far
    size_t m_need = 0;    // length of the message being read
};

}  // namespace skinny
