// Random and mutated input for the station's parsers of outside bytes, a
// bounded number of cases each with a fixed seed. The assertions are few:
// these cases are for the sanitizers, which stop at the first overrun or
// undefined operation.
#include <random>
#include <string>
#include <vector>

#include "CallLog.h"
#include "SkinnyFrameReader.h"
#include "SkinnyLabels.h"
#include "SkinnyTftp.h"
#include "StationFakes.h"
#include "TempHome.h"

using zarn::testsupport::Bytes;

namespace {

// Bytes where numbers are often small (call states, slots, lengths that
// mean something) and texts often carry NULs and label marks.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_random(seed) {}
    // Gives 0 to n - 1. n must be at least 1: with 0 the subtraction wraps and the range becomes
    // all 32-bit values.
    uint32_t Below(uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random);
    }
    uint8_t Byte() {
        static const uint8_t kSpecial[] = {0, 0x80, 0xFF, ' ', '<', '>', ';', '/', '\n'};
        // One byte in four comes from the special list, the others from the whole range.
        return Below(4) == 0 ? kSpecial[Below(sizeof kSpecial)] : static_cast<uint8_t>(Below(256));
    }
    Bytes Message(uint32_t id, size_t length) {
        Bytes out(length);
        for (size_t at = 0; at < length; at += 4) {
            // Three equally likely kinds of word: a small one from 0 to 19, one of the three
            // highest values, which read as -1 to -3 when signed, or any value. The second test is
            // reached in two thirds of the cases and splits them in half.
            uint32_t word = Below(3) == 0   ? Below(20)
                            : Below(2) == 0 ? 0xFFFFFFFFu - Below(3)
                                            : Below(UINT32_MAX);
            // Writes the word low byte first and replaces each byte with noise one time in three,
            // so about a fifth of the words (16 of 81) stay whole. The second bound handles
            // lengths that are not a multiple of four.
            for (size_t i = 0; i < 4 && at + i < length; ++i)
                out[at + i] = Below(3) == 0 ? Byte() : static_cast<uint8_t>(word >> (8 * i));
        }
        // Written last so that the id overwrites the noise. A message shorter than four bytes
        // carries only part of it.
        for (size_t i = 0; i < 4 && i < length; ++i) out[i] = static_cast<uint8_t>(id >> (8 * i));
        return out;
    }
    std::string Mutate(std::string text) {
        // Makes one to four edits. The check for empty text matters because an erase can remove
        // everything, and Below must not be called with 0.
        for (uint32_t n = 1 + Below(4); n > 0 && !text.empty(); --n) {
            size_t at = Below(static_cast<uint32_t>(text.size()));
            switch (Below(3)) {
                case 0:
                    text[at] = static_cast<char>(Byte());
                    break;
                case 1:
                    // Asks for one to eight characters; erase stops at the end of the text by
                    // itself.
                    text.erase(at, 1 + Below(8));
                    break;
                default:
                    text.insert(at, 1, static_cast<char>(Byte()));
                    break;
            }
        }
        return text;
    }

private:
    std::mt19937 m_random;
};

// Every id the dispatcher handles, but the media messages: those open
// sockets and audio devices and have their own cases.
constexpr uint32_t kIds[] = {0x81,  0x82,  0x83,  0x85,  0x86,  0x88,  0x89,  0x8F,  0x90,  0x91,
                             0x92,  0x93,  0x94,  0x95,  0x96,  0x97,  0x98,  0x99,  0x9B,  0x9D,
                             0x9E,  0x9F,  0x100, 0x107, 0x108, 0x109, 0x110, 0x111, 0x112, 0x113,
                             0x114, 0x115, 0x116, 0x117, 0x118, 0x119, 0x11D, 0x120, 0x121, 0x7777};

}  // namespace

TEST_F(HostedStationTest, RandomMessagesLeaveTheStationConsistent) {
    CSkinny& s = MakeHosted();  // no connection: every answer fails quietly
    host.macs = {"00AABBCCDDEE", "001122334455"};
    Noise noise(22);
    for (int i = 0; i < 4000; ++i) {
        uint32_t id = kIds[noise.Below(std::size(kIds))];
        // One message in eight may be up to 1024 bytes long, the others stay below 220. Lengths
        // under four are included, so even the id can be cut short.
        size_t length = noise.Below(8) == 0 ? noise.Below(1025) : noise.Below(220);
        Bytes bytes = noise.Message(id, length);
        s.OnMessage(skinny::Message(bytes.data(), bytes.size()));
        // The same station takes all the messages, so each one meets the state left by those
        // before it. Checking after every message names the first one that breaks a bound.
        ASSERT_GE(s.GetnCalls(), 0) << i;
        ASSERT_LE(s.GetnCalls(), 2) << i;
        ASSERT_TRUE(s.GetCurrentSlot() == 0 || s.GetCurrentSlot() == 1) << i;
    }
}

