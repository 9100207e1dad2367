// The visible mode's dialog, without a screen: the port check and one probe.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <cstdlib>
#include <memory>

#include "OwnLoopback.h"
#include "ProbeDialog.h"
#include "ProbeResponder.h"

using zarn::testsupport::ProbeResponder;

TEST(StunprobeDialog, ChecksThePortAndLogsTheOutcome) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "stunprobe_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // The dialog asks its servers on the fixed port 4301, so the responder
    // is bound there on an address of this run's own.
    auto own = zarn::testsupport::OnOwnLoopback(
        [](const std::string& address) { return std::make_unique<ProbeResponder>(address, 4301); });
    ProbeResponder& server = *own;
    server.Set(ProbeResponder::Mode::Answer, "NAT=203.0.113.5:40000");
    stunprobe::ProbeSetup setup;
    setup.waitMs = 300;
    setup.localAddress = [] { return zarn::platform::ParseIpv4("127.0.0.1"); };
    CStunprobeDlg dialog(server.Address(), "80", setup);
    EXPECT_EQ(dialog.windowTitle(), "Stunprobe");
    EXPECT_EQ(dialog.Server()->count(), 2);
    EXPECT_EQ(dialog.Port()->text(), "80");
    dialog.OnSendRequest();
    EXPECT_EQ(dialog.LogText(), "Port must be in 1024-65535 range");
    EXPECT_TRUE(server.Requests().empty());

    dialog.OnClear();
    dialog.Port()->setText("20000");
    dialog.OnSendRequest();
    EXPECT_EQ(dialog.LogText(),
              "Sending request...\nLocal IP address: 127.0.0.1\nNATed, 203.0.113.5:40000\n");
    // A picture of the dialog for a person to look at.
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(ZARN_BINARY_DIR "/stunprobe-dialog.png"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET NAT:127.0.0.1:20000");

    dialog.OnClear();
    server.Set(ProbeResponder::Mode::Silent);
    dialog.OnSendRequest();
    EXPECT_EQ(
        dialog.LogText(),
        "Sending request...\nLocal IP address: 127.0.0.1\nFailed to traverse NAT:\nTimeout\n");
}
