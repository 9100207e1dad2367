// Two stations registered with one scripted CallManager hold a call: each
// captures a WAV file, sends RTP to the other and plays what it receives
// into a WAV file. What each heard must be what the other said; the one-way
// delay is measured and recorded, never asserted.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>

#include "AudioBackend.h"
#include "MediaChannel.h"
#include "MediaMessages.h"
#include "RtpTestPeer.h"
#include "StationFakes.h"
#include "WavFile.h"

using namespace zarn::testsupport;
using Steady = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRate = 8000;       // [samples/s]
constexpr double kCallSeconds = 2.0;   // [s] of audio each way
constexpr size_t kWindow = kRate / 5;  // 200-ms windows for the matching [samples]

// The audio a device took or gave, with the time each buffer began.
class AudioTrack {
public:
    void Reset() {
        std::lock_guard lock(m_lock);
        m_samples.clear();
        m_marks.clear();
    }
    void Add(const uint8_t* data, size_t bytes, Steady::time_point start) {
        std::lock_guard lock(m_lock);
        m_marks.push_back({m_samples.size(), start});
        const auto* s = reinterpret_cast<const int16_t*>(data);
        m_samples.insert(m_samples.end(), s, s + bytes / 2);
    }
    std::vector<int16_t> Samples() {
        std::lock_guard lock(m_lock);
        return m_samples;
    }
    // When sample `index` was taken or given.
    std::optional<Steady::time_point> TimeOf(size_t index) {
        std::lock_guard lock(m_lock);
        std::optional<Steady::time_point> at;
        for (const auto& [first, start] : m_marks)
            if (first <= index)
                at = start + std::chrono::microseconds(1000000ll * long(index - first) / kRate);
        return at;
    }

private:
    std::mutex m_lock;
    std::vector<int16_t> m_samples;
    std::vector<std::pair<size_t, Steady::time_point>> m_marks;  // first sample, its time
};

// A backend that notes what its streams capture and play and when. A paced
// capture returns once its buffer has been spoken; a paced playback takes a
// buffer once the one before has played.
class TimedBackend final : public zarn::media::IAudioBackend {
public:
    explicit TimedBackend(std::shared_ptr<zarn::media::IAudioBackend> inner)
        : m_inner(std::move(inner)) {}
    AudioTrack captured, played;

    const char* Name() const override { return "timed"; }
    std::unique_ptr<zarn::media::IPcmOutput> OpenOutput(const zarn::media::PcmFormat& format,
                                                        int& error) override {
        auto inner = m_inner->OpenOutput(format, error);
        played.Reset();
        return inner ? std::make_unique<Output>(std::move(inner), played) : nullptr;
    }
    std::unique_ptr<zarn::media::IPcmInput> OpenInput(const zarn::media::PcmFormat& format,
                                                      int& error) override {
        auto inner = m_inner->OpenInput(format, error);
        captured.Reset();  // a new stream reads its file from the start
        return inner ? std::make_unique<Input>(std::move(inner), captured) : nullptr;
    }
    bool GetVolume(uint32_t& volume) override { return m_inner->GetVolume(volume); }
    bool SetVolume(uint32_t volume) override { return m_inner->SetVolume(volume); }
    const zarn::platform::IClock& Clock() const override { return m_inner->Clock(); }

private:
    struct Output final : zarn::media::IPcmOutput {
        Output(std::unique_ptr<zarn::media::IPcmOutput> o, AudioTrack& t)
            : out(std::move(o)), track(t) {}
        bool Write(const uint8_t* data, size_t bytes) override {
            track.Add(data, bytes, Steady::now());
            return out->Write(data, bytes);
        }
        void Abort() override { out->Abort(); }
        void Resume() override { out->Resume(); }
        std::unique_ptr<zarn::media::IPcmOutput> out;
        AudioTrack& track;
    };
    struct Input final : zarn::media::IPcmInput {
        Input(std::unique_ptr<zarn::media::IPcmInput> i, AudioTrack& t)
            : in(std::move(i)), track(t) {}
        size_t Read(uint8_t* data, size_t bytes) override {
            const size_t got = in->Read(data, bytes);
            const auto duration = std::chrono::microseconds(1000000ll * long(got / 2) / kRate);
            track.Add(data, got, Steady::now() - duration);
            return got;
        }
        void Abort() override { in->Abort(); }
        void Resume() override { in->Resume(); }
        std::unique_ptr<zarn::media::IPcmInput> in;
        AudioTrack& track;
    };
    std::shared_ptr<zarn::media::IAudioBackend> m_inner;
};

