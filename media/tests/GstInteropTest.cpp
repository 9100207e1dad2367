// GStreamer as the real peer on loopback, in both directions: our session
// sends to a gst-launch-1.0 receiver that writes WAV, and a gst-launch-1.0
// sender feeds our session, which plays into a WAV file. The audio that
// arrives must match what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "RTPSession.h"
#include "RtpTestPeer.h"
#include "TempHome.h"
#include "TestAudio.h"
#include "WavFile.h"

using namespace zarn::rtptest;
using zarn::testaudio::kGstLaunch;

namespace {

constexpr const char* kGstInspect = "/usr/bin/gst-inspect-1.0";
constexpr int kGstRunMs = 20000;  // bound for one pipeline to finish
constexpr size_t kWindow = 2000;  // compared audio [samples], 0.25 s
constexpr size_t kSpeechSamples = 8000 * 6;
constexpr const char* kSentences =
    "The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs. "
    "How vexingly quick daft zebras jump.";

// Also false when gst-inspect-1.0 itself is absent, so the tests skip instead of failing on a
// machine without the tools.
bool HaveElement(const std::string& name) {
    return zarn::testaudio::HaveTool(kGstInspect) &&
           zarn::testaudio::RunTool({kGstInspect, "--exists", name}, 10000);
}

// One row of test parameters: how our session names the codec, how RTP announces it, and which
// GStreamer elements convert it in each direction.
struct Codec {
    const char* name;
    int32_t kind;
    int payloadType;
    const char* encodingName;
    const char* depay;
    const char* decoder;
    const char* encoder;  // null: no GStreamer encoder to send with
    const char* pay;
    // Lowest accepted correlation between the audio sent and the audio that arrives.
    double minCorrelation;
};

// G.711 keeps the waveform almost intact, hence 0.95. G.729 only approximates it and gets a lower
// limit, and having no encoder here it is tested in the receiving direction of GStreamer alone.
const Codec kCodecs[] = {
    {"PCMU", kCodecKindMuLaw, 0, "PCMU", "rtppcmudepay", "mulawdec", "mulawenc", "rtppcmupay",
     0.95},
    {"PCMA", kCodecKindALaw, 8, "PCMA", "rtppcmadepay", "alawdec", "alawenc", "rtppcmapay", 0.95},
    {"G729", kCodecKindG729, 18, "G729", "rtpg729depay", "avdec_g729", nullptr, nullptr, 0.7},
};

// Becomes the suffix of the test name, so each name must be unique and consist of letters, digits
// or underscores.
std::string CodecName(const testing::TestParamInfo<Codec>& info) { return info.param.name; }
// GoogleTest finds this overload by itself and prints the codec's name instead of the raw bytes of
// the struct.
void PrintTo(const Codec& c, std::ostream* os) { *os << c.name; }

// Starts gst-launch-1.0 with a pipeline whose words are separated by single
// blanks (each word one argument; no shell).
bool StartPipeline(zarn::platform::Process& gst, const std::string& pipeline) {
    std::vector<std::string> argv = {kGstLaunch, "-q"};
    size_t from = 0;
    // Every blank ends an argument, so no argument may contain one, file paths included, and a
    // double blank would pass an empty argument.
    for (size_t blank; (blank = pipeline.find(' ', from)) != std::string::npos; from = blank + 1)
        argv.push_back(pipeline.substr(from, blank - from));
    argv.push_back(pipeline.substr(from));
    return gst.Start(argv);
}

// Runs a pipeline to its end (bounded); kills it when it overruns.
void RunPipeline(zarn::platform::Process& gst) {
    const auto status = gst.Wait(kGstRunMs);
    // The kill has to come before the assertion, which returns from this function on failure. It
    // returns from this function only: the calling test carries on.
    if (!status) gst.Kill();
    ASSERT_TRUE(status) << "gst-launch-1.0 did not finish";
    EXPECT_EQ(*status, 0);
}

// A skip in SetUp keeps the test body from running. GoogleTest builds a new fixture for each test
// and codec, so their WAV files do not mix.
class GstInterop : public testing::TestWithParam<Codec> {
protected:
    void SetUp() override {
        if (!zarn::testaudio::HaveTool(kGstLaunch)) GTEST_SKIP() << "gst-launch-1.0 is missing";
    }
    zarn::testsupport::TempHome m_home;
};

}  // namespace

