#pragma once
// One phone per user: the first instance holds an exclusive lock on
// "zarn.lock" in the runtime folder and listens on "zarn-raise.sock" beside
// it; a later start finds the lock taken, asks the first over that socket to
// bring its window to the front, and ends. The folder must be a real folder
// of this user with no access for others; the socket is mode 0600 and only
// peers of the same user are served. No Qt here: the window watches
// ListenFd() and calls ServeOne() when it is readable.
#include <string>

namespace zarn::app {

class CSingleInstance {
public:
    enum class Role { First, Second, Error };

    explicit CSingleInstance(std::string folder);
    ~CSingleInstance();  // releases the lock and removes the socket it made
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the lock; First also starts listening. Error (with a text) when
    // the folder is unsafe or the lock file cannot be opened.
    Role Acquire(std::string* error = nullptr);
    int ListenFd() const { return m_listenFd; }
    // Answers one waiting request; true when it asked to raise the window.
    bool ServeOne();

    // The second start's request; true when the first instance answered.
    static bool AskToRaise(const std::string& folder, int timeoutMs);
    // The folder is a directory owned by this user, not a link, mode 0700.
    static bool IsPrivateFolder(const std::string& folder, std::string* why = nullptr);

    static constexpr const char* kLockName = "zarn.lock";
    static constexpr const char* kSocketName = "zarn-raise.sock";

private:
    bool Listen(std::string* error);

    std::string m_folder;
    int m_lockFd = -1;
    int m_listenFd = -1;
};

}  // namespace zarn::app
