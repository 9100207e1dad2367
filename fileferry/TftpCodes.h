#pragma once
// Results of a TFTP download and how Fileferry's exit status carries them.
// Exit statuses are 0..255, so: 0 is success (the result -1), 255 stands for
// code 0 (a server error "not defined") and for server codes above 254, and
// every other code exits as itself.
enum TftpResult : int {
    TFTP_ERROR_NONE = -1,
    TFTP_ERROR_UNDEFINED = 0,
    TFTP_ERROR_FILENOTFOUND = 1,
    TFTP_ERROR_ACCESSVIOLATION = 2,
    TFTP_ERROR_DISKFULL = 3,
    TFTP_ERROR_ILLEGALOPERATION = 4,
    TFTP_ERROR_UNKNOWNTID = 5,
    TFTP_ERROR_FILEEXISTS = 6,
    TFTP_ERROR_NOSUCHUSER = 7,
    TFTP_ERROR_HOSTERROR = 8,
    TFTP_ERROR_INVALID_PARAM = 9,
    TFTP_ERROR_TIMEOUT = 10,
    TFTP_ERROR_INTERNALERROR = 11,
    TFTP_ERROR_NETWORK = 12,
    TFTP_ERROR_NO_SERVER = 13,
    TFTP_ERROR_FAILED_RESOLVE_SERVER = 14,
};

constexpr int kTftpExitUndefined = 255;

constexpr int TftpExitStatusFromResult(int result) {
    if (result == TFTP_ERROR_NONE) return 0;
    if (result <= 0 || result >= kTftpExitUndefined) return kTftpExitUndefined;
    return result;
}

constexpr int TftpResultFromExitStatus(int status) {
    if (status == 0) return TFTP_ERROR_NONE;
    if (status == kTftpExitUndefined) return TFTP_ERROR_UNDEFINED;
    return status;
}
