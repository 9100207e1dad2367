#pragma once
// The kernel's link notifications: tells the Wi-Fi monitor that a network
// adapter appeared or changed, so that it need not poll while the machine
// has no wireless adapter.
#include <memory>

enum class LinkNews {
    None,     // nothing new
    Changed,  // an adapter appeared or changed (or notifications were lost)
    Broken,   // the watch no longer works
};

class ILinkWatch {
public:
    virtual ~ILinkWatch() = default;
    // Readable when notifications wait.
    virtual int Fd() const = 0;
    // Reads every notification that waits.
    virtual LinkNews Drain() = 0;
};

// rtnetlink, the link group; null when the socket cannot be made.
std::unique_ptr<ILinkWatch> CreateKernelLinkWatch();
