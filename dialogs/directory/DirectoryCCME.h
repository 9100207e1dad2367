#pragma once
// The CallManager Express local directory: an HTTP GET of
// "<base>?l=&f=<term>" whose XML answer lists DirectoryEntry elements with a
// Name and a Telephone. The base is the "sCCMEURL" setting when set, else
// "http://<TftpServer>/localdirectory/search". Searches run on a worker
// thread of the back-end's own; destruction aborts the one under way and
// joins the worker, so nothing outlives the back-end.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Directory.h"

class CDirectoryCCME : public CDirectory {
public:
    static constexpr size_t kMaxBodyBytes = 512 * 1024;  // [bytes] of one answer
    static constexpr int kMaxResults = 1000;             // records kept when no maximum is given
    static constexpr int kErrNoServer = 87;              // no usable server address
    static constexpr int kErrBadAnswer = 13;             // the answer is not a directory

    explicit CDirectoryCCME(zarn::platform::HWND owner);
    ~CDirectoryCCME() override;

    void SetTimeouts(int connectMs, int totalMs);  // [ms] of each query

    bool Connect() override;
    bool ReservedQuery() override { return true; }
    // Hands the terms to the worker. A search still under way is abandoned
    // (no records, no notice) and the latest terms run next; terms that were
    // still waiting are replaced. Always true. Each search ends with the notice: wParam 0 with the
    // entries found, or a failure code with an error record in the list.
    bool StartSearch(const std::string& first, const std::string& last, int maxResults) override;
    void StopSearch() override;
    bool Disconnect() override;
    bool IsConnected() override { return true; }
    void InitializeParameters(const std::string&, const std::string&, const std::string&,
                              const std::string&) override;

    // The URL of one query: the term is the first-name term without trailing
    // blanks, else the last-name term; percent-encoded.
    static std::string QueryUrl(const std::string& base, const std::string& first,
                                const std::string& last);
    // The base URL from the settings; empty when there is no usable server.
    static std::string BaseUrl();

private:
    struct Terms {
        std::string first, last;
        int maxResults = 0;
    };
    void Run();
    void Search(const Terms& terms);
    void Fail(int code, const std::string& description);

    std::mutex m_workLock;
    std::condition_variable m_wake;
    std::optional<Terms> m_pending;    // guarded by m_workLock
    bool m_stop = false;               // guarded by m_workLock
    std::atomic<bool> m_abort{false};  // ends the query under way: newer terms or destruction
    std::atomic<int> m_connectMs{5000};
    std::atomic<int> m_totalMs{15000};
    std::thread m_worker;  // last: starts once the rest exists
};
