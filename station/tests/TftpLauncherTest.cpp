// CTFTP::RetrieveFile with stand-in programs: the argument vector it passes,
// the exit statuses it maps and the bounded wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Paths.h"
#include "TempHome.h"
#include "Tftp.h"

using zarn::testsupport::ReadFile;
using zarn::testsupport::TempHome;
using zarn::testsupport::WriteFile;

namespace {

// A stand-in for Fileferry: writes its arguments, one a line, then runs `tail`.
std::string StandIn(const TempHome& home, const std::string& tail) {
    // The script opens args with a single >, so a later run replaces what an earlier one wrote,
    // and tail decides how the process ends.
    std::string path = home.File("standin.sh");
    // "$@" in quotes keeps each argument whole, so an argument with a space in it still gives one
    // line in args.
    WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + home.File("args") +
                        "\"\n" + tail + "\n");
    // The script is started by its path and so needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(TftpLauncher, PassesOneArgumentPerSwitch) {
    TempHome home;
    CTFTP tftp(10000, StandIn(home, "exit 0"));
    // The space in the local path would show as an extra line in args if the argument were split.
    EXPECT_EQ(tftp.RetrieveFile("10.0.0.5", "SEP00112233AABB.cnf.xml", "/tmp/a b/tftp.txt"),
              TFTP_ERROR_NONE);
    EXPECT_EQ(
        ReadFile(home.File("args")),
        "/tftp:10.0.0.5\n/remote_file:SEP00112233AABB.cnf.xml\n/local_file:/tmp/a b/tftp.txt\n");
    // The program is handed an address, not the name: localhost arrives as 127.0.0.1.
    EXPECT_EQ(tftp.RetrieveFile("localhost", "f", "/x"), TFTP_ERROR_NONE);
    EXPECT_EQ(ReadFile(home.File("args")), "/tftp:127.0.0.1\n/remote_file:f\n/local_file:/x\n");
}

TEST(TftpLauncher, MapsExitStatusesAndFailures) {
    TempHome home;
    // $$ is the shell's own process id, so kill -9 ends it by a signal and leaves no exit status
    // to map. With exec the sleep takes the shell's place, so killing the child leaves no sleep
    // running.
    struct Case {
        const char* tail;
        int result;
    } cases[] = {
        {"exit 0", TFTP_ERROR_NONE},
        {"exit 255", TFTP_ERROR_UNDEFINED},
        {"exit 1", TFTP_ERROR_FILENOTFOUND},
        {"exit 10", TFTP_ERROR_TIMEOUT},
        {"exit 77", 77},
        {"kill -9 $$", TFTP_ERROR_INTERNALERROR},
        {"exec sleep 30", TFTP_ERROR_TIMEOUT},  // overruns the wait and is killed
    };
    for (auto& c : cases) {
        CTFTP tftp(300, StandIn(home, c.tail));
        EXPECT_EQ(tftp.RetrieveFile("10.0.0.5", "f", home.File("out")), c.result) << c.tail;
    }
}

TEST(TftpLauncher, RefusesBeforeStartingAnything) {
    TempHome home;
    CTFTP missing(1000, home.File("no-such-program"));
    EXPECT_EQ(missing.RetrieveFile("10.0.0.5", "f", "/x"), TFTP_ERROR_INTERNALERROR);
    CTFTP tftp(1000, StandIn(home, "exit 0"));
    EXPECT_EQ(tftp.RetrieveFile("", "f", "/x"), TFTP_ERROR_NO_SERVER);
    // Names under .invalid are reserved and never resolve.
    EXPECT_EQ(tftp.RetrieveFile("no-such-host.invalid", "f", "/x"),
              TFTP_ERROR_FAILED_RESOLVE_SERVER);
    // A label of a host name has at most 63 characters, so these 104 cannot name a host.
    EXPECT_EQ(tftp.RetrieveFile(std::string(104, 'a'), "f", "/x"),
              TFTP_ERROR_FAILED_RESOLVE_SERVER);
    EXPECT_FALSE(zarn::platform::FileExists(home.File("args"))) << "nothing was started";
}

TEST(TftpLauncher, NamesEveryCode) {
    // The named codes begin at -1, so success is not 0. Both ends, -1 and 14, and the first number
    // beyond each are checked.
    EXPECT_STREQ(CTFTP::GetErrorName(-1), "TFTP_ERROR_NONE");
    EXPECT_STREQ(CTFTP::GetErrorName(0), "TFTP_ERROR_UNDEFINED");
    EXPECT_STREQ(CTFTP::GetErrorName(10), "TFTP_ERROR_TIMEOUT");
    EXPECT_STREQ(CTFTP::GetErrorName(14), "TFTP_ERROR_FAILED_RESOLVE_SERVER");
    EXPECT_STREQ(CTFTP::GetErrorName(15), "TFTP_ERROR_UNKNOWN");
    EXPECT_STREQ(CTFTP::GetErrorName(-2), "TFTP_ERROR_UNKNOWN");
}
