// zarn-api-client: an example program for the phone's control API. It sends
// one request and prints the answer, and/or prints the phone's reports as
// they come. It needs nothing but <zarn/zarn_api.h>.
//
//   zarn-api-client [options] [REQUEST]
//     -s, --socket PATH   request socket (default: control.sock in
//                         $XDG_RUNTIME_DIR/zarn, else in /tmp/zarn-<uid>)
//     -b, --block NAME    report block (default /ZARN_API_Shared_Memory)
//     -e, --events NAME   signal block (default /ZARN_API_Events)
//     -c, --current       print the report in the block first
//     -w, --watch N       print the next N reports (0: until interrupted)
//     -t, --timeout MS    stop waiting for a report after MS milliseconds
//     -h, --help
//   $ZARN_API_SUFFIX, when set, is appended to the three default names.
//
// Output: "result <code>" for the request; "report code=<n> callref=<text>
// text1=<quoted> text2=... text3=... text4=... number1=<n> number2=<n>
// number3=<n> connected=<0|1>" per report. Reports raised while the request
// runs count as coming after it. Watching follows the reports, so that the
// phone keeps each one until it is printed; reports missed all the same are
// counted on standard error. The blocks are read only when they are this
// user's and closed to others; otherwise the client says whose they are.
// Exit status: 0 done, 1 a report did not come in time, 2 bad usage, 3 no
// answer on the socket, 4 the blocks cannot be opened or are not this user's.
#include <fcntl.h>
#include <getopt.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zarn/zarn_api.h"

namespace {

constexpr int kRequestSliceMs = 20;  // [ms] between looks at the request while it runs

struct Options {
    std::string socketPath, block, events, request;
    bool hasRequest = false;
    bool current = false;
    long watch = -1;  // -1: no watching
    long timeoutMs = -1;
};

std::string Suffix() {
    const char* s = std::getenv("ZARN_API_SUFFIX");
    return s ? s : "";
}

std::string DefaultSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? std::string(runtime) + "/zarn"
                                             : "/tmp/zarn-" + std::to_string(getuid());
    return folder + "/" + ZARN_API_SOCKET_NAME + Suffix();
}

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: zarn-api-client [-s socket] [-b block] [-e events] [-c] [-w count]\n"
                 "                       [-t milliseconds] [REQUEST]\n"
                 "  REQUEST     e.g. MakeCall:600, AcceptCall, EndCall, HoldCall,\n"
                 "              ResumeCall, TransferCall:601, SendDTMFDigits:12#,\n"
                 "              AllowSoftphonePopup:false, IgnoreCall\n"
                 "  -s socket   request socket (default: control.sock in\n"
                 "              $XDG_RUNTIME_DIR/zarn, else in /tmp/zarn-<uid>)\n"
                 "  -b name     report block (default /ZARN_API_Shared_Memory)\n"
                 "  -e name     signal block (default /ZARN_API_Events)\n"
                 "  -c          print the current report first\n"
                 "  -w count    print the next count reports (0: until interrupted)\n"
                 "  -t ms       give up when a report takes longer (exit status 1)\n"
                 "$ZARN_API_SUFFIX is appended to the default names.\n"
                 "Exit status: 0 done, 1 no report in time, 2 bad usage, 3 no answer\n"
                 "on the socket, 4 the shared blocks cannot be opened or are not this\n"
                 "user's.\n");
}

