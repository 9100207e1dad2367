#pragma once
// A scripted CallManager for tests: listens on a loopback address, accepts
// the station's TCP connection, reads and writes SCCP frames, and records
// every message it receives with the time it arrived. Tests drive it
// directly (send, wait for, close) or hand it a script of steps that it plays
// on its own thread. Automatic replies answer a message id with frames (a
// KeepAliveAck for every KeepAlive, say) until the manager goes silent.
//
// By default a new connection replaces the one before it. With
// AcceptSeveral(true) it serves several stations at once: each connection
// keeps its number (1 for the first accepted), replies go back on the
// connection that asked, and SendFrameTo / WaitForMessageFrom name one.
// Sending and closing without a connection number act on the latest
// connection; waits without one look at every connection.
//
// The expectations in `sccp_expect` are written from the message tables on
// their own, not with the station's encoders, so that a fault in an encoder
// cannot hide in both.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"

namespace zarn::testsupport {

using Bytes = std::vector<uint8_t>;

// Little-endian field writer for expected and scripted messages.
class MessageBytes {
public:
    explicit MessageBytes(size_t length = 0) : m_bytes(length, 0) {}
    MessageBytes& U32At(size_t offset, uint32_t value);
    MessageBytes& TextAt(size_t offset, const std::string& text);  // no terminator added
    MessageBytes& BytesAt(size_t offset, const Bytes& bytes);
    const Bytes& Get() const { return m_bytes; }
    operator const Bytes&() const { return m_bytes; }

private:
    void Grow(size_t end);
    Bytes m_bytes;
};

// A whole frame: 8-byte header (length of id + payload, reserved 0) and the message.
Bytes Frame(uint32_t id, const Bytes& payload = {});
// A frame around an already built message (id included).
Bytes FrameMessage(const Bytes& message);
uint32_t ReadU32(const Bytes& bytes, size_t offset);

struct ReceivedMessage {
    int connection = 0;  // 1 for the first accepted connection
    uint32_t id = 0;
    Bytes message;  // from the id on
    std::chrono::steady_clock::time_point at;
};

class ScriptedCallManager {
public:
    struct Step {
        enum class Kind { SendBytes, Expect, Close, Silence, Pause } kind;
        Bytes bytes;        // SendBytes
        uint32_t id = 0;    // Expect
        int timeoutMs = 0;  // Expect, Pause
    };
    static Step Send(uint32_t id, const Bytes& payload = {}) {
        return {Step::Kind::SendBytes, Frame(id, payload), 0, 0};
    }
    static Step SendRaw(const Bytes& bytes) { return {Step::Kind::SendBytes, bytes, 0, 0}; }
    static Step Expect(uint32_t id, int timeoutMs = 5000) {
        return {Step::Kind::Expect, {}, id, timeoutMs};
    }
    static Step Close() { return {Step::Kind::Close, {}, 0, 0}; }
    static Step Silence() { return {Step::Kind::Silence, {}, 0, 0}; }
    static Step Pause(int ms) { return {Step::Kind::Pause, {}, 0, ms}; }

    // `prepare` runs before any connection is read: rules such as AutoReply
    // set there also answer a station that was already waiting to connect.
    explicit ScriptedCallManager(const std::string& address = "127.0.0.1", uint16_t port = 0,
                                 const std::function<void(ScriptedCallManager&)>& prepare = {});
    ~ScriptedCallManager();
    ScriptedCallManager(const ScriptedCallManager&) = delete;
    ScriptedCallManager& operator=(const ScriptedCallManager&) = delete;

    const std::string& Address() const { return m_address; }
    uint16_t Port() const { return m_port; }

    // Keeps earlier connections open when a new one comes (set before the
    // stations connect).
    void AcceptSeveral(bool several);
    // Waits until `count` connections have been accepted in all.
    bool WaitForConnection(int timeoutMs, int count = 1);
    int Connections() const;
    // Waits until the station closed the current connection.
    bool WaitForPeerClose(int timeoutMs);

