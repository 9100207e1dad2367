/*
 * Turns the program's arguments into three optional strings and runs one TFTP download with them.
 * GetSwitchValue keeps a missing switch (empty string) apart from an overlong value (nullopt).
 * ParseCommandLine passes both on unjudged, and RunDownload turns them into error codes before any
 * client is made.
 */
#include "CommandLine.h"

#include <strings.h>

#include "TftpClient.h"

std::optional<std::string> GetSwitchValue(const std::vector<std::string>& args,
                                          const std::string& name) {
    std::string key = name + ":";
    for (const std::string& arg : args) {
        if (arg.size() < key.size() || strncasecmp(arg.c_str(), key.c_str(), key.size()) != 0)
            continue;
        std::string value = arg.substr(key.size());
        if (!value.empty() && value.front() == '"') {
            size_t close = value.find('"', 1);
            // For "a b" in quotes the closing quote is at 4, so three characters from 1 are kept.
            // Without a closing quote everything after the first is kept.
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        if (value.size() > kMaxSwitchValueChars) return std::nullopt;
        return value;
    }
    return std::string();
}

FileferryArgs ParseCommandLine(const std::vector<std::string>& args) {
    FileferryArgs a;
    a.server = GetSwitchValue(args, "/tftp");
    a.localFile = GetSwitchValue(args, "/local_file");
    a.remoteFile = GetSwitchValue(args, "/remote_file");
    return a;
}

int RunDownload(const FileferryArgs& args, int timeoutMs) {
    if (!args.server || !args.remoteFile || !args.localFile) return TFTP_ERROR_INVALID_PARAM;
    if (args.server->empty()) return TFTP_ERROR_FILENOTFOUND;
    if (args.remoteFile->empty()) return TFTP_ERROR_ACCESSVIOLATION;
    if (args.localFile->empty()) return TFTP_ERROR_DISKFULL;
    CTftpClient::Limits limits;
    limits.timeoutMs = timeoutMs;
    CTftpClient client(limits);
    return client.GetFile(args.localFile->c_str(), args.server->c_str(), args.remoteFile->c_str(),
                          69);
}
