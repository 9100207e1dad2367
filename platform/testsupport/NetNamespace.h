#pragma once
// Test helper: a network namespace of the test's own, with virtual links of
// chosen names, MACs and addresses, removed with everything in it when the
// object goes (and, for namespaces of crashed test processes, at the next
// start). Needs root and iproute2. Nothing in it reaches any other network.
#include <functional>
#include <string>
#include <vector>

namespace zarn::testsupport {

class NetNamespace {
public:
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }
    const std::string& Name() const { return m_name; }

    // Runs `ip -n <name> args...`; false (and Error()) when it fails.
    bool Ip(const std::vector<std::string>& args);
    // Adds a link (a dummy, or an empty bridge where the kernel has no dummy
    // links) with the MAC "aa:bb:cc:dd:ee:ff" and the addresses "a.b.c.d/n",
    // and brings it up unless told otherwise.
    bool AddLink(const std::string& name, const std::string& mac,
                 const std::vector<std::string>& addresses = {}, bool up = true);
    // Runs fn on a thread that has entered the namespace and waits for it:
    // interface lists and sockets made there belong to the namespace. False
    // (fn not run) when the thread cannot enter it.
    bool Run(const std::function<void()>& fn);

private:
    std::string m_name;
    bool m_ok = false;
    std::string m_error;
};

}  // namespace zarn::testsupport