// Noise under a slow envelope: nothing like the gliding tone, so that each
// voice is the other's chance level [samples].
std::vector<int16_t> Noise(size_t samples) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-6000, 6000);
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i)
        out[i] = int16_t(value(random) * (0.55 + 0.45 * std::sin(double(i) / 700.0)));
    return out;
}

struct Phone {
    std::string name;
    std::string mac;
    std::string captureFile, playbackFile;
    std::vector<int16_t> voice;  // what it says
    zarn::platform::QueueWindow view;
    FakeStationHost host;
    RecordingEvents events;
    RecordingSounds sounds;
    std::shared_ptr<TimedBackend> audio;
    std::unique_ptr<CSkinny> station;
    int connection = 0;  // at the CallManager
    uint32_t rtpPort = 0;
};

}  // namespace

class TwoStationCall : public ::testing::Test {
protected:
    void SetUp() override {
        cm.AcceptSeveral(true);
        // The CallManager's side of registration, for either station.
        cm_msg::AnswerRegistration(cm);
    }

    // Makes a phone's station. A station ends the connection of the one made
    // before it (a program has one), so both are made before either registers.
    void Make(Phone& phone, const char* name, const char* mac, std::vector<int16_t> voice) {
        phone.name = name;
        phone.mac = mac;
        phone.captureFile = home.File(phone.name + "-mouth.wav");
        phone.playbackFile = home.File(phone.name + "-ear.wav");
        phone.voice = std::move(voice);
        ASSERT_TRUE(zarn::media::WriteWavFile(phone.captureFile, phone.voice));
        phone.audio = std::make_shared<TimedBackend>(
            zarn::rtptest::WavBackend(phone.captureFile, phone.playbackFile, 1.0));
        phone.host.frame.m_szMac = mac;
        CSkinnySettings settings;
        settings.sLocalIpAddress = "127.0.0.1";
        phone.station = std::make_unique<CSkinny>(phone.view.Handle(), 0, cm.Port(), cm.Address(),
                                                  mac, 7, settings);
        CSkinny& s = *phone.station;
        s.SetHost(&phone.host);
        s.SetEvents(&phone.events);
        s.SetSounds(&phone.sounds);
        s.SetAudioBackend(phone.audio);
    }

    void Register(Phone& phone, int connection) {
        CSkinny& s = *phone.station;
        ASSERT_TRUE(s.Register());
        ASSERT_TRUE(phone.view.WaitFor(WM_SKINNY_REGISTERED, 10000));
        ASSERT_TRUE(s.IsRegistered());
        phone.connection = cm.Received().back().connection;
        EXPECT_EQ(phone.connection, connection);
    }

    // Sends one message (id first) to a phone and waits until it is handled.
    void Send(Phone& phone, const Bytes& message) {
        ASSERT_TRUE(
            cm.SendFrameTo(phone.connection, ReadU32(message, 0), cm_msg::Payload(message)));
        ASSERT_TRUE(phone.station->WaitReceiveIdle(5000));
    }

    void OpenReceive(Phone& phone, uint32_t passThruPartyId) {
        Send(phone, media_msg::OpenReceiveChannel(passThruPartyId, media_msg::kMuLaw));
        auto ack = cm.WaitForMessageFrom(phone.connection, 0x22, 5000);
        ASSERT_TRUE(ack);
        phone.rtpPort = ReadU32(ack->message, 12);
        EXPECT_EQ(ack->message, sccp_expect::OpenReceiveChannelAck({127, 0, 0, 1}, phone.rtpPort,
                                                                   passThruPartyId));
    }

    static uint32_t BytesReceived(Phone& phone) {
        uint32_t bytes = 0;
        phone.station->GetBytesReceived(bytes);
        return bytes;
    }

