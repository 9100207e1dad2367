// Whose blocks are read. The block names are the same for every user, so a
// reader maps a block only when it is its own user's and closed to others,
// and a phone whose names another user holds says so and writes nothing there.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "ApiTestSupport.h"
#include "zarn/zarn_api.h"

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody: holds the names
constexpr uid_t kThirdUser = 65533;  // a user who is neither root nor the holder

// A shared memory object with this size, mode and owner; unlinked at the end.
class ShmObject {
public:
    ShmObject(std::string name, size_t size, mode_t mode, uid_t owner, const std::string& content)
        : m_name(std::move(name)) {
        int fd = shm_open(m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        std::string bytes = content;
        bytes.resize(size, '\0');
        m_ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
               fchmod(fd, mode) == 0 && (owner == geteuid() || fchown(fd, owner, owner) == 0);
        close(fd);
    }
    ~ShmObject() { shm_unlink(m_name.c_str()); }
    bool Ok() const { return m_ok; }
    std::string Content(size_t size) const {
        const unsigned char* p = apitest::MapReadOnly(m_name, size);
        if (!p) return {};
        std::string bytes(reinterpret_cast<const char*>(p), size);
        munmap(const_cast<unsigned char*>(p), size);
        return bytes;
    }

private:
    std::string m_name;
    bool m_ok = false;
};

// A report block as a forger would fill it: an incoming call from "Your Bank".
std::string ForgedReport() {
    std::string report(ZARN_API_SHM_SIZE, '\0');
    const int32_t code = ZARN_EVENT_INCOMING_CALL;
    std::memcpy(&report[ZARN_API_OFF_CODE], &code, 4);
    std::memcpy(&report[ZARN_API_OFF_TEXT2], "5551234", 7);
    std::memcpy(&report[ZARN_API_OFF_TEXT3], "Your Bank", 9);
    return report;
}

// Runs `body` in a child process as kThirdUser; its exit status (-1 when it
// did not exit), with its standard error in *errors when asked.
template <typename Body>
int AsThirdUser(Body body, std::string* errors = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 2);
        if (setresgid(kThirdUser, kThirdUser, kThirdUser) != 0 ||
            setresuid(kThirdUser, kThirdUser, kThirdUser) != 0)
            _exit(100);
        _exit(body());
    }
    close(fds[1]);
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        if (errors) errors->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The helper takes only a whole block of this user that others may not open,
// and tells why it refuses the rest.
TEST(BlockOwnerTest, TheHelperOpensOnlyAWholeBlockOfThisUserClosedToOthers) {
    struct Case {
        const char* what;
        bool exists;
        size_t size;
        mode_t mode;
        int writable;
        int result;
        int error;  // with ZARN_API_OPEN_FAILED
    };
    const Case cases[] = {
        {"own, closed to others", true, ZARN_API_SHM_SIZE, 0600, 0, ZARN_API_OPEN_DONE, 0},
        {"own, read-write", true, ZARN_API_SHM_SIZE, 0600, 1, ZARN_API_OPEN_DONE, 0},
        {"own, larger", true, ZARN_API_SHM_SIZE + 100, 0600, 0, ZARN_API_OPEN_DONE, 0},
        {"own, others may read", true, ZARN_API_SHM_SIZE, 0644, 0, ZARN_API_OPEN_NOT_OWN, 0},
        {"own, the group may read", true, ZARN_API_SHM_SIZE, 0640, 0, ZARN_API_OPEN_NOT_OWN, 0},
        {"own, others may write", true, ZARN_API_SHM_SIZE, 0602, 1, ZARN_API_OPEN_NOT_OWN, 0},
        {"own, too small", true, 100, 0600, 0, ZARN_API_OPEN_FAILED, EINVAL},
        {"no such block", false, 0, 0, 0, ZARN_API_OPEN_FAILED, ENOENT},
    };
    zarn::testsupport::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = apitest::UniqueNames(home).block;
        std::string content = ForgedReport();
        std::optional<ShmObject> object;
        if (c.exists) {
            object.emplace(name, c.size, c.mode, geteuid(), content);
            ASSERT_TRUE(object->Ok());
        }
        void* view = reinterpret_cast<void*>(1);
        uid_t owner = 1;
        mode_t mode = 1;
        errno = 0;
        const int result =
            zarn_api_open_block(name.c_str(), ZARN_API_SHM_SIZE, c.writable, &view, &owner, &mode);
        const int error = errno;
        EXPECT_EQ(result, c.result);
        if (result == ZARN_API_OPEN_DONE) {
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(std::string(static_cast<const char*>(view), ZARN_API_SHM_SIZE), content);
            munmap(view, ZARN_API_SHM_SIZE);
        } else {
            EXPECT_EQ(view, nullptr);
        }
        if (result == ZARN_API_OPEN_NOT_OWN) {
            EXPECT_EQ(owner, geteuid());
            EXPECT_EQ(mode, c.mode);
        }
        if (result == ZARN_API_OPEN_FAILED) {
            EXPECT_EQ(error, c.error);
        }
    }

    // Both blocks: the first refusal is named and nothing stays mapped.
    const auto names = apitest::UniqueNames(home);
    ShmObject block(names.block, ZARN_API_SHM_SIZE, 0600, geteuid(), ForgedReport());
    ShmObject events(names.events, ZARN_API_EVENTS_SIZE, 0666, geteuid(), "");
    ASSERT_TRUE(block.Ok() && events.Ok());
    zarn_api_blocks b;
    EXPECT_EQ(zarn_api_open(names.block.c_str(), names.events.c_str(), 1, &b),
              ZARN_API_OPEN_NOT_OWN);
    EXPECT_STREQ(b.failed, names.events.c_str());
    EXPECT_EQ(b.mode, 0666u);
    EXPECT_EQ(b.block, nullptr);
    EXPECT_EQ(b.events, nullptr);
}