TEST(StationInputFuzz, FrameReaderKeepsWithinItsBuffer) {
    Noise noise(24);
    for (int round = 0; round < 300; ++round) {
        Bytes stream;
        for (int frames = 1 + noise.Below(6); frames > 0; --frames) {
            // One frame in six announces an arbitrary length, while its body is capped at 1100
            // bytes below. The announced length is then usually far more than what follows.
            uint32_t length = noise.Below(6) == 0 ? noise.Below(UINT32_MAX) : noise.Below(1030);
            Bytes header(8);
            // The length fills the first four header bytes, low byte first; the other four stay
            // zero.
            for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(length >> (8 * i));
            stream.insert(stream.end(), header.begin(), header.end());
            Bytes body = noise.Message(noise.Below(0x200), std::min<uint32_t>(length, 1100));
            stream.insert(stream.end(), body.begin(), body.end());
        }
        size_t at = 0;
        skinny::FrameReader reader;
        // Acts as the socket: it hands out 1 to 300 bytes at a time, so headers and bodies get
        // split anywhere. When the stream is used up it returns 0 or -1 at random, to cover both a
        // close and an error.
        auto read = [&](uint8_t* buffer, size_t size) -> long {
            if (at >= stream.size()) return noise.Below(2) == 0 ? 0 : -1;
            size_t n = std::min<size_t>({size, stream.size() - at, 1 + noise.Below(300)});
            std::copy_n(stream.begin() + static_cast<long>(at), n, buffer);
            at += n;
            return static_cast<long>(n);
        };
        // A new reader starts each round, and any status but Drained ends it. The limit of 20
        // keeps a reader that always reports Drained from looping forever.
        for (int pumps = 0; pumps < 20; ++pumps) {
            auto status = reader.Pump(read, [](const skinny::Message& m) {
                // A failed ASSERT inside the lambda leaves only the lambda; the pumping goes on
                // and the test is still marked as failed.
                ASSERT_GE(m.Length(), 4u);
                ASSERT_LE(m.Length(), skinny::kMaxReceiveMessage);
                (void)m.Text(4, m.Length());
            });
            if (status != skinny::FrameReader::Status::Drained) break;
        }
    }
}

TEST(StationInputFuzz, LabelsCallLogLinesAndPhoneConfigurations) {
    Noise noise(2224);
    auto lookup = [](const std::string& key) {
        // An unknown key comes back as itself, which is also how the station's string table
        // answers.
        return key == "idSccpLabel18" ? std::string("Connected") : key;
    };
    const std::string line =
        "4711;5551234;Inbound;2026/12/17 11:00:00;2026/12/17 11:03:05;185;Answered";
    const std::string config =
        "<device><devicePool><callManagerGroup><members>"
        "<member priority=\"0\"><callManager><processNodeName>cm1.example</processNodeName>"
        "<ports><ethernetPhonePort>2000</ethernetPhonePort></ports></callManager></member>"
        "</members></callManagerGroup></devicePool><userLocale><name>English_United_States"
        "</name></userLocale></device>";
    zarn::testsupport::TempHome home;
    const std::string path = home.File("SEP001122334455.cnf.xml");
    for (int i = 0; i < 3000; ++i) {
        // Id 0 makes the first four bytes NUL. The string is built from iterators, so those and
        // later NULs are kept.
        Bytes text = noise.Message(0, noise.Below(64));
        std::string raw(text.begin(), text.end());
        std::string shown = skinny::ExpandLabels(raw, lookup);
        // Whatever the input, the 0x80 label mark must not reach the shown text, even where it is
        // cut off or its key is unknown.
        ASSERT_EQ(shown.find('\x80'), std::string::npos) << i;

        // A damaged line may be refused. If it is accepted, the number must not have swallowed a
        // field separator.
        if (auto record = CCallLog::ParseLine(noise.Mutate(line))) {
            ASSERT_EQ(record->number.find(';'), std::string::npos) << i;
        }

        if (i % 10 != 0) continue;  // a file each: fewer of them
        CSkinnyTftp tftp;
        ASSERT_TRUE(zarn::testsupport::WriteFile(path, noise.Mutate(config)));
        if (tftp.ParsePhoneConfig(path)) {
            for (int slot = 0; slot < CSkinnyTftp::kSlots; ++slot) {
                // A slot may stay empty, but damaged text must not get through as a host or port.
                ASSERT_TRUE(tftp.GetHost(slot).empty() ||
                            CSkinnyTftp::IsValidHost(tftp.GetHost(slot)));
                ASSERT_TRUE(tftp.GetPort(slot).empty() ||
                            CSkinnyTftp::IsValidPort(tftp.GetPort(slot)));
            }
        }
    }
}
