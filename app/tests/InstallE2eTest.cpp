// The installed phone: `cmake --install` into a fresh prefix gives a ZARN
// that loads its libraries from the prefix, reads its resources there, shows
// in the desktop menu, and provisions through the installed Fileferry from a
// real TFTP server before it registers with the CallManager the
// configuration file names, with the source and build trees out of its
// reach. A file missing from the prefix is never taken from those trees: the
// phone names it in its trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include "E2eSupport.h"
#include "OwnLoopback.h"
#include "Paths.h"
#include "RegistryKey.h"
#include "StationFakes.h"
#include "TftpTestServers.h"

using namespace zarn::e2e;
using zarn::testsupport::ReadFile;
using zarn::testsupport::Tftpd;
using zarn::testsupport::WriteFile;

namespace {

constexpr const char* kMac = "00163E5A0B1C";

class InstallE2eTest : public PhoneE2eTest {
protected:
    void SetUp() override {
        // The installed program must find everything by itself.
        unsetenv("ZARN_RESOURCES");
        unsetenv("ZARN_BIN_DIR");
        ASSERT_NO_FATAL_FAILURE(PhoneE2eTest::SetUp());
        prefix = home.File("prefix");
        for (const std::string tree : {ZARN_SOURCE_DIR "/", ZARN_BINARY_DIR "/"})
            ASSERT_NE(prefix.rfind(tree, 0), 0u) << "the prefix is inside " << tree;
        // The leak checker's suppressions stay readable where the trees are hidden.
        const std::string suppressions = home.File("lsan-system.supp");
        ASSERT_TRUE(
            WriteFile(suppressions, ReadFile(ZARN_SOURCE_DIR "/app/tests/lsan-system.supp")));
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        ASSERT_EQ(
            zarn::platform::RunProcess(
                {ZARN_CMAKE_COMMAND, "--install", ZARN_BINARY_DIR, "--prefix", prefix}, 120000),
            std::optional<int>(0));
    }

    // The installed phone in a mount namespace of its own, where empty
    // folders cover the source and build trees.
    bool StartWithTreesHidden() {
        return phone.Start({"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                            "for tree in \"$1\" \"$2\"; do\n"
                            "  [ -d \"$tree\" ] || continue\n"
                            "  mount -t tmpfs -o size=64k zarn-hidden \"$tree\" || exit 97\n"
                            "done\n"
                            "exec \"$3\"",
                            "sh", ZARN_BINARY_DIR, ZARN_SOURCE_DIR, prefix + "/bin/ZARN"});
    }

    std::string prefix;
};

}  // namespace

