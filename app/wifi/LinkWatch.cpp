/*
 * Opens an rtnetlink socket joined to the link group and condenses whatever has queued on it into
 * one LinkNews value. CreateKernelLinkWatch makes and binds the socket, then hands it to the watch
 * object, which owns it and closes it on destruction. Drain is meant for when Fd() is readable and
 * reads until the queue is empty, so one call can cover many notifications.
 */
#include "LinkWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ZarnApp.h"

namespace {

class CKernelLinkWatch final : public ILinkWatch {
public:
    explicit CKernelLinkWatch(int fd) : m_fd(fd) {}
    ~CKernelLinkWatch() override { close(m_fd); }
    CKernelLinkWatch(const CKernelLinkWatch&) = delete;
    CKernelLinkWatch& operator=(const CKernelLinkWatch&) = delete;

    int Fd() const override { return m_fd; }

    LinkNews Drain() override {
        LinkNews news = LinkNews::None;
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            sockaddr_nl from{};
            iovec io{buffer, sizeof buffer};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            const ssize_t n = recvmsg(m_fd, &message, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return news;
                if (errno == ENOBUFS) {  // the queue overflowed: something was missed
                    news = LinkNews::Changed;
                    // Messages may still be queued behind the error, so reading goes on until
                    // EAGAIN.
                    continue;
                }
                theApp.TraceF("WifiManager - link notifications failed, error %d", errno);
                return LinkNews::Broken;
            }
            if (n == 0) return news;
            if (from.nl_pid != 0) continue;  // only the kernel's
            if (message.msg_flags & MSG_TRUNC) {
                // A message cut short cannot be searched in full, so it counts as a change.
                news = LinkNews::Changed;
                continue;
            }
            int left = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                // Link removals (RTM_DELLINK) do not match, so they alone leave the news at None.
                if (h->nlmsg_type == RTM_NEWLINK) news = LinkNews::Changed;
            }
        }
    }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<ILinkWatch> CreateKernelLinkWatch() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        theApp.TraceF("WifiManager - no link notifications, error %d", errno);
        return nullptr;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        theApp.TraceF("WifiManager - no link notifications, error %d", errno);
        // No object owns the socket yet, so it is closed by hand, after the trace because close
        // may overwrite errno.
        close(fd);
        return nullptr;
    }
    return std::make_unique<CKernelLinkWatch>(fd);
}