// Blocks that another user made under the phone's names are refused by the
// helper (for root, and for a third user who may not even open them) and by
// the example client, which says whose they are and prints no report.
TEST(BlockOwnerTest, AnotherUsersBlocksAreRefusedByTheHelperAndTheClient) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make blocks of another user";
    zarn::testsupport::TempHome home;
    for (mode_t mode : {0600, 0644}) {
        SCOPED_TRACE(mode);
        const auto names = apitest::UniqueNames(home);
        ShmObject block(names.block, ZARN_API_SHM_SIZE, mode, kOtherUser, ForgedReport());
        ShmObject events(names.events, ZARN_API_EVENTS_SIZE, mode, kOtherUser, "");
        ASSERT_TRUE(block.Ok() && events.Ok());

        zarn_api_blocks b;
        EXPECT_EQ(zarn_api_open(names.block.c_str(), names.events.c_str(), 1, &b),
                  ZARN_API_OPEN_NOT_OWN);
        EXPECT_EQ(b.owner, kOtherUser);
        EXPECT_STREQ(b.failed, names.block.c_str());
        EXPECT_EQ(b.block, nullptr);

        const int third = AsThirdUser([&] {
            zarn_api_blocks t;
            int result = zarn_api_open(names.block.c_str(), names.events.c_str(), 0, &t);
            if (result != ZARN_API_OPEN_NOT_OWN) return 10 + result;
            return t.owner == kOtherUser && t.block == nullptr ? 0 : 20;
        });
        EXPECT_EQ(third, 0) << "10+: the helper's result, 20: owner or view wrong";

        for (const char* watch : {"-c", "-w1"}) {
            apitest::Child client({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                   apitest::ClientPath(), "-b", names.block, "-e", names.events,
                                   watch, "-t", "100"});
            std::string out;
            EXPECT_EQ(client.Finish(&out), 4) << out;
            EXPECT_NE(out.find(names.block + " belongs to user "), std::string::npos) << out;
            EXPECT_NE(out.find("(65534), not to this user"), std::string::npos) << out;
            EXPECT_EQ(out.find("report"), std::string::npos) << out;
        }
    }
}

// A phone whose names another user holds runs without its blocks, says so on
// its standard error, and leaves the other user's blocks as they were.
TEST(BlockOwnerTest, APhoneWhoseNamesAnotherUserHoldsSaysSoAndWritesNothingThere) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    zarn::testsupport::TempHome home;
    const auto names = apitest::UniqueNames(home);
    ShmObject block(names.block, ZARN_API_SHM_SIZE, 0600, kOtherUser, ForgedReport());
    ShmObject events(names.events, ZARN_API_EVENTS_SIZE, 0644, kOtherUser, "");
    ASSERT_TRUE(block.Ok() && events.Ok());

    std::string errors;
    const int status = AsThirdUser(
        [&] {
            apitest::FakePhone phone;
            CSharedMemoryApi api(phone, names);
            api.RaiseEvent(ZARN_EVENT_STARTED);
            return (api.HasBlock() ? 1 : 0) + (api.HasEvents() ? 2 : 0);
        },
        &errors);
    EXPECT_EQ(status, 0) << "1: the report block was taken, 2: the signal block";
    for (const std::string& name : {names.block, names.events})
        EXPECT_NE(errors.find("ZARN: API - shared memory " + name +
                              " is held by user nobody (65534); other programs get no "
                              "reports from this phone\n"),
                  std::string::npos)
            << errors;
    EXPECT_EQ(block.Content(ZARN_API_SHM_SIZE), ForgedReport());
    EXPECT_EQ(events.Content(ZARN_API_EVENTS_SIZE), std::string(ZARN_API_EVENTS_SIZE, '\0'));
}
