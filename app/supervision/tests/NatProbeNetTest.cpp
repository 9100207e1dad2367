// The NAT probe through a real NAT: three network namespaces of the test's
// own (phone, NAT, server) joined by veth links, the NAT namespace
// masquerading what leaves towards the server. The public address the probe
// reports must be the NAT's. Needs root, iproute2 and nftables (skips otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "NatProbe.h"
#include "NetNamespace.h"
#include "ProbeResponder.h"
#include "Process.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "TempHome.h"

using zarn::testsupport::NetNamespace;
using zarn::testsupport::ProbeResponder;

namespace {

// Builds a small routed network and runs the NAT probe across it, so the reported public address
// comes from real kernel masquerading. The links come first, then addresses, routes and NAT rules,
// then a responder in the server namespace, and last the probe in the phone namespace. The path of
// nft decides whether the test can run at all: an empty one skips it.
std::string Nft() {
    for (const char* p : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// True only if the command ran and exited with 0. Each vector element stays one argument, so a
// whole nft statement with its braces and semicolon can be passed as one string.
bool InNamespace(const NetNamespace& ns, const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", ns.Name()};
    argv.insert(argv.end(), command.begin(), command.end());
    return zarn::platform::RunProcess(argv, 10000) == 0;
}

}  // namespace

TEST(NatProbeThroughNat, PublicAddressIsTheNats) {
    if (!zarn::testsupport::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    const std::string nft = Nft();
    if (nft.empty()) GTEST_SKIP() << "nftables (nft) is not installed";
    zarn::testsupport::TempHome home;
    NetNamespace phone, nat, server;
    ASSERT_TRUE(phone.Ok() && nat.Ok() && server.Ok()) << phone.Error() << nat.Error();

    // phone 10.77.1.2 -- 10.77.1.1 NAT 198.18.0.1 -- 198.18.0.2 server
    ASSERT_TRUE(phone.Ip(
        {"link", "add", "in0", "type", "veth", "peer", "name", "nat0", "netns", nat.Name()}))
        << phone.Error();
    ASSERT_TRUE(nat.Ip(
        {"link", "add", "out0", "type", "veth", "peer", "name", "srv0", "netns", server.Name()}))
        << nat.Error();
    ASSERT_TRUE(phone.Ip({"addr", "add", "10.77.1.2/24", "dev", "in0"}));
    ASSERT_TRUE(nat.Ip({"addr", "add", "10.77.1.1/24", "dev", "nat0"}));
    ASSERT_TRUE(nat.Ip({"addr", "add", "198.18.0.1/24", "dev", "out0"}));
    ASSERT_TRUE(server.Ip({"addr", "add", "198.18.0.2/24", "dev", "srv0"}));
    for (auto [ns, link] : {std::pair{&phone, "in0"},
                            {&nat, "nat0"},
                            {&nat, "out0"},
                            {&server, "srv0"},
                            {&phone, "lo"},
                            {&server, "lo"}})
        ASSERT_TRUE(ns->Ip({"link", "set", link, "up"})) << ns->Error();
    // Must follow the address and link steps: the kernel refuses a gateway it cannot reach through
    // an interface that is up.
    ASSERT_TRUE(phone.Ip({"route", "add", "default", "via", "10.77.1.1"}));
    // Forwarding is set per namespace; without it the NAT would drop the phone's packets. The
    // direct write runs only if sysctl fails.
    ASSERT_TRUE(InNamespace(nat, {"/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"}) ||
                nat.Run([] { std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1"; }));
    ASSERT_TRUE(InNamespace(nat, {nft, "add table ip zarnnat"}));
    ASSERT_TRUE(InNamespace(
        nat, {nft, "add chain ip zarnnat post { type nat hook postrouting priority 100 ; }"}));
    ASSERT_TRUE(InNamespace(nat, {nft, "add rule ip zarnnat post oifname out0 masquerade"}));

    std::unique_ptr<ProbeResponder> responder;
    // A socket stays in the namespace where it was created, so the responder is built inside the
    // server's and can be queried from outside afterwards.
    ASSERT_TRUE(server.Run([&] { responder = std::make_unique<ProbeResponder>("198.18.0.2"); }));
    responder->Set(ProbeResponder::Mode::Reflect);
    CRegistryKey key(HKEY_CURRENT_USER, kKeySoftware, kKeyVendor, kKeyProduct);
    ASSERT_TRUE(key.SetString("sInetAddress", "198.18.0.2"));
    ASSERT_TRUE(key.SetString("sInetPort", std::to_string(responder->Port())));
    ASSERT_TRUE(key.SetString("sInetAddress2", "198.18.0.2"));
    ASSERT_TRUE(key.SetString("sInetPort2", std::to_string(responder->Port())));

    const int localPort = 20000;  // the phone's namespace is the test's own
    NatProbeResult result;
    bool ok = false;
    ASSERT_TRUE(phone.Run([&] { ok = CNatProbe().Run(localPort, result); }));
    ASSERT_TRUE(ok);
    // Both configured servers are this one responder, so a single request shows that the probe
    // stopped after the first answer.
    ASSERT_EQ(responder->Requests().size(), 1u);
    EXPECT_EQ(responder->Requests()[0], "GET NAT:10.77.1.2:20000");  // the phone's own view
    EXPECT_TRUE(result.behindNat);
    EXPECT_EQ(result.publicAddress, "198.18.0.1");
    // Masquerading may keep port 20000 or pick another, so the expected port is the one the
    // responder saw.
    EXPECT_EQ("198.18.0.1:" + std::to_string(result.publicPort), responder->LastSource());
    responder.reset();
}