    bool SendFrame(uint32_t id, const Bytes& payload = {});
    bool SendFrameTo(int connection, uint32_t id, const Bytes& payload = {});
    bool SendBytes(const Bytes& bytes);
    void CloseConnection();

    // Replies with `frames` to every message `id`, unless silent.
    void AutoReply(uint32_t id, std::vector<Bytes> frames);
    void SetSilent(bool silent);
    // Stops (or resumes) reading, so that the station's send buffer fills up.
    void SetReading(bool reading);
    // TCP segments with data that came in on a connection (0: the latest).
    uint32_t DataSegmentsIn(int connection = 0);
    // Descriptors of this process's established connections to this
    // CallManager (the stations' ends), asked of each socket itself.
    std::vector<int> StationSocketsHere() const;
    // Bytes of an unfinished frame that were left when the station closed.
    size_t TrailingBytesAtClose() const;

    // The first message with this id that no earlier wait returned.
    std::optional<ReceivedMessage> WaitForMessage(uint32_t id, int timeoutMs);
    // Likewise, among the messages of one connection.
    std::optional<ReceivedMessage> WaitForMessageFrom(int connection, uint32_t id, int timeoutMs);
    std::vector<ReceivedMessage> Received() const;
    std::vector<uint32_t> ReceivedIds() const;

    // Plays the steps on the script thread; WaitScript reports whether every
    // step passed (failures are described by Failures()).
    void Play(std::vector<Step> script);
    bool WaitScript(int timeoutMs);
    std::vector<std::string> Failures() const;

private:
    struct Client {
        int fd = -1;
        int connection = 0;
        Bytes inbound;  // an unfinished frame
    };
    void Run();
    void Accept();
    void ReadClient(int connection);
    // connection 0: the latest.
    void DropClient(bool byPeer, int connection = 0);
    bool Write(const Bytes& bytes, int connection = 0);
    Client* FindClient(int connection);  // m_lock held; 0: the latest

    std::string m_address;
    uint16_t m_port = 0;
    int m_listenFd = -1;
    zarn::platform::Event m_stop{zarn::platform::Event::Mode::Manual};
    std::thread m_io;
    std::thread m_script;

    mutable std::mutex m_lock;  // guards everything below
    std::condition_variable m_cv;
    std::vector<Client> m_clients;  // in the order accepted
    bool m_acceptSeveral = false;
    int m_connections = 0;
    bool m_peerClosed = false;
    std::vector<ReceivedMessage> m_received;
    std::vector<bool> m_taken;
    std::map<uint32_t, std::vector<Bytes>> m_autoReplies;
    bool m_silent = false;
    bool m_reading = true;
    size_t m_trailingAtClose = 0;
    bool m_scriptDone = true;
    std::vector<std::string> m_failures;
    std::mutex m_writeLock;  // one frame at a time on the wire
};

// Expected outbound messages (id and payload), from the message tables.
namespace sccp_expect {
Bytes IdOnly(uint32_t id);  // KeepAlive, the requests, Unregister
// OffHook (0x06) and OnHook (0x07): line instance and call reference.
Bytes OffHook(uint32_t lineInstance = 0, uint32_t callRef = 0);
Bytes OnHook(uint32_t lineInstance = 0, uint32_t callRef = 0);
Bytes Register(const std::string& mac, const std::array<uint8_t, 4>& ip, uint32_t deviceType);
Bytes KeypadButton(uint32_t button);
Bytes EnblocCall(const std::string& number);
Bytes Stimulus(uint32_t stimulus, uint32_t instance);
Bytes SpeedDialStatReq(uint32_t instance);
Bytes LineStatReq(uint32_t instance);
Bytes CapabilitiesRes();
Bytes OpenReceiveChannelAck(const std::array<uint8_t, 4>& ip, uint32_t port,
                            uint32_t passThruPartyId);
Bytes SoftKeyEvent(uint32_t event, uint32_t lineInstance, uint32_t callRef);
Bytes RegisterAvailableLines(uint32_t lines);
}  // namespace sccp_expect

}  // namespace zarn::testsupport