TEST_F(InstallE2eTest, TheInstalledPhoneProvisionsAndRegisters) {
    if (getuid() != 0) GTEST_SKIP() << "needs root for tftpd-hpa on port 69";
    if (access(Tftpd::kProgram, X_OK) != 0) GTEST_SKIP() << "tftpd-hpa is not installed";

    // The five shipped files and what they read.
    for (const char* file : {"bin/ZARN", "bin/Fileferry", "bin/Stunprobe"})
        EXPECT_EQ(access((prefix + "/" + file).c_str(), X_OK), 0) << file;
    for (const char* file :
         {"lib/libRadiolink.so.1", "lib/libKeytrap.so.1",
          "share/zarn/Locale/German_Germany/German_Germany.xml",
          "share/zarn/Locale/German_Germany/Sounds", "share/zarn/Sounds/RinginDefault.wav",
          "share/zarn/Skins", "share/zarn/Bitmaps/152.png", "share/zarn/Help/zarn.html",
          "share/icons/hicolor/scalable/apps/zarn.svg"})
        EXPECT_TRUE(zarn::platform::FileExists(prefix + "/" + file)) << file;
    const std::string desktop = ReadFile(prefix + "/share/applications/zarn.desktop");
    EXPECT_NE(desktop.find("Exec=\"" + prefix + "/bin/ZARN\"\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Icon=zarn\n"), std::string::npos) << desktop;

    // Both libraries come from the prefix, through the program's run path.
    const std::string ldd = Capture("ldd " + prefix + "/bin/ZARN");
    for (const std::string lib : {"libRadiolink.so.1", "libKeytrap.so.1"}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ldd, m, std::regex(lib + " => (\\S+)"))) << ldd;
        EXPECT_EQ(m[1].str().rfind(prefix + "/", 0), 0u) << m[1];
        EXPECT_TRUE(zarn::platform::FileExists(m[1])) << m[1];
    }

    // The CallManager is named only by the configuration file on the TFTP server.
    zarn::testsupport::ScriptedCallManager cm("127.0.0.1");
    AnswerRegistration(cm);
    const std::string served = home.File("served");
    ASSERT_TRUE(zarn::platform::MakeDirs(served, 0755));
    ASSERT_TRUE(WriteFile(served + "/SEP" + kMac + ".cnf.xml",
                          "<device><devicePool><callManagerGroup><members>"
                          "<member priority=\"0\"><callManager><processNodeName>127.0.0.1"
                          "</processNodeName><ports><ethernetPhonePort>" +
                              std::to_string(cm.Port()) +
                              "</ethernetPhonePort></ports></callManager></member>"
                              "</members></callManagerGroup></devicePool></device>"));
    // Port 69 on an address of this run's own.
    std::string tftpAddress;
    auto tftpd = zarn::testsupport::OnOwnLoopback([&](const std::string& address) {
        auto server = std::make_unique<Tftpd>(served, address);
        if (!server->Ready()) throw std::runtime_error("tftpd-hpa did not start on " + address);
        tftpAddress = address;
        return server;
    });
    {
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        ASSERT_TRUE(key.SetString("MacAddress", kMac));
        ASSERT_TRUE(key.SetString("TftpUseDHCP", "0"));
        ASSERT_TRUE(key.SetString("TftpServer", tftpAddress));
    }

    ASSERT_TRUE(StartWithTreesHidden());
    // Once the installed program runs, what it sees of the trees is empty.
    const std::string proc = "/proc/" + std::to_string(phone.Pid());
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::error_code error;
            return std::filesystem::read_symlink(proc + "/exe", error) == prefix + "/bin/ZARN";
        },
        kStartMs))
        << "the installed program did not start in a mount namespace of its own";
    const std::string itsRoot = proc + "/root";
    for (const std::string tree : {ZARN_BINARY_DIR "/fileferry", ZARN_SOURCE_DIR "/resources"}) {
        EXPECT_TRUE(zarn::platform::FileExists(tree)) << tree;
        EXPECT_FALSE(zarn::platform::FileExists(itsRoot + tree)) << tree << " is not hidden";
    }
    EXPECT_FALSE(WaitForPhoneWindow(15000).empty()) << "no window titled Marvoline";
    EXPECT_TRUE(cm.WaitForMessage(kLineStatReqMessage, 30000)) << "the phone did not register";
    EXPECT_TRUE(zarn::platform::FileExists(home.File(std::string("SEP") + kMac + ".cnf.xml.txt")))
        << "no downloaded configuration file";
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

