#pragma once
// A station wired to a scripted CallManager on loopback, a test view window
// and a trace log in a private home folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptedCallManager.h"
#include "Skinny.h"
#include "TempHome.h"
#include "Window.h"
#include "ZarnApp.h"

class StationTest : public ::testing::Test {
protected:
    static constexpr const char* kMac = "00AABBCCDDEEFF99";  // longer than the 12 sent
    static constexpr int kDeviceType = 7;

    StationTest() {
        settings.sLocalIpAddress = "10.1.2.3";
        settings.nLocalRtpPort = 20000;
    }
    void SetUp() override {
        theApp.TraceLog().SetEnabled(true);
        theApp.TraceLog().WriteStartLines();  // the trace file of this home
    }
    void TearDown() override {
        station.reset();
        theApp.TraceLog().SetEnabled(false);
    }

    CSkinny& MakeStation(zarn::platform::IClock& clock = zarn::platform::SystemClock::Instance()) {
        station.reset();
        station = std::make_unique<CSkinny>(view.Handle(), 0, cm.Port(), cm.Address(), kMac,
                                            kDeviceType, settings, clock);
        return *station;
    }
    // A station connected to the CallManager, its receive thread running.
    CSkinny& Connected() {
        CSkinny& s = station ? *station : MakeStation();
        int before = cm.Connections();
        EXPECT_TRUE(s.OpenConnection());
        EXPECT_TRUE(cm.WaitForConnection(5000, before + 1));
        return s;
    }
    std::string TraceText() const { return zarn::testsupport::ReadFile(theApp.TraceLog().Path()); }
    bool Traced(const std::string& text) const {
        return TraceText().find(" - " + text + "\n") != std::string::npos;
    }

    zarn::testsupport::TempHome home;
    zarn::platform::QueueWindow view;
    zarn::testsupport::ScriptedCallManager cm;
    CSkinnySettings settings;
    zarn::platform::ManualClock manualClock;  // outlives the station that uses it
    std::unique_ptr<CSkinny> station;         // last: goes first
};
