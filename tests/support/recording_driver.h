/* SPDX-License-Identifier: MIT */
// A stream driver for tests: records every operation with all its arguments
// and answers from a script.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "telmira_platform/stream_driver.h"

namespace telmira::test {

using Bytes = std::vector<uint8_t>;

enum class Op { Open, SetTimeouts, IoControl, Read, Write, Close };

struct DriverCall {
    Op op = Op::Open;
    unsigned device = 0;  // n of CANn:
    platform::OpenRequest open;
    COMMTIMEOUTS timeouts{};
    DWORD code = 0;
    DWORD value = 0;  // the 32-bit value at the control request's input address
    bool hasInput = false;
    DWORD inSize = 0;
    bool hasOutput = false;
    DWORD outSize = 0;
    bool hasCount = false;  // a returned-length or transferred-count pointer
    DWORD size = 0;         // read or write length
    Bytes bytes;            // written, or delivered by a read
};

class RecordingDriver : public platform::StreamDriver {
public:
    static constexpr unsigned kAlways = std::numeric_limits<unsigned>::max();
    static constexpr DWORD kAnyCode = 0;

    // The next `times` calls of `op` fail with `error`; for IoControl only
    // those with `code`, unless it is kAnyCode.
    void Fail(Op op, DWORD error, unsigned times = kAlways, DWORD code = kAnyCode);
    void ClearFailures();

    // What the next successful reads deliver, in order; a shorter record is a
    // short read. With nothing queued a read fails with ERROR_NO_DATA.
    void QueueRead(Bytes record);

    std::vector<DriverCall> Calls() const;
    std::vector<DriverCall> CallsOf(Op op) const;
    void ClearCalls();

    std::unique_ptr<platform::OpenDevice> Open(const platform::OpenRequest& request) override;

    struct State;

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct RecordingDriver::State {
    struct Failure {
        Op op;
        DWORD code;
        unsigned remaining;
        DWORD error;
    };
    mutable std::mutex mutex;
    std::vector<DriverCall> calls;
    std::vector<Failure> failures;
    std::deque<Bytes> reads;

    // Logs `call`; false (with the last error set) when the script fails it.
    bool Record(DriverCall call);
    bool RecordLocked(const DriverCall& call);  // with `mutex` held
};

// Serves CAN1: to CAN8: from a RecordingDriver for one test and closes every
// library port afterwards, so that each test starts with an empty table.
class RecordingDriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();

private:
    std::shared_ptr<platform::StreamDriver> previous_;
};

Bytes BytesOf(const void* data, size_t size);

}  // namespace telmira::test
