// nl80211 answers built with libnl's own nla_put, parsed as the adapter
// manager parses them: SSID lengths, BSSIDs with and without association,
// both kinds of signal, truncated and repeated attributes.
#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Nl80211.h"

using radiolink::WifiBss;

namespace {

// Builds netlink messages in memory, without a socket, and checks what the radiolink parse
// functions make of them. Build writes the headers and an interface index, then a callback adds
// the attributes of the case; PutBss and withInfo wrap such callbacks in a nested attribute. Each
// test hands the message header to a parser and compares the return value and the outputs. Outputs
// are often filled with junk beforehand, so that a parser that leaves old values behind is caught.
const uint8_t kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

using Msg = std::unique_ptr<nl_msg, void (*)(nl_msg*)>;

Msg Build(uint8_t command, const std::function<void(nl_msg*)>& fill) {
    Msg msg(nlmsg_alloc(), nlmsg_free);
    // The family id is a fixed number because no kernel is asked for one. The user header length
    // is 0, so the attributes start right after the generic netlink header.
    genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, 0x1c, 0, 0, command, 0);
    nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, 3);
    fill(msg.get());
    return msg;
}

// The values repeat after 26, so Bytes(33) is a to z followed by a to g. A shorter result is a
// prefix of a longer one with the same first value, which lets Bytes(32) serve as the clamped form
// of Bytes(33).
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 'a') {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i % 26);
    return v;
}

// 802.11 information elements: a rates element, then the SSID element.
std::vector<uint8_t> Ies(const std::vector<uint8_t>& ssid) {
    // Each element is an id, a length and that many bytes. For the SSID "hijk" this gives 1, 2,
    // 0x82, 0x84, 0, 4, h, i, j, k, so a parser must step over the first element to find id 0. The
    // length is one byte, so the SSID can have at most 255.
    std::vector<uint8_t> ies{1, 2, 0x82, 0x84, 0, static_cast<uint8_t>(ssid.size())};
    for (uint8_t b : ssid) ies.push_back(b);
    return ies;
}

// The nest's length is only filled in by nla_nest_end, so everything that belongs to the BSS has
// to be added by fill, between the two calls.
void PutBss(nl_msg* m, const std::function<void(nl_msg*)>& fill) {
    nlattr* nest = nla_nest_start(m, NL80211_ATTR_BSS);
    fill(m);
    nla_nest_end(m, nest);
}

}  // namespace

TEST(Nl80211Parse, InterfaceSsidIsClampedTo32Bytes) {
    struct Case {
        size_t length;
        size_t expected;
    };
    // The lengths sit on both sides of the limit: 32 is kept whole, 33 loses one byte. Length 0
    // sends an attribute without payload, which is not the same as sending none.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{32, 32}, Case{33, 32}, Case{200, 32}}) {
        SCOPED_TRACE(c.length);
        const std::vector<uint8_t> ssid = Bytes(c.length);
        Msg msg = Build(NL80211_CMD_NEW_INTERFACE, [&](nl_msg* m) {
            nla_put(m, NL80211_ATTR_SSID, static_cast<int>(ssid.size()), ssid.data());
        });
        // Old content that the parser must replace, not append to.
        std::vector<uint8_t> out{9, 9, 9};
        ASSERT_TRUE(radiolink::ParseInterfaceMessage(nlmsg_hdr(msg.get()), out));
        EXPECT_EQ(out, std::vector<uint8_t>(ssid.begin(), ssid.begin() + c.expected));
    }
    // No SSID attribute: not associated, nothing left from before.
    Msg none = Build(NL80211_CMD_NEW_INTERFACE, [](nl_msg*) {});
    std::vector<uint8_t> out{9};
    ASSERT_TRUE(radiolink::ParseInterfaceMessage(nlmsg_hdr(none.get()), out));
    EXPECT_TRUE(out.empty());
}