// Neither the helper program nor the language files: the phone, with the build
// and source trees where they were built, says what is missing from its prefix.
TEST_F(InstallE2eTest, ThePhoneNamesWhatIsMissingFromItsPrefix) {
    zarn::testsupport::RemoveTree(prefix + "/share/zarn/Locale");
    ASSERT_EQ(unlink((prefix + "/bin/Fileferry").c_str()), 0);
    {
        CRegistryKey key(HKEY_CURRENT_USER, "Software", "Quorel", "ZARN");
        ASSERT_TRUE(key.SetString("Trace", "1"));
        ASSERT_TRUE(key.SetString("MacAddress", kMac));
        ASSERT_TRUE(key.SetString("TftpUseDHCP", "0"));
        ASSERT_TRUE(key.SetString("TftpServer", "127.0.0.91"));  // nothing answers there
    }

    ASSERT_TRUE(phone.Start({prefix + "/bin/ZARN"}));
    const std::string language = "CStringTable::ReadLanguageFile - cannot read " + prefix +
                                 "/share/zarn/Locale/English_United_States/"
                                 "English_United_States.xml";
    const std::string helper =
        "CTFTP::RetrieveFile - " + prefix + "/bin/Fileferry could not start (";
    std::string trace;
    EXPECT_TRUE(WaitUntil(
        [&] {
            trace = ReadFile(home.File("trace.txt"));
            return trace.find(language) != std::string::npos &&
                   trace.find(helper) != std::string::npos;
        },
        kStartMs))
        << trace;
    EXPECT_EQ(trace.find(ZARN_SOURCE_DIR "/"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(ZARN_BINARY_DIR "/"), std::string::npos) << trace;
    EXPECT_EQ(phone.Wait(0), std::nullopt) << "the phone ended";
}

// `cmake --install` writes into its prefix alone: with the build tree made
// read-only (but for CMake's own install manifest) it still installs, and
// installs side by side never meet. The desktop entry names the prefix's
// program, also when staged below DESTDIR, and the manifest lists it.
TEST(InstallTest, TheInstallWritesIntoItsPrefixAlone) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to make the build tree read-only";
    const std::string buildManifest = ZARN_BINARY_DIR "/install_manifest.txt";
    // CMake's own file: the mount point of this test's manifest.
    if (!zarn::platform::FileExists(buildManifest)) {
        ASSERT_TRUE(WriteFile(buildManifest, ""));
    }
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged below DESTDIR" : "into the prefix");
        zarn::testsupport::TempHome home;
        const std::string prefix =
            staged ? "/opt/zarn-staged-" + std::to_string(getpid()) : home.File("prefix");
        const std::string destdir = staged ? home.File("stage") : "";
        const std::string manifest = home.File("manifest");
        const std::string log = home.File("install.log");
        ASSERT_TRUE(WriteFile(manifest, ""));
        const auto status = zarn::platform::RunProcess(
            {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
             "exec >\"$6\" 2>&1\n"
             "mount --bind -o ro \"$1\" \"$1\" || exit 97\n"
             "mount --bind \"$2\" \"$1/install_manifest.txt\" || exit 98\n"
             "DESTDIR=\"$4\" exec \"$5\" --install \"$1\" --prefix \"$3\"",
             "sh", ZARN_BINARY_DIR, manifest, prefix, destdir, ZARN_CMAKE_COMMAND, log},
            120000);
        ASSERT_EQ(status, std::optional<int>(0)) << ReadFile(log);

        const std::string root = destdir + prefix;
        for (const char* file : {"bin/ZARN", "share/zarn/Sounds/RinginDefault.wav",
                                 "share/icons/hicolor/scalable/apps/zarn.svg"})
            EXPECT_TRUE(zarn::platform::FileExists(root + "/" + file)) << file;
        const std::string entry = root + "/share/applications/zarn.desktop";
        const std::string desktop = ReadFile(entry);
        EXPECT_NE(desktop.find("\nExec=\"" + prefix + "/bin/ZARN\"\n"), std::string::npos)
            << desktop;
        EXPECT_NE(desktop.find("\nTryExec=" + prefix + "/bin/ZARN\n"), std::string::npos)
            << desktop;
        EXPECT_FALSE(zarn::platform::FileExists(staged ? prefix : destdir));
        // Listed as CMake lists the icon: by its path in the prefix.
        const std::string listed = "\n" + ReadFile(manifest) + "\n";
        for (const char* file :
             {"share/applications/zarn.desktop", "share/icons/hicolor/scalable/apps/zarn.svg"})
            EXPECT_NE(listed.find("\n" + prefix + "/" + file + "\n"), std::string::npos)
                << file << " is not listed:" << listed;
    }
}
