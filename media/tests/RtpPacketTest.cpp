/*
 * Tests building and parsing of RTP packets, in the plain form and in the redundancy form that
 * carries older audio next to the current block. Packets come from the project's own builder, from
 * bytes laid out by hand, from a GStreamer process over loopback UDP, and from a random generator.
 * Most tests go through a small wrapper that gathers the parser's outputs in one struct. Blocks
 * and extension in that struct point into the packet's bytes, so the packet has to outlive any
 * check that follows those pointers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "Process.h"
#include "RtpPacket.h"
#include "SessionParams.h"
#include "TestAudio.h"

namespace {

// Bytes count up from `first` and wrap after 255, so a block that is shifted or swapped shows in
// its first byte.
std::vector<uint8_t> Payload(size_t length, uint8_t first) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = uint8_t(first + i);
    return data;
}

// The pointers in `blocks` and `extension` refer to the parsed packet and own nothing. `accepted`
// starts at -1 to differ from both results the tests expect, 0 and 1.
struct Parsed {
    int accepted = -1;
    size_t count = 0;
    RTPBlock blocks[4] = {};
    RTPHeader header = {};
    const uint8_t* extension = nullptr;
    size_t extensionLength = 0;
};

// `arraySize` is what the parser is told it may fill, so it must not exceed the 4 slots of
// Parsed::blocks. Smaller values test how blocks are dropped.
Parsed Parse(const std::vector<uint8_t>& packet, size_t arraySize = 4) {
    Parsed p;
    p.accepted = ParseRTPPacket(packet.data(), packet.size(), p.blocks, arraySize, &p.count,
                                &p.extension, &p.extensionLength, &p.header);
    return p;
}

// A header with the given first byte and payload type, then `rest`.
std::vector<uint8_t> RawPacket(uint8_t byte0, uint8_t payloadType, std::vector<uint8_t> rest,
                               uint32_t timestamp = 8000) {
    // Multi-byte fields are in network order: sequence 0x1234, then the timestamp, then SSRC
    // 0xAABBCCDD. The default timestamp 8000 is 0x1F40 and becomes 00 00 1F 40.
    std::vector<uint8_t> p = {byte0,
                              payloadType,
                              0x12,
                              0x34,
                              uint8_t(timestamp >> 24),
                              uint8_t(timestamp >> 16),
                              uint8_t(timestamp >> 8),
                              uint8_t(timestamp),
                              0xAA,
                              0xBB,
                              0xCC,
                              0xDD};
    for (uint8_t byte : rest) p.push_back(byte);
    return p;
}

}  // namespace

TEST(RtpPacket, PlainPacketRoundTrips) {
    const auto data = Payload(160, 1);
    const RTPBlock block = {kCodecKindALaw, 1, data.data(), 160, 48000};
    std::vector<uint8_t> packet(1500);
    const size_t size =
        BuildRTPPacket(packet.data(), packet.size(), 0xFFFF, 0x01020304, true, &block, 1);
    // 12 header bytes and 160 of payload; the plain form adds nothing between them.
    ASSERT_EQ(size, 172u);
    packet.resize(size);
    EXPECT_EQ(packet[0], 0x80);
    // The marker is the top bit of the second byte, above payload type 8, which makes 0x88.
    EXPECT_EQ(packet[1], 0x80 | 8);

    const Parsed p = Parse(packet);
    ASSERT_EQ(p.accepted, 1);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.header.nSequence, 0xFFFF);
    EXPECT_EQ(p.header.nSsrc, 0x01020304u);
    EXPECT_EQ(p.header.nTimestamp, 48000u);
    EXPECT_TRUE(p.header.bMarker);
    EXPECT_EQ(p.blocks[0].nCodecKind, kCodecKindALaw);
    EXPECT_EQ(p.blocks[0].bPrimary, 1u);
    EXPECT_EQ(p.blocks[0].nTimestamp, 48000u);
    ASSERT_EQ(p.blocks[0].nLength, 160u);
    EXPECT_EQ(std::memcmp(p.blocks[0].pData, data.data(), 160), 0);
    EXPECT_EQ(p.extension, nullptr);
}

TEST(RtpPacket, BuilderLimits) {
    const auto data = Payload(160, 1);
    const RTPBlock g729 = {kCodecKindG729, 1, data.data(), 20, 160};
    const RTPBlock unknown = {42, 1, data.data(), 20, 160};
    uint8_t buffer[200];
    // A buffer of 11 is one byte short of the fixed header, so nothing can be built. A buffer that
    // holds the header but not the block gives 12 instead, as the 31-byte case below shows: 12 +
    // 20 needs 32.
    EXPECT_EQ(BuildRTPPacket(buffer, 11, 1, 1, false, &g729, 1), 0u);
    EXPECT_EQ(BuildRTPPacket(nullptr, 200, 1, 1, false, &g729, 1), 0u);
    EXPECT_EQ(BuildRTPPacket(buffer, 200, 1, 1, false, &unknown, 1), 0u);
    // No block: a bare header with PT 0.
    EXPECT_EQ(BuildRTPPacket(buffer, 200, 1, 1, false, nullptr, 0), 12u);
    EXPECT_EQ(buffer[1], 0);
    // A block that does not fit is left out.
    EXPECT_EQ(BuildRTPPacket(buffer, 31, 1, 1, false, &g729, 1), 12u);
    // An extension is written and padded to whole words only when it fits.
    const uint8_t extension[5] = {1, 2, 3, 4, 5};
    // The extension takes 12 bytes: 4 for its own header and 5 of data padded to 8. With the
    // 12-byte RTP header and 20 of payload that makes 44.
    ASSERT_EQ(BuildRTPPacket(buffer, 200, 1, 1, false, &g729, 1, extension, 5), 12u + 12 + 20);
    // 0x90 is version 2 with the extension bit set.
    EXPECT_EQ(buffer[0], 0x90);
    std::vector<uint8_t> packet(buffer, buffer + 44);
    const Parsed p = Parse(packet);
    ASSERT_EQ(p.accepted, 1);
    // The parser reports the padded length, 8, because the packet stores only a count of 32-bit
    // words; the original 5 is lost.
    ASSERT_EQ(p.extensionLength, 8u);
    EXPECT_EQ(std::memcmp(p.extension, extension, 5), 0);
    EXPECT_EQ(p.extension[5], 0);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.blocks[0].nLength, 20u);
    // Header and extension need 24 bytes. With 23 the extension is dropped whole and the bare
    // header is still built.
    EXPECT_EQ(BuildRTPPacket(buffer, 23, 1, 1, false, nullptr, 0, extension, 5), 12u);
}

TEST(RtpPacket, RedundancyFormRoundTrips) {
    const auto older = Payload(160, 10), old = Payload(160, 20), primary = Payload(160, 30);
    // For a redundant block the builder takes nTimestamp as a distance back from the primary, here
    // 320 and 160, while the primary carries the real timestamp. Redundant blocks come first,
    // oldest first.
    const RTPBlock blocks[3] = {{kCodecKindMuLaw, 0, older.data(), 160, 320},
                                {kCodecKindMuLaw, 0, old.data(), 160, 160},
                                {kCodecKindMuLaw, 1, primary.data(), 160, 9600}};
    std::vector<uint8_t> packet(1500);
    packet.resize(BuildRTPPacket(packet.data(), packet.size(), 7, 9, false, blocks, 3));
    // Each redundant block costs a 4-byte header and its data, the primary a 1-byte header and its
    // data: 12 + 328 + 161 = 501.
    ASSERT_EQ(packet.size(), 12u + 2 * (4 + 160) + 1 + 160);
    EXPECT_EQ(packet[1], kRtpPayloadRedundant);

    const Parsed p = Parse(packet);
    ASSERT_EQ(p.accepted, 1);
    ASSERT_EQ(p.count, 3u);
    // The parser turns the distances back into absolute timestamps: 9280, 9440 and 9600.
    const uint32_t timestamps[3] = {9600 - 320, 9600 - 160, 9600};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.blocks[i].nCodecKind, kCodecKindMuLaw);
        EXPECT_EQ(p.blocks[i].bPrimary, i == 2 ? 1u : 0u);
        EXPECT_EQ(p.blocks[i].nTimestamp, timestamps[i]);
        ASSERT_EQ(p.blocks[i].nLength, 160u);
        // The payloads start at 10, 20 and 30, so this check also proves the order of the blocks.
        EXPECT_EQ(p.blocks[i].pData[0], 10 * (i + 1));
    }

    // With room for two blocks only, the primary still arrives.
    const Parsed small = Parse(packet, 2);
    // The last slot is kept for the primary, so a short array loses redundancy and not the current
    // audio.
    ASSERT_EQ(small.count, 2u);
    EXPECT_EQ(small.blocks[1].bPrimary, 1u);
    EXPECT_EQ(small.blocks[1].pData[0], 30);
    // Nothing is written after the primary block.
    const RTPBlock primaryFirst[2] = {blocks[2], blocks[0]};
    // 400 bytes would hold both blocks, which need 12 + 164 + 161 = 337. The second is therefore
    // left out for its place after the primary, not for lack of room.
    uint8_t buffer[400];
    EXPECT_EQ(BuildRTPPacket(buffer, sizeof buffer, 7, 9, false, primaryFirst, 2), 12u + 1 + 160);

    const Parsed single = Parse(packet, 1);
    ASSERT_EQ(single.count, 1u);
    EXPECT_EQ(single.blocks[0].bPrimary, 1u);
    EXPECT_EQ(single.blocks[0].nTimestamp, 9600u);
}

TEST(RtpPacket, ParsesReceivedLayouts) {
    // One redundant block (offset 160, length 160) and a primary part of 161.
    std::vector<uint8_t> redundant = {0x80 | 8, 160 >> 4, (160 & 0xF) << 4 | 0, 160};
    // In the 4-byte header above, the three bytes after the type hold the offset in the upper 12
    // bits and the length in the lower 12. The bytes 10, 0, 160 are 0x0A00A0, which gives 0x0A0 =
    // 160 for both.
    const auto data = Payload(160, 0);
    redundant.insert(redundant.end(), data.begin(), data.end());
    redundant.push_back(8);
    redundant.insert(redundant.end(), data.begin(), data.end());
    // The packet is a temporary that is gone after this statement. The checks below may read
    // lengths, kinds and timestamps, but must not follow pData.
    Parsed p = Parse(RawPacket(0x80, 121, redundant, 1000));
    ASSERT_EQ(p.count, 2u);
    EXPECT_EQ(p.blocks[0].nTimestamp, 1000u - 160);
    EXPECT_EQ(p.blocks[0].bPrimary, 0u);
    EXPECT_EQ(p.blocks[0].nCodecKind, kCodecKindALaw);
    EXPECT_EQ(p.blocks[1].nLength, 160u);
    EXPECT_EQ(p.blocks[1].nTimestamp, 1000u);
    EXPECT_EQ(p.blocks[1].bPrimary, 1u);

    // CC = 2 and an extension of one word: the payload starts at 28.
    std::vector<uint8_t> rest(8 + 4 + 4 + 3, 0);
    // `rest` holds 8 bytes of CSRC list, a 4-byte extension header, 4 bytes of extension data and
    // 3 of payload. This sets the low byte of the extension's length field to one word.
    rest[8 + 3] = 1;
    // Index 16 of `rest` is byte 28 of the packet, the first byte of payload.
    rest[16] = 0x55;
    // 0x92 is version 2 with the extension bit and a CSRC count of 2.
    const auto withCsrcAndExtension = RawPacket(0x92, 18, rest);  // blocks point into it
    p = Parse(withCsrcAndExtension);
    ASSERT_EQ(p.accepted, 1);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.blocks[0].nLength, 3u);
    EXPECT_EQ(p.blocks[0].pData[0], 0x55);
    EXPECT_EQ(p.blocks[0].nCodecKind, kCodecKindG729);
    EXPECT_EQ(p.extensionLength, 4u);

    // A bare 12-byte header is accepted without blocks.
    p = Parse(RawPacket(0x80, 0, {}));
    EXPECT_EQ(p.accepted, 1);
    EXPECT_EQ(p.count, 0u);

    // Padding is not payload; an unknown payload type gives kind 0.
    p = Parse(RawPacket(0xA0, 99, {1, 2, 3, 0, 0, 3}));
    // 0xA0 sets the padding bit, and the last byte, 3, counts the padding including itself. Of the
    // six bytes after the header, 1, 2, 3 remain as payload.
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.blocks[0].nLength, 3u);
    EXPECT_EQ(p.blocks[0].nCodecKind, 0);
}

TEST(RtpPacket, RefusesMalformedDatagrams) {
    // Each packet breaks one length rule. A CSRC count of 3 needs 12 bytes where 11 follow, and an
    // extension of 2 words needs 8 where 4 follow. In the last case the only 4 bytes after the
    // header are the CSRC entry, so a padding count of 5 would reach back into it.
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
    } cases[] = {
        {"short", std::vector<uint8_t>(11, 0x80)},
        {"version 1", RawPacket(0x40, 0, {1, 2})},
        {"CSRC list past the end", RawPacket(0x83, 0, std::vector<uint8_t>(11, 0))},
        {"extension header past the end", RawPacket(0x90, 0, {0, 0, 0})},
        {"extension data past the end", RawPacket(0x90, 0, {0, 0, 0, 2, 1, 2, 3, 4})},
        {"padding past the end", RawPacket(0xA0, 0, {1, 2, 9})},
        {"padding into the CSRC list", RawPacket(0xA1, 0, {0, 0, 0, 5})},
    };
    for (const auto& c : cases) {
        size_t count = 99;
        RTPBlock blocks[2];
        // The extension and header outputs are null here, as callers may leave out what they do
        // not need.
        EXPECT_EQ(ParseRTPPacket(c.packet.data(), c.packet.size(), blocks, 2, &count, nullptr,
                                 nullptr, nullptr),
                  0)
            << c.what;
    }
    // A null packet is refused even with a length of 20 and no place for any output.
    EXPECT_EQ(ParseRTPPacket(nullptr, 20, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(RtpPacket, RedundantBlockPastThePayloadEndsTheWalk) {
    // A complete redundant block of 2 bytes, then one that claims 300.
    const std::vector<uint8_t> payload = {0x80, 0, 0x50, 2, 7, 7, 0x80, 0, 0x51, 0x2C, 1, 2};
    // The second header holds 0x12C = 300 in its length bits, but only 2 bytes follow. The packet
    // stays accepted with the block found before that point and has no primary, so a caller cannot
    // assume the last block is one.
    const Parsed p = Parse(RawPacket(0x80, 121, payload));
    EXPECT_EQ(p.accepted, 1);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.blocks[0].nLength, 2u);
    EXPECT_EQ(p.blocks[0].nTimestamp, 8000u - 5);
    // A redundant header cut short.
    const Parsed cut = Parse(RawPacket(0x80, 121, {0x80, 0}));
    // Only 2 of the 4 header bytes are there, so not even the first block can be read.
    EXPECT_EQ(cut.count, 0u);
}

// GStreamer's mu-law payloader is an independent sender: its packets parse,
// with one SSRC, consecutive sequence numbers and timestamps that advance by
// the samples of the previous packet.
TEST(RtpPacket, ParsesGStreamerPcmuPackets) {
    using namespace zarn::testaudio;
    if (!HaveTool(kGstLaunch)) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports. Binding before
    // the sender starts means its first packets wait in the socket's queue.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    zarn::platform::Process gst;
    ASSERT_TRUE(gst.Start({kGstLaunch, "-q", "audiotestsrc", "num-buffers=5", "!",
                           "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay",
                           "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(port)}));
    std::vector<std::vector<uint8_t>> packets;
    bool exited = false;
    // `idle` counts quiet polls of 100 ms in a row and each datagram resets it. The loop ends
    // after 50 of them, about 5 seconds, or after at least 3 once the sender has exited, which
    // leaves time for packets still queued.
    for (int idle = 0; idle < 50 && !(exited && idle > 2);) {
        pollfd pfd = {sock, POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0) {
            std::vector<uint8_t> datagram(2048);
            const ssize_t n = recv(sock, datagram.data(), datagram.size(), 0);
            if (n > 0) {
                datagram.resize(size_t(n));
                packets.push_back(std::move(datagram));
            }
            idle = 0;
            continue;
        }
        ++idle;
        if (!exited) exited = gst.Wait(0).has_value();
    }
    close(sock);
    // Two packets are the least that lets the loop below compare one with its predecessor.
    ASSERT_GE(packets.size(), 2u) << "no packets from gst-launch-1.0";

    uint32_t ssrc = 0, nextTimestamp = 0;
    uint16_t nextSequence = 0;
    size_t samples = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Parsed p = Parse(packets[i]);
        ASSERT_EQ(p.accepted, 1) << "packet " << i;
        EXPECT_EQ(p.header.nPayloadType, 0);
        ASSERT_EQ(p.count, 1u);
        EXPECT_EQ(p.blocks[0].nCodecKind, kCodecKindMuLaw);
        if (i > 0) {
            EXPECT_EQ(p.header.nSsrc, ssrc);
            EXPECT_EQ(p.header.nSequence, nextSequence);
            EXPECT_EQ(p.header.nTimestamp, nextTimestamp);
        }
        ssrc = p.header.nSsrc;
        // The cast makes the expected number wrap from 65535 to 0, as RTP sequence numbers do. The
        // sender may start anywhere, so a wrap can come within a few packets.
        nextSequence = uint16_t(p.header.nSequence + 1);
        nextTimestamp = p.header.nTimestamp + p.blocks[0].nLength;  // one byte per sample
        samples += p.blocks[0].nLength;
    }
    EXPECT_EQ(samples, 5u * 1024);  // audiotestsrc's default buffer of 1024 samples
}

// Random datagrams and mutations of good ones: every block the parser gives
// lies inside the datagram.
TEST(RtpPacket, RandomAndMutatedDatagramsStayInside) {
    // The fixed seed repeats the same run with the same standard library, so the index printed by
    // a failed check leads back to its datagram.
    std::mt19937 random(2224);
    // Gives a number from 0 to n - 1. `n` must not be 0, since n - 1 would wrap and allow the
    // whole 32-bit range.
    auto below = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    std::vector<uint8_t> good = {0x80, 0x00, 0x00, 0x01, 0, 0, 0, 160, 0xDE, 0xAD, 0xBE, 0xEF};
    good.resize(12 + 160, 0x55);
    // One redundant block with offset 160 and length 4, then a primary of type 0 with two bytes.
    std::vector<uint8_t> red = {0x80,     0x79, 0,    2, 0, 0, 1, 64, 1, 2, 3, 4,
                                0x80 | 0, 0x0A, 0x00, 4, 1, 2, 3, 4,  0, 9, 9};
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> packet;
        if (i % 3 == 0) {
            packet.resize(below(80));
            for (auto& b : packet) b = static_cast<uint8_t>(below(256));
            // Sets version 2 and keeps the random padding, extension and CSRC bits, so the
            // datagram gets past the version check to the length handling.
            if (!packet.empty()) packet[0] = static_cast<uint8_t>(0x80 | (packet[0] & 0x3F));
        } else {
            packet = i % 3 == 1 ? good : red;
            // One to four changes, each a cut in one case of four and otherwise a new byte value.
            // A cut at 0 empties the packet, and the loop must then stop because below(0) is not
            // allowed.
            for (uint32_t n = 1 + below(4); n > 0; --n) {
                size_t at = below(static_cast<uint32_t>(packet.size()));
                if (below(4) == 0)
                    packet.resize(at);
                else
                    packet[at] = static_cast<uint8_t>(below(256));
                if (packet.empty()) break;
            }
        }
        RTPBlock blocks[4];
        size_t count = 0;
        const uint8_t* extension = nullptr;
        size_t extensionLength = 0;
        RTPHeader header{};
        if (!ParseRTPPacket(packet.data(), packet.size(), blocks, std::size(blocks), &count,
                            &extension, &extensionLength, &header))
            continue;
        const uint8_t* begin = packet.data();
        const uint8_t* end = begin + packet.size();
        ASSERT_LE(count, std::size(blocks)) << i;
        // Only the first `count` entries are read; `blocks` starts uninitialised and the rest may
        // hold anything.
        for (size_t b = 0; b < count; ++b) {
            ASSERT_GE(blocks[b].pData, begin) << i;
            ASSERT_LE(blocks[b].pData + blocks[b].nLength, end) << i;
        }
        if (extension) {
            ASSERT_LE(extension + extensionLength, end) << i;
        }
    }
}