TEST(Nl80211Parse, ScanEntries) {
    const std::vector<uint8_t> home = Bytes(4, 'h');
    struct Case {
        const char* what;
        std::function<void(nl_msg*)> fill;
        // The expected return value; where it is false, the fields after it are not compared.
        bool parsed;
        std::vector<uint8_t> ssid;
        int32_t signal;
        bool associated;
    };
    const Case cases[] = {
        {"associated, signal in mBm",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 const auto ies = Ies(home);
                 nla_put(m, NL80211_BSS_INFORMATION_ELEMENTS, static_cast<int>(ies.size()),
                         ies.data());
                 // The attribute is in hundredths of a dBm and travels as unsigned 32 bits, so the
                 // parser must take it as signed: -6700 becomes -67.
                 nla_put_u32(m, NL80211_BSS_SIGNAL_MBM, static_cast<uint32_t>(-6700));
                 nla_put_u32(m, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
             });
         },
         true, home, -67, true},
        {"seen but not associated",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 // Pins the rounding: -8150 / 100 gives -81, cut towards zero, where rounding down
                 // would give -82.
                 nla_put_u32(m, NL80211_BSS_SIGNAL_MBM, static_cast<uint32_t>(-8150));
             });
         },
         true,
         {},
         -81,
         false},
        {"authenticated only is not associated",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 nla_put_u32(m, NL80211_BSS_STATUS, NL80211_BSS_STATUS_AUTHENTICATED);
             });
         },
         true,
         {},
         0,
         false},
        {"33-byte SSID element is clamped",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 const auto ies = Ies(Bytes(33));
                 // Here the elements come in the beacon attribute alone, so the case also shows
                 // that the SSID is found there.
                 nla_put(m, NL80211_BSS_BEACON_IES, static_cast<int>(ies.size()), ies.data());
             });
         },
         true, Bytes(32), 0, false},
        {"SSID element longer than the elements",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 // The element claims 30 bytes but only 2 follow. The SSID must stay empty, not
                 // become "ab" or run past the end, while the entry itself still counts.
                 const uint8_t ies[] = {0, 30, 'a', 'b'};
                 nla_put(m, NL80211_BSS_INFORMATION_ELEMENTS, sizeof ies, ies);
             });
         },
         true,
         {},
         0,
         false},
        {"short BSSID",
         [&](nl_msg* m) { PutBss(m, [&](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 4, kAp); }); },
         false,
         {},
         0,
         false},
        {"short signal and status are ignored",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 // Two bytes where four are expected. Read as a signed 16-bit number this would be
                 // -6744, or -67 dBm, so the expected 0 shows that the short attribute was not
                 // used.
                 nla_put_u16(m, NL80211_BSS_SIGNAL_MBM, 0xE5A8);
                 nla_put_u8(m, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
             });
         },
         true,
         {},
         0,
         false},
        {"repeated attributes: the last counts",
         [&](nl_msg* m) {
             PutBss(m, [&](nl_msg* m) {
                 nla_put(m, NL80211_BSS_BSSID, 6, kAp);
                 const auto first = Ies(Bytes(3, 'x'));
                 // Longer than 32 bytes, so the case covers both the choice of the last attribute
                 // and the clamp.
                 const auto second = Ies(Bytes(40, 'k'));
                 nla_put(m, NL80211_BSS_INFORMATION_ELEMENTS, static_cast<int>(first.size()),
                         first.data());
                 nla_put(m, NL80211_BSS_INFORMATION_ELEMENTS, static_cast<int>(second.size()),
                         second.data());
                 nla_put_u32(m, NL80211_BSS_SIGNAL_MBM, static_cast<uint32_t>(-5000));
                 nla_put_u32(m, NL80211_BSS_SIGNAL_MBM, static_cast<uint32_t>(-7000));
             });
         },
         true, Bytes(32, 'k'), -70, false},
        {"no BSS at all", [](nl_msg*) {}, false, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg msg = Build(NL80211_CMD_NEW_SCAN_RESULTS, c.fill);
        WifiBss bss;
        // A wrong return value ends the whole test here, since the fields below would mean
        // nothing.
        ASSERT_EQ(radiolink::ParseBssMessage(nlmsg_hdr(msg.get()), bss), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(std::memcmp(bss.bssid, kAp, 6), 0);
        EXPECT_EQ(bss.ssid, c.ssid);
        EXPECT_EQ(bss.signalDbm, c.signal);
        EXPECT_EQ(bss.associated, c.associated);
    }
}

