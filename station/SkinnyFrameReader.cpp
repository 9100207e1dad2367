/*
 * Turns a byte stream into whole messages: one loop reads a header, takes the body length from it,
 * reads that body and hands it on. How far it got stays in the members when Pump returns, so after
 * Drained or Stopped the next call resumes in mid-frame.
 */
#include "SkinnyFrameReader.h"

#include <cstring>

namespace skinny {

FrameReader::Status FrameReader::Pump(const ReadFn& read, const DeliverFn& deliver,
                                      const std::function<bool()>& keepGoing) {
    for (;;) {
        if (keepGoing && !keepGoing()) return Status::Stopped;
        uint8_t* into = m_inBody ? m_body.data() + m_have : m_header.data() + m_have;
        // Asking only for the rest of the current part keeps a read out of the next frame: with 12
        // of 20 body bytes held it asks for 8.
        size_t want = m_inBody ? m_need - m_have : kHeaderSize - m_have;
        long n = read(into, want);
        if (n == -1) return Status::Drained;
        if (n == 0 || n < -1) {
            if (Pending() != 0)
                Trace("CSkinny::ReceiveThreadProc - stream ended inside a frame; " +
                      std::to_string(Pending()) + " bytes dropped");
            return n == 0 ? Status::Closed : Status::Failed;
        }
        m_have += static_cast<size_t>(n);
        if (!m_inBody) {
            if (m_have < kHeaderSize) continue;
            m_have = 0;
            uint32_t length = GetU32(m_header.data());
            // An empty body would ask for 0 bytes, and the resulting count of 0 would pass for a
            // closed stream.
            if (length == 0) {
                Trace("CSkinny::ReceiveThreadProc - empty message skipped");
                continue;
            }
            if (length > kMaxReceiveMessage) {
                Trace("CSkinny::ReceiveThreadProc - message length " + std::to_string(length) +
                      " over the buffer");
                // The refused body is still unread; another Pump would take its bytes for a
                // header.
                return Status::Oversize;
            }
            m_skip = length < 4;
            if (m_skip)
                Trace("CSkinny::ReceiveThreadProc - message of " + std::to_string(length) +
                      " bytes has no id; skipped");
            m_body.fill(0);
            m_need = length;
            m_inBody = true;
            continue;
        }
        if (m_have < m_need) continue;
        // Reset before the delivery, so Pending() is already 0 while the handler runs.
        m_inBody = false;
        m_have = 0;
        if (!m_skip) deliver(Message(m_body.data(), m_need));
    }
}

}  // namespace skinny
