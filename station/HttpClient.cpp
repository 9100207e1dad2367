/*
 * Fetches one http or https address with libcurl, passing the body on in pieces and reporting a
 * failure both as an event and as the return value. Get clears the counters and runs the transfer
 * on the calling thread; meanwhile libcurl calls OnBody for data and OnProgress for the abort
 * flag. Both can stop the transfer, and Get then turns the outcome into one code, 0 for success.
 */
#include "HttpClient.h"

#include <curl/curl.h>

namespace {

// The library's process-wide state, set up once and released at exit.
struct CurlGlobal {
    CurlGlobal() { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
    ~CurlGlobal() {
        if (ok) curl_global_cleanup();
    }
    bool ok = false;
};

bool CurlReady() {
    // Set up on the first call, once even with several threads. A failed setup is remembered and
    // not tried again.
    static CurlGlobal global;
    return global.ok;
}

// Non-zero ends the transfer.
int OnProgress(void* abortFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(abortFlag)->load() ? 1 : 0;
}

}  // namespace

CHttpClient::CHttpClient(IHttpEvents& events) : m_events(events) {}

void CHttpClient::SetTimeouts(int connectMs, int totalMs) {
    m_connectMs = connectMs;
    m_totalMs = totalMs;
}

std::string CHttpClient::Escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps c >> 4 within 0..15; a negative char would index outside hex. A space
    // becomes "%20", and the UTF-8 bytes C3 A4 become "%C3%A4".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int CHttpClient::Fail(int code, const std::string& description) {
    m_events.FireError(code, description);
    return code;
}

size_t CHttpClient::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<CHttpClient*>(self);
    size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(client->m_curl), CURLINFO_RESPONSE_CODE, &status);
    // Returning the full length tells libcurl the data was taken, so the transfer ends normally
    // and Get can report the HTTP status.
    if (status < 200 || status >= 300) return length;  // an error answer's body is not passed on
    // Checked before the piece is passed on: with a limit of 1000 and 900 received, a piece of 200
    // is refused whole.
    if (client->m_received + length > client->m_maxBody) {
        client->m_tooLarge = true;
        return 0;  // stops the transfer
    }
    client->m_received += length;
    client->m_events.FireTransfer(data, length);
    return length;
}

int CHttpClient::Get(const std::string& url) {
    m_status = 0;
    m_received = 0;
    m_tooLarge = false;
    if (m_abort && m_abort->load()) return Fail(kErrAborted, "aborted");
    if (!CurlReady()) return Fail(kErrTransport, "HTTP library not available");
    CURL* curl = curl_easy_init();
    if (!curl) return Fail(kErrTransport, "HTTP library not available");
    m_curl = curl;
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so a 302 ends up in the status check below and is returned as an
    // error.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_totalMs));
    // Stops early when the server announces too large a size; OnBody covers answers whose size is
    // not known beforehand.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBody));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpClient::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    if (m_abort) {
        // libcurl leaves progress calls off by default, and without them the abort flag would not
        // be looked at during the transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, m_abort);
    }
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);
    // Must come before the cleanup, which frees the handle that holds the status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &m_status);
    curl_easy_cleanup(curl);
    m_curl = nullptr;

    // Tested first: when OnBody stops the transfer, rc is only a general write error and would be
    // reported as a transport failure.
    if (m_tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return Fail(kErrTooLarge, "answer larger than " + std::to_string(m_maxBody) + " bytes");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Fail(kErrAborted, "aborted");
    if (rc == CURLE_OPERATION_TIMEDOUT) return Fail(kErrTimeout, "timed out");
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
        return Fail(kErrBadUrl, curl_easy_strerror(rc));
    if (rc != CURLE_OK) return Fail(kErrTransport + rc, curl_easy_strerror(rc));
    if (m_status < 200 || m_status >= 300)
        return Fail(static_cast<int>(m_status), "HTTP status " + std::to_string(m_status));
    return 0;
}
