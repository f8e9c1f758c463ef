// SPDX-License-Identifier: MIT
// Two processes on vcan0, CAN1: here and CAN2: in a forked child, exchanging
// numbered frames both ways for ten seconds. Acknowledged bursts are smaller
// than what the socket alone holds, so their loss-free arrival does not rest
// on the receive thread being scheduled in time; at full speed only the
// count is promised: received + dropped = what the other side sent.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "guest_support.h"
#include "telmira_platform/can_devices.h"

namespace telmira::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kExchangeTime = std::chrono::seconds(10);
// A generous bound that only a lost, uncounted frame or a dead peer misses.
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr unsigned kBurst = 500;  // below the ~550 frames the socket buffer holds
constexpr unsigned kChunk = 64;   // frames sent between reads at full speed

struct Side {
    uint8_t port;
    uint8_t marker;  // in every frame this side sends
};

constexpr Side kParent{1, 0xA1};
constexpr Side kChild{2, 0xC2};

// Frame `seq` of a side: standard and extended in turn, the number in the
// identifier and the first data bytes, the side's marker after it.
CAN_Message Numbered(const Side& side, uint32_t seq) {
    const uint8_t mode = seq & 1;
    const uint32_t id = (mode ? 0x1234500 : 0x500) + (seq & 0xFF);
    return Message(mode, id, 0, 8,
                   {uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq >> 16), uint8_t(seq >> 24), side.marker,
                    uint8_t(~side.marker), 0x55, uint8_t(mode)});
}

uint32_t SeqOf(const CAN_Message& message) {
    uint32_t seq;
    std::memcpy(&seq, message.Data, sizeof seq);
    return seq;
}

// What one side saw of the other's frames.
struct Report {
    uint64_t sent = 0;      // frames this side sent successfully
    uint64_t received = 0;  // the other side's frames read, each byte-exact and in order
    uint64_t dropped = 0;   // the port's drop count at the end
    uint64_t faults = 0;    // frames out of order, duplicated, wrong or missing
};

