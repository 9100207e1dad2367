// The DHCPINFORM request as built, and which answers are taken and indexed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "DhcpInformClient.h"

namespace {

const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0xAA, 0xBB};
// Four option codes as they go into the request: 150 and three zeros.
const uint8_t kList[4] = {150, 0, 0, 0};
// Its four bytes differ, so a wrong byte order shows: on the wire it reads 56 34 12 40.
constexpr uint32_t kXid = 0x40123456;

// A DHCPACK for our request; options follow the cookie.
std::vector<uint8_t> Ack(std::vector<uint8_t> options, bool typeFirst = true) {
    // Message type 5 is DHCPACK. With typeFirst false the caller controls the type option, or
    // leaves it out.
    if (typeFirst) options.insert(options.begin(), {53, 1, 5});
    // 236 bytes of fixed header and 4 of magic cookie come before the options, hence 240.
    std::vector<uint8_t> p(240 + options.size(), 0);
    std::copy(options.begin(), options.end(), p.begin() + 240);
    p[0] = 2;
    p[1] = 1;
    p[2] = 6;
    p[4] = 0x56, p[5] = 0x34, p[6] = 0x12, p[7] = 0x40;  // low byte first
    std::memcpy(&p[28], kMac, 6);
    p[236] = 99, p[237] = 130, p[238] = 83, p[239] = 99;
    return p;
}

// Puts the reply into the client's own packet buffer, as a receive would, and has it checked. The
// reply must fit that buffer. Clearing first lets one client serve several replies in turn.
bool Take(CDhcpInformClient& c, const std::vector<uint8_t>& reply) {
    c.Clear();
    std::memcpy(c.Packet(), reply.data(), reply.size());
    return c.AcceptReply(reply.size(), kXid, kMac);
}

// The marker is one byte long, so a missing option differs from an empty one (size 0) and from a
// four-byte address.
std::vector<uint8_t> Option(const CDhcpInformClient& c, uint8_t code) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!c.GetOption(code, &data, &length)) return {0xEE};  // marks "not found"
    return std::vector<uint8_t>(data, data + length);
}

}  // namespace

TEST(DhcpInformClient, BuildsTheInformDatagram) {
    CDhcpInformClient c;
    in_addr ciaddr{};
    inet_pton(AF_INET, "192.0.2.2", &ciaddr);
    // 251 is 240 for header and cookie, 3 for the message type, 6 for the request list and 2 for
    // the end option and a zero. Without a list the 6 bytes go: 245.
    ASSERT_EQ(c.BuildRequest(ciaddr, kMac, kXid, kList), 251u);
    const uint8_t* p = c.Packet();
    EXPECT_EQ(std::vector<uint8_t>(p, p + 8),
              (std::vector<uint8_t>{1, 1, 6, 0, 0x56, 0x34, 0x12, 0x40}));
    EXPECT_EQ(std::vector<uint8_t>(p + 12, p + 16), (std::vector<uint8_t>{192, 0, 2, 2}));
    EXPECT_EQ(std::memcmp(p + 28, kMac, 6), 0);
    EXPECT_EQ(std::vector<uint8_t>(p + 236, p + 251),
              (std::vector<uint8_t>{99, 130, 83, 99, 53, 1, 8, 55, 4, 150, 0, 0, 0, 255, 0}));
    EXPECT_EQ(c.BuildRequest(ciaddr, kMac, kXid, nullptr), 245u);
    // The low 24 bits stay and the top byte becomes 0x40.
    EXPECT_EQ(CDhcpInformClient::MakeTransactionId(0x12345678), 0x40345678u);
}

