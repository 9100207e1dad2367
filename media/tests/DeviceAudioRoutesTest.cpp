/*
 * Checks how the vendor-specific audio routes drive their library and driver, using fakes that
 * write each call into one shared log. The fixture hands out a loader and an opener that create
 * these fakes, and a test compares the whole log, so the order of calls, the closing and the final
 * release are all fixed. The fakes report failure throughout, which shows that a sequence runs to
 * its end whatever the results. The last test uses the default constructors and takes the model
 * from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceAudioRoutes.h"

using zarn::media::CAudioExLibrary;
using zarn::media::CWaveDriverPort;

namespace {

using Log = std::vector<std::string>;

// Records every call into the maker's interfaces; every call "fails" (non-zero)
// so that the order is seen not to depend on the results.
struct RecordingAudioEx : CAudioExLibrary {
    explicit RecordingAudioEx(Log& log) : m_log(log) {
        AUDIOEX_Open = [this] { return Note("Open"); };
        AUDIOEX_SetOutputDevice = [this](uint32_t d) {
            return Note("SetOutputDevice " + std::to_string(d));
        };
        AUDIOEX_StartEchoCancellation = [this] { return Note("StartEchoCancellation"); };
        AUDIOEX_StopEchoCancellation = [this] { return Note("StopEchoCancellation"); };
        AUDIOEX_Close = [this] { return Note("Close"); };
        AUDIOEX_SetRegistryContext = [this](const std::wstring& c) {
            return Note("SetRegistryContext " + std::string(c.begin(), c.end()));
        };
    }
    // Logging destruction shows when the library is let go, which must come after Close.
    ~RecordingAudioEx() override { m_log.push_back("release"); }
    uint32_t Note(const std::string& call) {
        m_log.push_back(call);
        return 1;
    }
    Log& m_log;
};

struct RecordingPort : CWaveDriverPort {
    explicit RecordingPort(Log& log) : m_log(log) {}
    ~RecordingPort() override { m_log.push_back("close"); }
    // Returns false as the driver's failure result; the port must still be closed afterwards.
    bool DeviceIoControl(uint32_t code, uint32_t input) override {
        char line[64];
        std::snprintf(line, sizeof line, "ioctl %#x %#x", code, input);
        m_log.push_back(line);
        return false;
    }
    Log& m_log;
};

class Routes : public ::testing::Test {
protected:
    // Loader of a library that lacks the named export ("" = lacks nothing).
    zarn::media::AudioExLoader AudioEx(std::string missing = {}) {
        // The name is captured by value because the loader runs after AudioEx has returned. The
        // log is captured through the fixture, which outlives the objects a test creates.
        return [this, missing](const char* name) {
            m_log.push_back(std::string("load ") + name);
            auto lib = std::make_unique<RecordingAudioEx>(m_log);
            // Assigning an empty function stands for an export that the library does not have.
            if (missing == "AUDIOEX_StopEchoCancellation") lib->AUDIOEX_StopEchoCancellation = {};
            if (missing == "AUDIOEX_SetRegistryContext") lib->AUDIOEX_SetRegistryContext = {};
            return lib;
        };
    }
    zarn::media::WaveDriverOpener Driver(bool present = true) {
        // The return type is spelled out because the two returns, a null pointer and a
        // RecordingPort, would otherwise deduce different types. The attempt is logged before it
        // can fail.
        return [this, present](const char* device) -> std::unique_ptr<CWaveDriverPort> {
            m_log.push_back(std::string("open ") + device);
            if (!present) return nullptr;
            return std::make_unique<RecordingPort>(m_log);
        };
    }
    Log m_log;
};

}  // namespace

TEST_F(Routes, ModelDecidesWhichRouteIsEnabled) {
    // The rows show that case is ignored, that text may follow the model number, and that the
    // maker's name alone is not enough: SYMBOL MC30 enables neither route.
    struct {
        const char* model;
        bool loox, symbol;
    } const cases[] = {
        {"POCKET LOOX 720", true, false},
        {"pocket loox n560", true, false},
        {"SYMBOL MC50", false, true},
        {"Symbol MC70 scanner", false, true},
        {"MOTOROLA MC70", false, true},
        {"motorola mc50", false, true},
        {"SYMBOL MC9090", false, true},
        {"SYMBOL MC30", false, false},
        {"Standard PC (Q35 + ICH9)", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(CLooxSpeaker(c.model, Driver()).IsEnabled(), c.loox);
        EXPECT_EQ(CSymbolAudio(c.model, AudioEx()).IsEnabled(), c.symbol);
    }
}

TEST_F(Routes, SymbolOutputDeviceCallsInOrderRegardlessOfResults) {
    CSymbolAudio audio("SYMBOL MC70", AudioEx());
    audio.SelectOutputDevice(true);
    audio.SelectOutputDevice(false);
    // Each selection loads the library afresh and releases it again. True selects device 8 and
    // false device 1; echo cancellation is started for both.
    EXPECT_EQ(m_log, (Log{"load AudExApi.dll", "Open", "SetOutputDevice 8", "StartEchoCancellation",
                          "Close", "release", "load AudExApi.dll", "Open", "SetOutputDevice 1",
                          "StartEchoCancellation", "Close", "release"}));
}

TEST_F(Routes, SymbolRegistryContext) {
    // The export left out here is one that setting the registry context does not need, so both
    // calls run in full.
    CSymbolAudio audio("MOTOROLA MC50", AudioEx("AUDIOEX_StopEchoCancellation"));
    audio.SetRegistryContext(true);
    audio.SetRegistryContext(false);
    EXPECT_EQ(m_log, (Log{"load AudExApi.dll", "Open", "SetRegistryContext \\VOIP", "Close",
                          "release", "load AudExApi.dll", "Open", "SetRegistryContext \\DEFAULT",
                          "Close", "release"}));
}

TEST_F(Routes, MissingExportCallsNothing) {
    // Output selection requires AUDIOEX_StopEchoCancellation although its normal sequence never
    // calls it. Without it the library is released before even Open is reached.
    CSymbolAudio("SYMBOL MC9090", AudioEx("AUDIOEX_StopEchoCancellation")).SelectOutputDevice(true);
    CSymbolAudio("SYMBOL MC9090", AudioEx("AUDIOEX_SetRegistryContext")).SetRegistryContext(true);
    EXPECT_EQ(m_log, (Log{"load AudExApi.dll", "release", "load AudExApi.dll", "release"}));
}

TEST_F(Routes, LooxSpeakerSwitch) {
    CLooxSpeaker speaker("pocket loox", Driver());
    speaker.SetSpeaker(true);
    speaker.SetSpeaker(false);
    // With no driver the attempt to open is the only entry: no control call and no close follow.
    CLooxSpeaker("POCKET LOOX", Driver(false)).SetSpeaker(true);
    // Both directions use the same control code and differ only in the input value, 0x40004 for on
    // and 0x40008 for off.
    EXPECT_EQ(m_log, (Log{"open WAV1:", "ioctl 0x222018 0x40004", "close",
                          "open WAV1:", "ioctl 0x222018 0x40008", "close", "open WAV1:"}));
}

TEST_F(Routes, OtherModelsTouchNothing) {
    CSymbolAudio symbol("HP iPAQ h6340", AudioEx());
    symbol.SelectOutputDevice(true);
    symbol.SetRegistryContext(true);
    CLooxSpeaker("HP iPAQ h6340", Driver()).SetSpeaker(true);
    // An empty log means that on other models the library is not even loaded, nor the driver
    // opened.
    EXPECT_TRUE(m_log.empty());
}

TEST(RoutesOnLinux, VendorInterfacesAreNotPresent) {
    // One string holding both names enables both routes, so the Loox name need not come first. The
    // variable is removed before IsEnabled is asked, so the model must have been read during
    // construction.
    setenv("ZARN_DEVICE_MODEL", "SYMBOL MC70 POCKET LOOX", 1);
    CSymbolAudio symbol;
    CLooxSpeaker loox;
    unsetenv("ZARN_DEVICE_MODEL");
    EXPECT_TRUE(symbol.IsEnabled());
    EXPECT_TRUE(loox.IsEnabled());
    // Nothing to reach: these return without effect.
    symbol.SelectOutputDevice(true);
    symbol.SetRegistryContext(true);
    loox.SetSpeaker(true);
}
