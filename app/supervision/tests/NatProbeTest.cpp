// CNatProbe with the real Stunprobe program, its probe servers being
// responders on loopback and its settings in the test's private store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "LocalNet.h"
#include "NatProbe.h"
#include "Paths.h"
#include "ProbeClient.h"
#include "ProbeResponder.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "TempHome.h"

using zarn::testsupport::ProbeResponder;

namespace {

class NatProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto list = zarn::platform::ListNetInterfaces();
        if (!list || !stunprobe::ChooseLocalAddress(*list))
            GTEST_SKIP() << "this machine has no address that the probe may announce";
        Put("sInetAddress", first.Address());
        Put("sInetPort", std::to_string(first.Port()));
        Put("sInetAddress2", second.Address());
        Put("sInetPort2", std::to_string(second.Port()));
        ProbeResponder spare;
        localPort = spare.Port();
    }
    void Put(const char* name, const std::string& value) {
        ASSERT_TRUE(Key().SetString(name, value));
    }
    std::string Get(const char* name) {
        std::string value = "<missing>";
        Key().GetString(name, value);
        return value;
    }
    static CRegistryKey Key() {
        return CRegistryKey(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    }
    NatProbeResult Untouched() { return {true, "untouched", 1}; }

    zarn::testsupport::TempHome home;
    ProbeResponder first, second;
    int localPort = 0;
};

// The program's own waits (2 s a server) with room for a slow start on a busy
// machine: the probe ends as soon as the program does.
CNatProbe Probe(std::string program = {}) { return CNatProbe(std::move(program), nullptr, 60000); }

void ExpectUntouched(const NatProbeResult& r) {
    EXPECT_TRUE(r.behindNat);
    EXPECT_EQ(r.publicAddress, "untouched");
    EXPECT_EQ(r.publicPort, 1);
}

}  // namespace

TEST_F(NatProbeTest, ReadsWhatEitherServerAnswered) {
    struct Case {
        const char* what;
        ProbeResponder::Mode first;
        std::string second;  // the second server's answer
        std::string firstAnswer;
        bool behind;
        const char* address;
        int port;
    } cases[] = {
        {"first server, behind NAT", ProbeResponder::Mode::Answer, "", "NAT=203.0.113.5:40000",
         true, "203.0.113.5", 40000},
        {"first server, not behind NAT", ProbeResponder::Mode::Answer, "", "PLAIN", false, "", 0},
        // Stunprobe takes its full wait on the first server before it asks the second.
        {"second server after the first was silent", ProbeResponder::Mode::Silent,
         "NAT=198.51.100.7:41000", "", true, "198.51.100.7", 41000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        first.Set(c.first, c.firstAnswer);
        second.Set(ProbeResponder::Mode::Answer, c.second);
        NatProbeResult result = Untouched();
        ASSERT_TRUE(Probe().Run(localPort, result));
        EXPECT_EQ(result.behindNat, c.behind);
        EXPECT_EQ(result.publicAddress, c.address);
        EXPECT_EQ(result.publicPort, c.port);
        EXPECT_EQ(first.Requests().back().find("GET NAT:"), 0u);
    }
}

TEST_F(NatProbeTest, FailuresLeaveTheCallersValuesAlone) {
    // Both servers silent: the program reports the error itself.
    first.Set(ProbeResponder::Mode::Silent);
    second.Set(ProbeResponder::Mode::Silent);
    NatProbeResult result = Untouched();
    EXPECT_FALSE(Probe().Run(localPort, result));
    ExpectUntouched(result);
    EXPECT_EQ(Get("NAT_Result"), "Error: Timeout");

    // No program: nothing runs and the old result is gone.
    Put("NAT_Result", "Success: stale");
    EXPECT_FALSE(Probe(home.File("no-such-program")).Run(localPort, result));
    ExpectUntouched(result);
    EXPECT_EQ(Get("NAT_Result"), "");

    // A result for another local port is not this probe's.
    first.Set(ProbeResponder::Mode::Answer, "NAT=203.0.113.5:40000");
    const std::string wrapper = home.File("other-port.sh");
    ASSERT_TRUE(zarn::testsupport::WriteFile(
        wrapper, "#!/bin/sh\nexec '" + zarn::platform::HelperProgramPath("Stunprobe") +
                     "' /hidden /port:" + std::to_string(localPort + 1) + "\n"));
    chmod(wrapper.c_str(), 0700);
    EXPECT_FALSE(Probe(wrapper).Run(localPort, result));
    ExpectUntouched(result);
    EXPECT_EQ(Get("NAT_PublicIpAddress"), "203.0.113.5");  // written, yet not taken

    EXPECT_FALSE(CNatProbe().Run(0, result));
    EXPECT_FALSE(CNatProbe().Run(65536, result));
    ExpectUntouched(result);
}
