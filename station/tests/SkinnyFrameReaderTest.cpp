/*
 * Feeds scripted chunks of bytes to FrameReader::Pump and compares the messages it hands out, the
 * status it ends with and whether it traced a complaint. ChunkStream plays the socket and is
 * drained by the read callback, while the message callback copies id, length and text into a list
 * for comparison. The cases cover messages that are joined, split, badly sized or cut off by the
 * close. The last test leaves the reader aside and checks how Message reads fields at and past its
 * end.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ScriptedCallManager.h"
#include "SkinnyFrameReader.h"

using skinny::FrameReader;
using zarn::testsupport::Bytes;
using zarn::testsupport::Frame;
using zarn::testsupport::MessageBytes;

namespace {

// A stream that hands out its chunks one read at a time (never more than
// asked), then reports "nothing waiting", then optionally the close.
struct ChunkStream {
    // No chunk may be empty: Read would return 0 for it, which is also the answer for a closed
    // stream.
    std::deque<Bytes> chunks;
    bool closeAtEnd = false;
    long Read(uint8_t* buffer, size_t size) {
        // The reader takes 0 as the close and -1 as nothing waiting, and an exhausted stream
        // repeats the same answer on further reads.
        if (chunks.empty()) return closeAtEnd ? 0 : -1;
        Bytes& front = chunks.front();
        size_t n = std::min(size, front.size());
        std::copy(front.begin(), front.begin() + static_cast<long>(n), buffer);
        front.erase(front.begin(), front.begin() + static_cast<long>(n));
        // A drained chunk goes at once, so the next read starts on the following chunk instead of
        // returning 0 by accident.
        if (front.empty()) chunks.pop_front();
        return static_cast<long>(n);
    }
};

struct Delivered {
    uint32_t id;
    size_t length;
    std::string text;  // the text field at offset 4, width 40
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Bytes> Split(const Bytes& bytes, size_t piece) {
    std::vector<Bytes> out;
    // The last piece may be shorter, and piece must not be 0 or the loop never advances.
    for (size_t i = 0; i < bytes.size(); i += piece)
        out.emplace_back(bytes.begin() + static_cast<long>(i),
                         bytes.begin() + static_cast<long>(std::min(bytes.size(), i + piece)));
    return out;
}

}  // namespace

TEST(SkinnyFrameReader, FramingCases) {
    const Bytes keepAliveAck = Frame(0x100);
    const Bytes displayText32 = Frame(0x99, MessageBytes().TextAt(0, std::string(32, 'x')));
    // The length sits at offset 0 of an 8-byte header and counts from the id onwards, so a length
    // of 0 leaves just the header.
    const Bytes lengthZero = MessageBytes(8).U32At(0, 0);
    // Two body bytes follow the header. The reader has to skip both, or the message behind them
    // would be read from the wrong offset.
    const Bytes lengthTwo = MessageBytes(10).U32At(0, 2);
    // The largest message is 4 bytes of id plus 1020 of body, so 1024 passes and 1025 is oversize.
    // In the garbage case "GET " is read as the little-endian length 0x20544547, far above that.
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        bool close;
        std::vector<Delivered> expected;
        FrameReader::Status status;
        bool traced = false;  // bad input leaves a trace line
    } cases[] = {
        {"length 4: id only",
         {keepAliveAck},
         false,
         {{0x100, 4, ""}},
         FrameReader::Status::Drained},
        {"length 0 dispatches nothing, next header read",
         {Concat({lengthZero, keepAliveAck})},
         false,
         {{0x100, 4, ""}},
         FrameReader::Status::Drained,
         true},
        {"two messages in one segment",
         {Concat({Frame(0x81, MessageBytes(12).U32At(0, 30)), keepAliveAck})},
         false,
         {{0x81, 16, "\x1E"}, {0x100, 4, ""}},
         FrameReader::Status::Drained},
        {"one message over several segments",
         Split(displayText32, 5),
         false,
         {{0x99, 36, std::string(32, 'x')}},
         FrameReader::Status::Drained},
        {"32-character text without NUL ends at the message end",
         {displayText32},
         false,
         {{0x99, 36, std::string(32, 'x')}},
         FrameReader::Status::Drained},
        {"length too short for an id is skipped",
         {Concat({lengthTwo, keepAliveAck})},
         false,
         {{0x100, 4, ""}},
         FrameReader::Status::Drained,
         true},
        {"length 1024: the largest message, delivered whole",
         {Frame(0x99, MessageBytes(1020).TextAt(0, "long"))},
         false,
         {{0x99, 1024, "long"}},
         FrameReader::Status::Drained},
        {"length over the buffer",
         {MessageBytes(12).U32At(0, 1025).U32At(8, 0x99)},
         false,
         {},
         FrameReader::Status::Oversize,
         true},
        {"garbage",
         {Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'}},
         false,
         {},
         FrameReader::Status::Oversize,
         true},
        {"whole messages before the close are delivered",
         {Concat({keepAliveAck, Frame(0x9F)})},
         true,
         {{0x100, 4, ""}, {0x9F, 4, ""}},
         FrameReader::Status::Closed},
        {"a short body at the close is dropped",
         {Bytes(displayText32.begin(), displayText32.begin() + 20)},
         true,
         {},
         FrameReader::Status::Closed,
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkStream stream{{c.chunks.begin(), c.chunks.end()}, c.close};
        std::vector<Delivered> got;
        std::vector<std::string> traces;
        FrameReader reader([&](const std::string& line) { traces.push_back(line); });
        // One pump per chunk, as one network event per segment would.
        FrameReader::Status status = FrameReader::Status::Drained;
        // Runs once more than there are chunks, so a pump is left to meet the end of the stream.
        for (size_t i = 0; i <= c.chunks.size(); ++i) {
            status = reader.Pump([&](uint8_t* b, size_t n) { return stream.Read(b, n); },
                                 [&](const skinny::Message& m) {
                                     got.push_back({m.Id(), m.Length(), m.Text(4, 40)});
                                 });
            // Closed and Oversize end the stream, and another pump could overwrite the status
            // under test.
            if (status != FrameReader::Status::Drained) break;
        }
        EXPECT_EQ(status, c.status);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the size
        // of one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, c.expected[i].id);
            EXPECT_EQ(got[i].length, c.expected[i].length);
            EXPECT_EQ(got[i].text, c.expected[i].text);
        }
        EXPECT_EQ(!traces.empty(), c.traced);
    }
}

TEST(SkinnyFrameReader, ByteByByteKeepsTheFraming) {
    Bytes stream = Concat({Frame(0x111, MessageBytes(12).U32At(0, 5).U32At(4, 1).U32At(8, 77)),
                           Frame(0x100), Frame(0x99, MessageBytes().TextAt(0, "Hello"))});
    ChunkStream source{{}, false};
    // With one byte per chunk, headers, ids and bodies are all split at each possible place.
    for (uint8_t b : stream) source.chunks.push_back(Bytes{b});
    FrameReader reader;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i <= stream.size(); ++i) {
        reader.Pump([&](uint8_t* b, size_t n) { return source.Read(b, std::min<size_t>(n, 1)); },
                    [&](const skinny::Message& m) { ids.push_back(m.Id()); });
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x111, 0x100, 0x99}));
    // Nothing left over shows that the last message was consumed to its final byte.
    EXPECT_EQ(reader.Pending(), 0u);
}

TEST(SkinnyMessage, FieldsOutsideTheMessageReadAsEmpty) {
    uint8_t data[12] = {0x99, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    skinny::Message m(data, sizeof data);
    EXPECT_EQ(m.Text(4, 32), "abcdefgh");  // ends at the message end, not at width
    EXPECT_EQ(m.Text(4, 3), "abc");
    EXPECT_EQ(m.Text(12, 8), "");
    EXPECT_EQ(m.Text(400, 8), "");
    // Bytes 8 to 11 are 'e' to 'h', 0x65 to 0x68, and the lowest byte comes first.
    EXPECT_EQ(m.U32(8), 0x68676665u);
    // Offset 9 would need byte 12, one past the end, so the whole number reads as 0 instead of
    // being built from three bytes.
    EXPECT_EQ(m.U32(9), 0u);
    EXPECT_EQ(m.U32(1000), 0u);
}
