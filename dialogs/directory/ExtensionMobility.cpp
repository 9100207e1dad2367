/*
 * Asks an HTTP service whether a user is logged in on a device, and logs users in and out.
 * CheckState, Login and Logout all take their URL from BaseUrl, extend it if needed, let Fetch do
 * the blocking request and read the outcome from the XML held in an Answer. Success is judged by
 * words in that XML, not by the request alone. Failures come back as text in the result.
 */
#include "ExtensionMobility.h"

#include "Directory.h"
#include "HttpClient.h"
#include "ProductSettings.h"
#include "XmlParser.h"
#include "ZarnApp.h"

// Serves as event sink for the request and as holder of the parsed document, so one object carries
// an exchange from the first byte to the last lookup.
struct CExtensionMobility::Answer : IHttpEvents {
    void FireTransfer(const char* data, size_t length) override { body.append(data, length); }
    void FireError(int code, const std::string& description) override { error = description; }
    // The text of the element at the path; empty when there is none.
    std::string Text(const std::string& path) {
        return parsed && xml.SelectPath(path) ? xml.Text() : std::string();
    }
    std::string body;
    std::string error;
    bool parsed = false;
    CXmlParser xml;
};

namespace {

// Overwrites a text that held a secret before it is freed.
void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeros as useless.
    // The text is cleared only afterwards, because the loop needs its size.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

CExtensionMobility::CExtensionMobility(std::string serviceHost, std::string mac)
    : m_serviceHost(TrimBlanks(serviceHost)), m_mac(std::move(mac)) {}

void CExtensionMobility::SetTimeouts(int connectMs, int totalMs) {
    m_connectMs = connectMs;
    m_totalMs = totalMs;
}

// The device name is appended directly to the configured prefix, so that setting has to end where
// the name belongs. Callers add "&..." parameters, which means the result must already contain a
// query.
std::string CExtensionMobility::BaseUrl() const {
    std::string prefix = TrimBlanks(ReadProductSetting("sEMURL"));
    if (!prefix.empty()) return prefix + DeviceName();
    // "host" or "host:port"; the host part must be a plain name or address.
    std::string host = m_serviceHost, port;
    size_t colon = host.rfind(':');
    // Both searches finding the same colon means there is just one: "host:8080" is split, while an
    // address with several colons is left whole. "host:" and "host:abc" give an empty URL.
    if (colon != std::string::npos && host.find(':') == colon) {
        port = host.substr(colon + 1);
        host.resize(colon);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {};
    }
    host = UrlHost(host);
    if (host.empty()) return {};
    return "http://" + host + (port.empty() ? "" : ":" + port) +
           "/emapp/EMAppServlet?device=" + DeviceName();
}

// True means the document is complete and parsed. On false, answer.error holds a text, preferably
// the one the client reported.
bool CExtensionMobility::Fetch(const std::string& url, Answer& answer) {
    CHttpClient http(answer);
    http.SetTimeouts(m_connectMs, m_totalMs);
    http.SetMaxBodyBytes(kMaxBodyBytes);
    if (http.Get(url) != 0) {
        if (answer.error.empty()) answer.error = "the request failed";
        return false;
    }
    answer.parsed = answer.xml.Input(answer.body) && answer.xml.EndInput();
    if (!answer.parsed) {
        answer.error = "the answer is not well-formed XML";
        return false;
    }
    return true;
}

CExtensionMobility::StateResult CExtensionMobility::CheckState() {
    StateResult result;
    std::string url = BaseUrl();
    if (url.empty()) {
        result.error = "no extension-mobility service is configured";
        return result;
    }
    theApp.TraceF("EM state check, URL [%s]", url.c_str());
    Answer answer;
    if (!Fetch(url, answer)) {
        result.error = answer.error;
        return result;
    }
    // Logged in when one of the soft keys offers the logout.
    result.state = State::LoggedOut;
    // Positions count from 1 and the loop ends at the first missing key, so an answer without soft
    // keys means logged out.
    for (int i = 1;
         answer.xml.SelectPath("/CiscoIPPhoneText/SoftKeyItem[" + std::to_string(i) + "]"); ++i) {
        if (answer.Text("/CiscoIPPhoneText/SoftKeyItem[" + std::to_string(i) + "]/URL")
                .find("doLogout=true") != std::string::npos) {
            result.state = State::LoggedIn;
            break;
        }
    }
    return result;
}

CExtensionMobility::Result CExtensionMobility::Login(const std::string& userId,
                                                     const std::string& pin) {
    Result result;
    // Stored before the attempt, so the user ID is kept even when the login fails.
    WriteProductSetting("sEMUserID", userId);
    std::string base = BaseUrl();
    if (base.empty()) {
        result.reason = "no extension-mobility service is configured";
        return result;
    }
    // The traced URL is built without the PIN, which is added only to a second string afterwards;
    // keep this order so that the PIN stays out of the trace. Escaping keeps a character such as
    // "&" in a value from starting a new parameter.
    std::string withUser = base + "&userid=" + CHttpClient::Escape(userId);
    theApp.TraceF("EM login, URL [%s]", withUser.c_str());
    std::string url = withUser + "&seq=" + CHttpClient::Escape(pin);
    Answer answer;
    bool fetched = Fetch(url, answer);
    // Done before the result is examined, so that success and failure both pass through it.
    Wipe(url);
    if (!fetched) {
        result.reason = answer.error;
        return result;
    }
    result.ok = answer.Text("/CiscoIPPhoneText/Text").find("Login Successful") != std::string::npos;
    if (!result.ok) {
        // A refusal may come as an input form or as a text page, so both prompts are tried; the
        // reason stays empty if neither has one.
        result.reason = answer.Text("/CiscoIPPhoneInput/Prompt");
        if (result.reason.empty()) result.reason = answer.Text("/CiscoIPPhoneText/Prompt");
    }
    return result;
}

CExtensionMobility::Result CExtensionMobility::Logout() {
    Result result;
    std::string base = BaseUrl();
    if (base.empty()) {
        result.reason = "no extension-mobility service is configured";
        return result;
    }
    std::string url = base + "&doLogout=true";
    theApp.TraceF("EM logout, URL [%s]", url.c_str());
    Answer answer;
    if (!Fetch(url, answer)) {
        result.reason = answer.error;
        return result;
    }
    result.ok =
        answer.Text("/CiscoIPPhoneText/Text").find("Logout Successful") != std::string::npos;
    if (!result.ok) result.reason = answer.Text("/CiscoIPPhoneText/Prompt");
    return result;
}