// Each refused case differs from the good answer in one respect, so a failure names the check that
// let it through.
TEST(DhcpInformClient, TakesOnlyOurAcknowledgement) {
    std::vector<uint8_t> good = Ack({150, 4, 10, 1, 1, 1, 255});
    auto foreignXid = good, foreignMac = good, noCookie = good, request = good;
    // Byte 4 is the low byte of the transaction number; byte 33 is the last of the hardware
    // address that starts at 28.
    foreignXid[4] ^= 1;
    foreignMac[33] ^= 1;
    noCookie[236] = 0;
    request[0] = 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool accepted;
    } cases[] = {
        {"our ACK", good, true},
        {"shorter than 240 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 239), false},
        {"a BOOTREQUEST", request, false},
        {"another transaction", foreignXid, false},
        {"another client", foreignMac, false},
        {"no magic cookie", noCookie, false},
        {"a NAK", Ack({53, 1, 6, 150, 4, 10, 1, 1, 1}, false), false},
        {"no message type", Ack({150, 4, 10, 1, 1, 1}, false), false},
    };
    for (auto& c : cases) {
        CDhcpInformClient client;
        EXPECT_EQ(Take(client, c.reply), c.accepted) << c.name;
        // Four bytes are the address of option 150; one byte is the "not found" marker. A refused
        // answer must not have its options indexed.
        EXPECT_EQ(Option(client, 150).size(), c.accepted ? 4u : 1u) << c.name;
    }
}

TEST(DhcpInformClient, IndexesOptionsTheWayTheyStand) {
    CDhcpInformClient c;
    // Pads between options, a repeated code, no end option.
    ASSERT_TRUE(
        Take(c, Ack({0, 0, 150, 8, 10, 0, 0, 1, 10, 0, 0, 2, 0, 150, 4, 9, 9, 9, 9, 3, 1, 7})));
    EXPECT_EQ(Option(c, 150), (std::vector<uint8_t>{10, 0, 0, 1, 10, 0, 0, 2}));
    EXPECT_EQ(Option(c, 3), std::vector<uint8_t>{7});
    // An option running past the end stops the walk; earlier ones stay.
    ASSERT_TRUE(Take(c, Ack({3, 1, 7, 150, 8, 10, 0})));
    EXPECT_EQ(Option(c, 3), std::vector<uint8_t>{7});
    // Option 150 announces 8 bytes but only 2 follow, so it is not indexed at all.
    EXPECT_EQ(Option(c, 150), std::vector<uint8_t>{0xEE});
    // Nothing after the end option counts.
    ASSERT_TRUE(Take(c, Ack({255, 150, 4, 1, 2, 3, 4})));
    EXPECT_EQ(Option(c, 150), std::vector<uint8_t>{0xEE});

    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // The answer holds option 150, so the two refusals below come from the null out pointers
    // alone.
    ASSERT_TRUE(Take(c, Ack({150, 4, 10, 1, 1, 1})));
    EXPECT_FALSE(c.GetOption(150, nullptr, &length));
    EXPECT_FALSE(c.GetOption(150, &data, nullptr));
    // The same client has just accepted an answer; this refusal must also drop what that one
    // indexed.
    EXPECT_FALSE(Take(c, Ack({150, 4, 10, 1, 1, 1}, false)));
    EXPECT_FALSE(c.GetOption(150, &data, &length)) << "a refused answer leaves the index empty";
}

// Random option areas in an answer that is ours: every option found lies
// inside the datagram.
TEST(DhcpInformClient, RandomOptionsStayInsideTheDatagram) {
    // The fixed seed repeats the same sequence, so the round number in a failure message leads
    // back to its input.
    std::mt19937 random(2224);
    auto below = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    CDhcpInformClient c;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> options(below(80));
        // A quarter of the bytes come from 0 to 7. Short lengths and pads let the walk get past
        // several options instead of running off the end at the first.
        for (auto& b : options) b = static_cast<uint8_t>(below(4) == 0 ? below(8) : below(256));
        // Half the answers start with the DHCPACK type; the others are accepted only if the random
        // bytes happen to supply it.
        std::vector<uint8_t> reply = Ack(options, below(2) == 0);
        if (!Take(c, reply)) continue;
        for (uint8_t code : {uint8_t{53}, uint8_t{150}, uint8_t{1}, uint8_t{3}}) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            if (!c.GetOption(code, &data, &length)) continue;
            ASSERT_GE(data, c.Packet() + 240) << i;
            // Equality is allowed: an option may end exactly where the datagram does.
            ASSERT_LE(data + length, c.Packet() + reply.size()) << i;
        }
    }
}
