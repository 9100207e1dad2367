#pragma once
// HTTP client for the directory and login services: a synchronous GET whose
// body arrives through transfer events and whose failures arrive through an
// error event. Every call is bounded by a connect and a total time-out and
// the body by a size cap. Only http and https; no redirects; the library's
// debug output stays off (a URL may carry a PIN, so no description holds it).
#include <atomic>
#include <cstddef>
#include <string>

class IHttpEvents {
public:
    virtual ~IHttpEvents() = default;
    virtual void FireTransfer(const char* data, size_t length) = 0;
    virtual void FireError(int code, const std::string& description) = 0;
};

class CHttpClient {
public:
    // Error codes besides the HTTP status (300..599) of a refused answer.
    static constexpr int kErrTimeout = 258;
    static constexpr int kErrTooLarge = 8;
    static constexpr int kErrBadUrl = 87;
    static constexpr int kErrAborted = 995;
    static constexpr int kErrTransport = 1000;  // plus the transport's own code

    explicit CHttpClient(IHttpEvents& events);

    void SetTimeouts(int connectMs, int totalMs);
    void SetMaxBodyBytes(size_t bytes) { m_maxBody = bytes; }
    // Once the flag is set (from any thread), the transfer under way ends with
    // kErrAborted; the library looks at it at least once a second, while it
    // resolves, connects or waits for data.
    void SetAbortFlag(const std::atomic<bool>* flag) { m_abort = flag; }

    // 0 when a 2xx answer arrived whole; otherwise the code given to FireError.
    int Get(const std::string& url);
    long LastStatus() const { return m_status; }

    // Percent-encoding of a query value (RFC 3986: all but unreserved characters).
    static std::string Escape(const std::string& text);

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    int Fail(int code, const std::string& description);

    IHttpEvents& m_events;
    int m_connectMs = 5000;
    int m_totalMs = 15000;
    size_t m_maxBody = 1024 * 1024;  // [bytes]
    size_t m_received = 0;
    bool m_tooLarge = false;
    long m_status = 0;
    void* m_curl = nullptr;  // during Get only
    const std::atomic<bool>* m_abort = nullptr;
};