TEST(Nl80211Parse, TruncatedMessageDropsTheCutAttribute) {
    Msg msg = Build(NL80211_CMD_NEW_SCAN_RESULTS, [](nl_msg* m) {
        PutBss(m, [](nl_msg* m) {
            nla_put(m, NL80211_BSS_BSSID, 6, kAp);
            nla_put_u32(m, NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
        });
    });
    // The message now ends inside the BSS: its nest claims more than is there.
    nlmsghdr* h = nlmsg_hdr(msg.get());
    // Only the length in the header shrinks; the bytes stay in the buffer. The nest takes 24
    // bytes: 4 of header, 12 for the padded BSSID and 8 for the status. With 18 left it no longer
    // fits, so the whole BSS is dropped, even though its BSSID lies before the cut.
    h->nlmsg_len -= 6;
    WifiBss bss;
    EXPECT_FALSE(radiolink::ParseBssMessage(h, bss));

    Msg iface = Build(NL80211_CMD_NEW_INTERFACE, [](nl_msg* m) {
        const auto ssid = Bytes(10);
        nla_put(m, NL80211_ATTR_SSID, 10, ssid.data());
    });
    nlmsghdr* hi = nlmsg_hdr(iface.get());
    // The SSID attribute takes 16 bytes, 4 of header, 10 of payload and 2 of padding. Cutting 8
    // reaches into the payload; cutting 2 would remove padding only.
    hi->nlmsg_len -= 8;
    std::vector<uint8_t> ssid{1};
    // Unlike a scan entry without its BSS, an interface message without its SSID still parses, and
    // the old SSID is cleared.
    ASSERT_TRUE(radiolink::ParseInterfaceMessage(hi, ssid));
    EXPECT_TRUE(ssid.empty());
}

TEST(Nl80211Parse, StationSignal) {
    struct Case {
        const char* what;
        std::function<void(nl_msg*)> fill;
        bool parsed;
        std::optional<int32_t> signal;
    };
    auto withInfo = [](std::function<void(nl_msg*)> info) {
        // Captures info by value, because the returned function runs after withInfo's parameter is
        // gone.
        return [info](nl_msg* m) {
            nla_put(m, NL80211_ATTR_MAC, 6, kAp);
            nlattr* nest = nla_nest_start(m, NL80211_ATTR_STA_INFO);
            info(m);
            nla_nest_end(m, nest);
        };
    };
    const Case cases[] = {
        {"signal -58 dBm", withInfo([](nl_msg* m) {
             // The signal is a single byte holding a signed number: -58 is sent as 198 and must
             // not come back as that.
             nla_put_u8(m, NL80211_STA_INFO_SIGNAL, static_cast<uint8_t>(-58));
         }),
         true, -58},
        {"no signal",
         withInfo([](nl_msg* m) { nla_put_u32(m, NL80211_STA_INFO_INACTIVE_TIME, 10); }), true,
         std::nullopt},
        {"repeated signal: the last counts", withInfo([](nl_msg* m) {
             nla_put_u8(m, NL80211_STA_INFO_SIGNAL, static_cast<uint8_t>(-40));
             nla_put_u8(m, NL80211_STA_INFO_SIGNAL, static_cast<uint8_t>(-91));
         }),
         true, -91},
        {"no station info", [](nl_msg* m) { nla_put(m, NL80211_ATTR_MAC, 6, kAp); }, true,
         std::nullopt},
        {"short MAC", [](nl_msg* m) { nla_put(m, NL80211_ATTR_MAC, 5, kAp); }, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg msg = Build(NL80211_CMD_NEW_STATION, c.fill);
        uint8_t mac[6] = {};
        // Starts with a value, so the cases without a signal show that the parser resets it to
        // nullopt.
        std::optional<int32_t> signal = 7;
        ASSERT_EQ(radiolink::ParseStationMessage(nlmsg_hdr(msg.get()), mac, signal), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(std::memcmp(mac, kAp, 6), 0);
        EXPECT_EQ(signal, c.signal);
    }
}