    // How well what `listener` played matches what `speaker` said; `chance`:
    // how well it matches the listener's own voice. The one-way delay from
    // mouth to ear [ms] (nullopt when not measurable).
    static double Heard(Phone& speaker, Phone& listener, double& chance,
                        std::optional<double>& delayMs) {
        std::vector<int16_t> ear;
        EXPECT_TRUE(zarn::media::ReadWavFile(listener.playbackFile, ear));
        const double correlation = zarn::rtptest::MatchReceived(speaker.voice, ear, kWindow);
        chance = zarn::rtptest::MatchReceived(listener.voice, ear, kWindow);

        size_t saidAt = 0, heardAt = 0;
        zarn::rtptest::MatchReceived(speaker.audio->captured.Samples(),
                                     listener.audio->played.Samples(), kWindow, &saidAt, &heardAt);
        auto said = speaker.audio->captured.TimeOf(saidAt);
        auto heard = listener.audio->played.TimeOf(heardAt);
        if (said && heard)
            delayMs = std::chrono::duration<double, std::milli>(*heard - *said).count();
        return correlation;
    }

    TempHome home;
    ScriptedCallManager cm;
    Phone a, b;
};

TEST_F(TwoStationCall, EachHearsTheOther) {
    const size_t voiceSamples = size_t((kCallSeconds + 1.5) * kRate);
    Make(a, "a", "00AABBCC0001", zarn::rtptest::GlidingTone(voiceSamples, 1));
    Make(b, "b", "00AABBCC0002", Noise(voiceSamples));
    Register(a, 1);
    Register(b, 2);
    using cm_msg::CallState;
    constexpr uint32_t kCallRefA = 0x51, kCallRefB = 0x52;

    // a calls b; b answers.
    Send(a, CallState(CSkinny::TsOffHook, kCallRefA));
    Send(a, CallState(CSkinny::TsRingOut, kCallRefA));
    Send(b, CallState(CSkinny::TsRingIn, kCallRefB));
    Send(b, CallState(CSkinny::TsConnected, kCallRefB));
    Send(a, CallState(CSkinny::TsConnected, kCallRefA));
    EXPECT_TRUE(a.station->IsConnected());
    EXPECT_TRUE(b.station->IsConnected());

    // The media: each side's receive port, then each other's address.
    OpenReceive(a, 101);
    OpenReceive(b, 202);
    ASSERT_NE(a.rtpPort, 0u);
    ASSERT_NE(b.rtpPort, 0u);
    ASSERT_NE(a.rtpPort, b.rtpPort);
    Send(a,
         media_msg::StartMediaTransmission(101, {127, 0, 0, 1}, b.rtpPort, 20, media_msg::kMuLaw));
    Send(b,
         media_msg::StartMediaTransmission(202, {127, 0, 0, 1}, a.rtpPort, 20, media_msg::kMuLaw));

    // kCallSeconds of audio each way: 8000 bytes of mu-law and 12 of header per 20 ms.
    const uint32_t enough = uint32_t(kCallSeconds * (kRate + 50 * 12));
    EXPECT_TRUE(WaitUntil([&] { return BytesReceived(a) >= enough && BytesReceived(b) >= enough; },
                          int(kCallSeconds * 1000) + 8000));

    // Hang-up: the CallManager closes the media of both.
    for (Phone* phone : {&a, &b}) {
        Send(*phone, CallState(CSkinny::TsOnHook, phone == &a ? kCallRefA : kCallRefB));
        Send(*phone, media_msg::StopMediaTransmission());
        Send(*phone, media_msg::CloseReceiveChannel());
        EXPECT_EQ(phone->station->GetMediaChannel(), nullptr);
    }
    a.station.reset();  // closes the playback files
    b.station.reset();

    for (auto [speaker, listener] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        SCOPED_TRACE(speaker->name + " to " + listener->name);
        std::optional<double> delayMs;
        double chance = 0;
        const double correlation = Heard(*speaker, *listener, chance, delayMs);
        std::printf("%s -> %s: correlation %.3f (other voice %.3f), one-way delay %s ms\n",
                    speaker->name.c_str(), listener->name.c_str(), correlation, chance,
                    delayMs ? std::to_string(*delayMs).c_str() : "?");
        RecordProperty(speaker->name + "_to_" + listener->name + "_delay_ms",
                       delayMs ? std::to_string(*delayMs) : "?");
        EXPECT_GT(correlation, 0.8);
        EXPECT_GT(correlation, chance + 0.3);
    }
}
