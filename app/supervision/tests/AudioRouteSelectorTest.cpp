// The frame's audio route operations with stand-in maker libraries: which
// model takes which route, when a state counts as in place, and the voice
// context count.
#include <gtest/gtest.h>

#include <vector>

#include "AudioRouteSelector.h"

namespace {

// Checks the audio route selector against fake libraries that write each call down as text instead
// of touching hardware. A test sets the presence flags, builds a selector for a model name with
// Make, sends it requests and compares what Take returns, which also empties the list for the next
// step. The fakes and the refresh callback hold a pointer to the recorder, so it must stay in
// place and outlive the selector.
struct Recorder {
    std::vector<std::string> calls;
    int refreshes = 0;
    bool ipaqPresent = true;
    bool audioExPresent = true;

    CAudioRouteSelector Make(const std::string& model) {
        CAudioRouteSelector::Devices d;
        d.model = [model] { return model; };
        // The flag is read on each load, so a test can remove the library in mid-run. A wrong file
        // name also gives null and shows up as a missing call.
        d.ipaq = [this](const char* name) -> std::unique_ptr<CIpaqUtilLibrary> {
            if (!ipaqPresent || std::string(name) != "iPAQUtil.dll") return nullptr;
            auto library = std::make_unique<CIpaqUtilLibrary>();
            library->iPAQAudioSetDefaultSpeakerOutput = [this](int32_t output) {
                calls.push_back("ipaq " + std::to_string(output));
            };
            return library;
        };
        d.audioEx = [this](const char*) -> std::unique_ptr<zarn::media::CAudioExLibrary> {
            if (!audioExPresent) return nullptr;
            auto library = std::make_unique<zarn::media::CAudioExLibrary>();
            library->AUDIOEX_Open = [] { return 0u; };
            library->AUDIOEX_Close = [] { return 0u; };
            library->AUDIOEX_StartEchoCancellation = [] { return 0u; };
            library->AUDIOEX_StopEchoCancellation = [] { return 0u; };
            library->AUDIOEX_SetOutputDevice = [this](uint32_t device) {
                calls.push_back("output " + std::to_string(device));
                // Zero has to count as success here, because the MC70 case expects the repeated
                // request to be skipped as already in place.
                return 0u;
            };
            library->AUDIOEX_SetRegistryContext = [this](const std::wstring& context) {
                calls.push_back(context == L"\\VOIP" ? "context voip" : "context default");
                return 0u;
            };
            return library;
        };
        d.waveDriver = [](const char*) { return nullptr; };  // no LOOX driver anywhere here
        return CAudioRouteSelector([this] { ++refreshes; }, d);
    }
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(AudioRouteSelector, SpeakerRouteByModelSwitchedOncePerState) {
    struct Case {
        const char* model;
        Calls on, off;  // what turning the speaker on, then off, calls
    } cases[] = {
        {"HP iPAQ h6340", {"ipaq 0"}, {"ipaq 1"}},
        {"HP iPAQ h6365 Pocket PC", {"ipaq 0"}, {"ipaq 1"}},
        {"HP IPAQ H6340", {}, {}},  // the iPAQ test is exact in case
        {"Symbol MC70", {"output 8"}, {"output 1"}},
        {"motorola mc9090", {}, {}},
        {"Some Laptop 14", {}, {}},
    };
    // Each model gets a fresh recorder and selector, so no speaker state carries over. Both
    // libraries are present throughout, so an empty row means the model was refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Recorder r;
        CAudioRouteSelector routes = r.Make(c.model);
        routes.SetAudioRoute(true);
        EXPECT_EQ(r.Take(), c.on);
        routes.SetAudioRoute(true);  // already in place where a route took it
        EXPECT_EQ(r.Take(), c.on.empty() ? c.on : Calls{});
        routes.SetAudioRoute(false);
        EXPECT_EQ(r.Take(), c.off);
        // Three requests are sent: on, on, off. With a route the repeated on is skipped, leaving 2
        // refreshes; without one no state is kept, so all 3 refresh.
        EXPECT_EQ(r.refreshes, c.on.empty() ? 3 : 2);
    }
}

TEST(AudioRouteSelector, FirstRequestForOffSwitchesAndAMissingRouteIsTriedAgain) {
    Recorder r;
    CAudioRouteSelector routes = r.Make("HP iPAQ h6315");
    routes.SetAudioRoute(false);  // the route was never set: off is switched too
    EXPECT_EQ(r.Take(), Calls{"ipaq 1"});
    EXPECT_EQ(routes.SpeakerState(), false);

    r.ipaqPresent = false;
    routes.SetAudioRoute(true);  // the library is gone: the old state stays
    EXPECT_EQ(routes.SpeakerState(), false);
    r.ipaqPresent = true;
    routes.SetAudioRoute(true);
    // One call for two requests: the failed one recorded nothing and left the state off, so the
    // second was not mistaken for a repeat.
    EXPECT_EQ(r.Take(), Calls{"ipaq 0"});
    EXPECT_EQ(routes.SpeakerState(), true);
}

TEST(AudioRouteSelector, VoiceContextFollowsTheFirstAndLastChannel) {
    Recorder r;
    CAudioRouteSelector routes = r.Make("SYMBOL MC50");
    routes.EnableSymbolAudio(true);
    routes.EnableSymbolAudio(true);
    EXPECT_EQ(r.Take(), Calls{"context voip"});
    routes.EnableSymbolAudio(false);
    EXPECT_EQ(r.Take(), Calls{});
    routes.EnableSymbolAudio(false);
    EXPECT_EQ(r.Take(), Calls{"context default"});
    routes.EnableSymbolAudio(false);  // no channel left: nothing, and never below 0
    EXPECT_EQ(r.Take(), Calls{});
    EXPECT_EQ(routes.AudioContextCount(), 0);
    // The count must still be 0 here: had the extra release taken it to -1, this request would
    // only reach 0 and the switch to voice would be missed.
    routes.EnableSymbolAudio(true);
    EXPECT_EQ(r.Take(), Calls{"context voip"});

    Recorder other;
    CAudioRouteSelector desktop = other.Make("Some Laptop 14");
    desktop.EnableSymbolAudio(true);
    desktop.EnableSymbolAudio(false);
    EXPECT_EQ(other.Take(), Calls{});
    EXPECT_EQ(desktop.AudioContextCount(), 0);
}
