// Fileferry: downloads one file by TFTP; the exit status is the result
// (see TftpCodes.h for how results map to exit statuses).
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TftpClient.h"

namespace {

// ZARN_FILEFERRY_TIMEOUT_MS may shorten the server's silence time-out (tests);
// it never lengthens it.
int TimeoutMs() {
    const char* text = std::getenv("ZARN_FILEFERRY_TIMEOUT_MS");
    if (!text || !*text) return CTftpClient::kDefaultTimeoutMs;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > CTftpClient::kDefaultTimeoutMs)
        return CTftpClient::kDefaultTimeoutMs;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return TftpExitStatusFromResult(RunDownload(ParseCommandLine(args), TimeoutMs()));
}