bool SendAll(int fd, const void* data, size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t size) {
    auto p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Sends the request and returns true with its result code.
bool Request(const std::string& path, const std::string& request, int32_t* result) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    auto length = static_cast<uint32_t>(request.size());
    unsigned char prefix[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    unsigned char answer[4];
    ok = ok && SendAll(fd, prefix, 4) && SendAll(fd, request.data(), request.size()) &&
         ReceiveAll(fd, answer, 4);
    close(fd);
    if (ok)
        *result = static_cast<int32_t>(answer[0] | (answer[1] << 8) | (answer[2] << 16) |
                                       (static_cast<uint32_t>(answer[3]) << 24));
    return ok;
}

std::string UserName(uid_t uid) {
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
    return std::to_string(uid);
}

// Why zarn_api_open refused, on standard error.
void SayWhyNotOpened(int result, const zarn_api_blocks& b) {
    if (result == ZARN_API_OPEN_NOT_OWN && b.owner != geteuid()) {
        std::fprintf(stderr,
                     "zarn-api-client: %s belongs to user %s, not to this user; it is not "
                     "read\n",
                     b.failed, UserName(b.owner).c_str());
    } else if (result == ZARN_API_OPEN_NOT_OWN) {
        std::fprintf(stderr,
                     "zarn-api-client: %s may be opened by other users (mode %04o); it is not "
                     "read\n",
                     b.failed, static_cast<unsigned>(b.mode));
    } else {
        std::fprintf(stderr, "zarn-api-client: the phone's shared block %s cannot be opened: %s\n",
                     b.failed, std::strerror(b.error));
    }
}

std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void PrintReport(const zarn_api_report& r, const void* events) {
    std::printf(
        "report code=%d callref=%s text1=%s text2=%s text3=%s text4=%s number1=%d "
        "number2=%d number3=%d connected=%u\n",
        r.code, r.callref, Quoted(r.text1).c_str(), Quoted(r.text2).c_str(),
        Quoted(r.text3).c_str(), Quoted(r.text4).c_str(), r.number1, r.number2, r.number3,
        zarn_api_load_word(events, ZARN_API_EV_CONNECTED));
    std::fflush(stdout);
}

bool ParseNumber(const char* text, long* value) {
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return *text && !*end && *value >= 0 && *value <= INT_MAX;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.socketPath = DefaultSocket();
    o.block = ZARN_API_SHM_NAME + Suffix();
    o.events = ZARN_API_EVENTS_NAME + Suffix();
    static const option kLong[] = {
        {"socket", required_argument, nullptr, 's'}, {"block", required_argument, nullptr, 'b'},
        {"events", required_argument, nullptr, 'e'}, {"current", no_argument, nullptr, 'c'},
        {"watch", required_argument, nullptr, 'w'},  {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "s:b:e:cw:t:h", kLong, nullptr)) != -1;) {
        switch (c) {
            case 's':
                o.socketPath = optarg;
                break;
            case 'b':
                o.block = optarg;
                break;
            case 'e':
                o.events = optarg;
                break;
            case 'c':
                o.current = true;
                break;
            case 'w':
                if (!ParseNumber(optarg, &o.watch)) return Usage(stderr), 2;
                break;
            case 't':
                if (!ParseNumber(optarg, &o.timeoutMs)) return Usage(stderr), 2;
                break;
            case 'h':
                Usage(stdout);
                return 0;
            default:
                Usage(stderr);
                return 2;
        }
    }
    if (optind + 1 < argc) return Usage(stderr), 2;
    if (optind < argc) o.hasRequest = true, o.request = argv[optind];
    if (!o.hasRequest && !o.current && o.watch < 0) return Usage(stderr), 2;

    zarn_api_blocks blocks{};
    const void* block = nullptr;
    void* events = nullptr;
    uint32_t seen = 0;
    int slot = -1;
    if (o.current || o.watch >= 0) {
        // Read-write to follow when watching; read-only still serves, without.
        int opened = zarn_api_open(o.block.c_str(), o.events.c_str(), o.watch >= 0, &blocks);
        if (opened != ZARN_API_OPEN_DONE) {
            SayWhyNotOpened(opened, blocks);
            return 4;
        }
        block = blocks.block;
        events = blocks.events;
        // Taken before the request, so that its reports count as new.
        seen = zarn_api_load_word(events, ZARN_API_EV_REPORTS);
        if (blocks.events_writable) slot = zarn_api_follow(events, &seen);
        if (o.current) {
            zarn_api_report r;
            zarn_api_read_report(block, events, &r);
            PrintReport(r, events);
        }
    }
    // The phone holds each report until this follower has copied it, so the
    // reports are copied while the request runs (a transfer reports between
    // its steps) and printed after its result.
    std::vector<zarn_api_report> early;
    auto take = [&](int timeoutMs, zarn_api_report* r) {
        uint32_t missed = 0;
        if (!zarn_api_next_report(block, events, &slot, &seen, r, &missed, timeoutMs)) return false;
        if (missed != 0) std::fprintf(stderr, "zarn-api-client: %u reports missed\n", missed);
        return true;
    };
    if (o.hasRequest) {
        int32_t result = 0;
        bool answered = false;
        std::atomic<bool> done{false};
        std::thread request([&] {
            answered = Request(o.socketPath, o.request, &result);
            done = true;
        });
        while (o.watch >= 0 && !done) {
            zarn_api_report r;
            if (take(kRequestSliceMs, &r)) early.push_back(r);
        }
        request.join();
        if (!answered) {
            zarn_api_unfollow(events, slot);
            std::fprintf(stderr, "zarn-api-client: no answer on %s\n", o.socketPath.c_str());
            return 3;
        }
        std::printf("result %d\n", result);
        std::fflush(stdout);
    }
    int status = 0;
    for (long printed = 0; o.watch >= 0 && (o.watch == 0 || printed < o.watch); ++printed) {
        // Each wait is for the next report; -t bounds every one of them.
        zarn_api_report r;
        if (static_cast<size_t>(printed) < early.size()) {
            r = early[static_cast<size_t>(printed)];
        } else if (!take(static_cast<int>(o.timeoutMs), &r)) {
            std::fprintf(stderr, "zarn-api-client: no report in time\n");
            status = 1;
            break;
        }
        PrintReport(r, events);
    }
    zarn_api_unfollow(events, slot);
    zarn_api_close(&blocks);
    return status;
}