class Pipe {
public:
    Pipe() {
        if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Pipe() {
        for (int end : ends_)
            if (end >= 0) close(end);
    }
    int In() const { return ends_[0]; }
    int Out() const { return ends_[1]; }

private:
    int ends_[2];
};

// The two ends a side uses: one from the other side, one to it.
struct Link {
    int from;
    int to;
};

template <typename T>
bool Put(const Link& link, const T& value) {
    return write(link.to, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

template <typename T>
bool Take(const Link& link, T& value) {
    pollfd wait{link.from, POLLIN, 0};
    const int waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline).count();
    return poll(&wait, 1, waitMs) == 1 && read(link.from, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// One frame of `from`, which must be frame `next` or later.
void Check(const Side& from, const CAN_Message& message, uint32_t& next, Report& report) {
    const uint32_t seq = SeqOf(message);
    if (seq < next || Hex(message) != Hex(Numbered(from, seq))) {
        ++report.faults;
        return;
    }
    next = seq + 1;
    ++report.received;
}

// What waits on the port now, up to `limit` frames.
void ReadWaiting(const Side& self, const Side& from, uint32_t& next, Report& report, unsigned limit = UINT_MAX) {
    CAN_Message message;
    for (unsigned n = 0; n < limit && CAN_ReceiveMsg(0, self.port, &message) == CAN_OK; ++n) {
        Check(from, message, next, report);
    }
}

void SendBurst(const Side& self, uint32_t first, unsigned count, Report& report) {
    for (uint32_t seq = first; seq < first + count; ++seq) {
        const CAN_Message message = Numbered(self, seq);
        if (CAN_SendMsg(0, self.port, &message) == CAN_OK) ++report.sent;
    }
}

// Frames `first` to `first + count - 1` of `from`, exactly these, in order.
void ReadBurst(const Side& self, const Side& from, uint32_t first, unsigned count, Report& report) {
    const auto deadline = Clock::now() + kDeadline;
    uint32_t next = first;
    const uint64_t wanted = report.received + count;
    while (report.received < wanted && Clock::now() < deadline) {
        pollfd wait{telmira_can_wait_descriptor(self.port), POLLIN, 0};
        poll(&wait, 1, 100);
        ReadWaiting(self, from, next, report);
    }
    report.faults += (next != first + count) + (wanted - report.received);
}

// Each round the parent says whether to go on; both send a burst, read the
// other's whole burst, acknowledge it and wait for their own to be
// acknowledged before the next.
void Acknowledged(bool leads, const Side& self, const Side& from, const Link& link, Report& report) {
    const auto end = Clock::now() + kExchangeTime;
    for (uint32_t round = 0;; ++round) {
        bool more = Clock::now() < end;
        if (!(leads ? Put(link, more) : Take(link, more))) return void(++report.faults);
        if (!more) return;
        SendBurst(self, round * kBurst, kBurst, report);
        ReadBurst(self, from, round * kBurst, kBurst, report);
        const char ack = 'a';
        char peerAck = 0;
        if (!Put(link, ack) || !Take(link, peerAck)) return void(++report.faults);
    }
}

// Chunks sent as fast as the interface takes them, with a quarter chunk read
// between chunks, so that the queues fill and drop; then both tell what
// they sent and read until every frame of the other is read or counted as
// dropped.
void FullSpeed(bool, const Side& self, const Side& from, const Link& link, Report& report) {
    const auto end = Clock::now() + kExchangeTime;
    uint32_t next = 0;
    for (uint32_t seq = 0; Clock::now() < end; seq += kChunk) {
        SendBurst(self, seq, kChunk, report);
        ReadWaiting(self, from, next, report, kChunk / 4);
    }
    uint64_t peerSent = 0;
    if (!Put(link, report.sent) || !Take(link, peerSent)) return void(++report.faults);
    const auto deadline = Clock::now() + kDeadline;
    while (report.received + telmira_can_receive_overruns(self.port) < peerSent && Clock::now() < deadline) {
        pollfd wait{telmira_can_wait_descriptor(self.port), POLLIN, 0};
        poll(&wait, 1, 10);
        ReadWaiting(self, from, next, report);
    }
    ReadWaiting(self, from, next, report);
}

using Exchange = void (*)(bool leads, const Side& self, const Side& from, const Link& link, Report& report);

Report Run(Exchange exchange, bool leads, const Side& self, const Side& from, const Link& link) {
    Report report;
    if (CAN_Init(0, self.port) != CAN_OK ||
        CAN_ConfigWithoutStructure(0, self.port, 0, 0xFFFFFFFF, CAN_BAUD_500K) != CAN_OK) {
        report.faults = 1;
        return report;
    }
    // Neither sends before the other listens.
    const char ready = 'r';
    char peerReady = 0;
    if (Put(link, ready) && Take(link, peerReady))
        exchange(leads, self, from, link, report);
    else
        ++report.faults;
    report.dropped = telmira_can_receive_overruns(self.port);
    CAN_Reset(0, self.port);
    return report;
}

// A fork is safe only while this process runs one thread.
int Threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// The kernel lists a joined thread until its exit has finished, which may
// be a while after the join returns on a loaded machine; a thread still
// running (a port left open) stays past the deadline.
bool OneThreadWithin(std::chrono::seconds deadline) {
    const Clock::time_point end = Clock::now() + deadline;
    while (Threads() != 1) {
        if (Clock::now() > end) return false;
        usleep(1000);
    }
    return true;
}

struct Outcome {
    Report parent;
    Report child;
};

// The child runs its side and sends its report up the pipe.
Outcome Exchanged(Exchange exchange) {
    Pipe down, up;
    Outcome outcome;
    const pid_t child = fork();
    if (child == 0) {
        const Report report = Run(exchange, false, kChild, kParent, {down.In(), up.Out()});
        _exit(Put(Link{down.In(), up.Out()}, report) ? 0 : 1);
    }
    if (child < 0) return outcome;
    outcome.parent = Run(exchange, true, kParent, kChild, {up.In(), down.Out()});
    if (!Take(Link{up.In(), down.Out()}, outcome.child)) outcome.child.faults = 1;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++outcome.child.faults;
    return outcome;
}

void Print(const char* what, const Outcome& outcome) {
    for (const auto& [name, report] : {std::pair{"parent", outcome.parent}, std::pair{"child", outcome.child}}) {
        std::printf("%s exchange, %s: sent %llu, received %llu, dropped %llu\n", what, name,
                    static_cast<unsigned long long>(report.sent), static_cast<unsigned long long>(report.received),
                    static_cast<unsigned long long>(report.dropped));
    }
}

class ExchangeTest : public SocketCanTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(OneThreadWithin(kDeadline))
            << Threads() << " threads: no port may be open when the child is forked";
    }
};

TEST_F(ExchangeTest, AcknowledgedBurstsBothWaysLoseNothing) {
    const Outcome outcome = Exchanged(Acknowledged);
    Print("acknowledged", outcome);
    EXPECT_GE(outcome.parent.sent, 2u * kBurst) << "more than one round";
    for (const auto& [mine, theirs] :
         {std::pair{outcome.parent, outcome.child}, std::pair{outcome.child, outcome.parent}}) {
        EXPECT_EQ(mine.faults, 0u);
        EXPECT_EQ(mine.received, theirs.sent);
        EXPECT_EQ(mine.dropped, 0u);
    }
}

TEST_F(ExchangeTest, FullSpeedBothWaysCountsEveryLoss) {
    const Outcome outcome = Exchanged(FullSpeed);
    Print("full-speed", outcome);
    for (const auto& [mine, theirs] :
         {std::pair{outcome.parent, outcome.child}, std::pair{outcome.child, outcome.parent}}) {
        EXPECT_GT(theirs.sent, 0u);
        EXPECT_GT(mine.dropped, 0u) << "both send four times as fast as they read";
        EXPECT_EQ(mine.faults, 0u) << "order kept, byte-exact, no duplicates";
        EXPECT_EQ(mine.received + mine.dropped, theirs.sent);
    }
}

}  // namespace
}  // namespace telmira::test