TEST_P(GstInterop, GStreamerReceivesWhatWeSend) {
    const Codec& c = GetParam();
    for (const char* element : {c.depay, c.decoder, "rtpjitterbuffer", "wavenc"})
        if (!HaveElement(element))
            GTEST_SKIP() << "GStreamer element " << element << " is missing; " << c.name
                         << " is not checked against GStreamer";
    // Speech, so that G.729 (a speech coder) carries it faithfully.
    std::vector<int16_t> sent = zarn::testaudio::SpeakSentences(m_home.Path(), kSentences);
    if (sent.size() < kSpeechSamples) GTEST_SKIP() << "espeak-ng or sox is missing";
    // Six seconds of speech, well above the two seconds that 100 packets of 20 ms carry, so the
    // sender does not run out while the receiver is still starting.
    sent.resize(kSpeechSamples);
    const std::string capture = m_home.File("sent.wav");
    const std::string received = m_home.File("gst.wav");
    ASSERT_TRUE(zarn::media::WriteWavFile(capture, sent));
    const uint16_t gstPort = FreeUdpPort();

    zarn::platform::Process gst;
    // RTP packets do not describe their format, so udpsrc has to be told the encoding and the
    // payload type number.
    const std::string caps = std::string("application/x-rtp,media=audio,clock-rate=8000,") +
                             "encoding-name=" + c.encodingName +
                             ",payload=" + std::to_string(c.payloadType);
    // The receiver starts before our session sends. num-buffers=100 ends the pipeline after 100
    // packets, which lets wavenc complete its file and the process exit by itself.
    ASSERT_TRUE(StartPipeline(gst, "udpsrc address=127.0.0.1 port=" + std::to_string(gstPort) +
                                       " num-buffers=100 caps=" + caps + " ! rtpjitterbuffer ! " +
                                       c.depay + " ! " + c.decoder +
                                       " ! audioconvert ! audio/x-raw,format=S16LE,channels=1" +
                                       " ! wavenc ! filesink location=" + received));
    {
        const SessionParams p = MakeSessionParams("127.0.0.1", gstPort, FreeUdpPort(), c.kind, 20);
        CRTPSession session(&p, CRTPSession::kDefaultRegistryPath, WavBackend(capture, ""));
        RunPipeline(gst);
    }
    std::vector<int16_t> heard;
    zarn::media::PcmFormat format;
    ASSERT_TRUE(zarn::media::ReadWavFile(received, heard, &format));
    // The comparison goes sample by sample, so it means something only when both recordings have
    // the same rate.
    EXPECT_EQ(format.rate, 8000u);
    const double correlation = MatchReceived(sent, heard, kWindow);
    EXPECT_GT(correlation, c.minCorrelation) << heard.size() << " samples received";
}

TEST_P(GstInterop, WePlayWhatGStreamerSends) {
    const Codec& c = GetParam();
    // Must come before the loop: HaveElement takes a std::string, which must not be built from the
    // null encoder and pay names.
    if (!c.encoder) GTEST_SKIP() << "GStreamer has no " << c.name << " encoder to send with";
    for (const char* element : {c.encoder, c.pay, "audiotestsrc", "wavenc", "tee"})
        if (!HaveElement(element)) GTEST_SKIP() << "GStreamer element " << element << " is missing";
    const std::string reference = m_home.File("gst-sent.wav");
    const std::string played = m_home.File("played.wav");
    const uint16_t ourPort = FreeUdpPort();
    const uint16_t gstPort = FreeUdpPort();

    {
        // The session knows GStreamer's port as the remote, as the CallManager
        // would announce it; gst sends from that port.
        const SessionParams p = MakeSessionParams("127.0.0.1", gstPort, ourPort, c.kind, 20);
        // The session is created before the sender, so that it is there when the first packet
        // comes. The surrounding block ends it before its WAV file is read.
        CRTPSession session(&p, CRTPSession::kDefaultRegistryPath, WavBackend("", played));
        zarn::platform::Process gst;
        // The tee gives the same noise to the network and to the reference file, each behind a
        // queue so that neither branch holds up the other. is-live paces the source in real time:
        // 100 buffers of 160 samples last 2 s. Noise does not repeat as a tone does, so only the
        // true alignment correlates well.
        ASSERT_TRUE(StartPipeline(
            gst, std::string("audiotestsrc is-live=true wave=pink-noise num-buffers=100 ") +
                     "samplesperbuffer=160 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! " +
                     "tee name=t ! queue ! " + c.encoder + " ! " + c.pay +
                     " ! udpsink host=127.0.0.1 port=" + std::to_string(ourPort) +
                     " bind-port=" + std::to_string(gstPort) +
                     " t. ! queue ! wavenc ! filesink location=" + reference));
        RunPipeline(gst);
        RtpReceiveStatistics stats;
        session.GetStatistics(&stats);
        // Asks for just over half of the 100 packets, which shows that the stream arrived without
        // making the test depend on every packet.
        EXPECT_GT(stats.nReceived, 50u);
    }
    std::vector<int16_t> sent, heard;
    ASSERT_TRUE(zarn::media::ReadWavFile(reference, sent));
    ASSERT_TRUE(zarn::media::ReadWavFile(played, heard));
    // The reference was recorded ahead of the encoder, so the result covers the whole path:
    // GStreamer's coder, the network, and our decoding and playout.
    const double correlation = MatchReceived(sent, heard, kWindow);
    EXPECT_GT(correlation, c.minCorrelation) << heard.size() << " samples played";
}

// Runs both tests for each row of the table, six in all, of which the G.729 sending case skips
// itself.
INSTANTIATE_TEST_SUITE_P(Codecs, GstInterop, testing::ValuesIn(kCodecs), CodecName);
