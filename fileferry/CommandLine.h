#pragma once
// Fileferry's command line: "/tftp:<server>", "/remote_file:<name>" and
// "/local_file:<path>", in any order and letter case, each one argument.
#include <optional>
#include <string>
#include <vector>

constexpr size_t kMaxSwitchValueChars = 999;

// The value of the first argument that starts with `name` followed by ':'
// (compared without regard to case); a value in double quotes loses them.
// Empty when the switch is missing; nullopt when the value is too long.
std::optional<std::string> GetSwitchValue(const std::vector<std::string>& args,
                                          const std::string& name);

struct FileferryArgs {
    std::optional<std::string> server, localFile, remoteFile;
};
FileferryArgs ParseCommandLine(const std::vector<std::string>& args);

// Checks the three values and runs the transfer; a TftpResult.
int RunDownload(const FileferryArgs& args, int timeoutMs);
