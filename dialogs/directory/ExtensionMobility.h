#pragma once
// The extension-mobility service of this phone: asks whether the device is
// logged in, logs a user in with user ID and PIN, logs out. Each request is
// an HTTP(S) GET whose XML answer is kept in memory. The PIN is used for the
// one request only: never stored, traced or kept.
#include <string>

class CExtensionMobility {
public:
    static constexpr size_t kMaxBodyBytes = 64 * 1024;  // [bytes] of one answer

    enum class State { LoggedIn, LoggedOut, Failed };
    struct StateResult {
        State state = State::Failed;
        std::string error;  // why the state is unknown
    };
    struct Result {
        bool ok = false;
        std::string reason;  // the service's prompt, or why the request failed
    };

    // serviceHost: "host[:port]" of the service (may be empty); mac: 12 hex digits.
    CExtensionMobility(std::string serviceHost, std::string mac);

    void SetTimeouts(int connectMs, int totalMs);

    std::string DeviceName() const { return "SEP" + m_mac; }
    // "sEMURL" (trimmed) followed by the device name when the setting is set,
    // else "http://<host>/emapp/EMAppServlet?device=<device>"; empty when
    // there is neither a setting nor a usable host.
    std::string BaseUrl() const;

    StateResult CheckState();
    // Stores the user ID as "sEMUserID" before the request, whatever its outcome.
    Result Login(const std::string& userId, const std::string& pin);
    Result Logout();

private:
    struct Answer;
    bool Fetch(const std::string& url, Answer& answer);

    std::string m_serviceHost;
    std::string m_mac;
    int m_connectMs = 5000;
    int m_totalMs = 15000;
};
