// Drives a TFtpClient from a test: one operation at a time, waiting on the
// event loop for its completion and recording what the client reported.
#pragma once

#include "net/FtpCli.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo::test {

// Owns the client in a unique_ptr and the Record in a shared_ptr. Each handler holds its own copy
// of that shared_ptr, so the Record lives on after Destroy or after the driver itself is gone.
class FtpDriver {
public:
    // One OnRequestDone call: which request finished and the error value it carried.
    struct Completion {
        TFtpRequest request;
        int error;
    };
    // Completions are stored in arrival order; trace keeps every OnDisplay text; the counters
    // count session connect and close callbacks.
    struct Record {
        std::vector<Completion> completions;
        std::vector<std::string> trace;
        int sessionConnected = 0;
        int sessionClosed = 0;
    };

    FtpDriver(const std::string& host, const std::string& port)
        : client_(std::make_unique<TFtpClient>()), record_(std::make_shared<Record>())
    {
        client_->HostName = host;
        client_->Port = port;
        // Anonymous login by default; a test may overwrite UserName before connecting.
        client_->UserName = "anonymous";
        client_->PassWord = "kalvo@example.com";
        // The handlers capture this copy rather than `this`, so they keep working if the driver
        // object is moved or destroyed.
        std::shared_ptr<Record> r = record_;
        client_->OnRequestDone = [r](TFtpClient*, TFtpRequest rq, int error) { r->completions.push_back({rq, error}); };
        client_->OnDisplay = [r](TFtpClient*, std::string& text) { r->trace.push_back(text); };
        client_->OnSessionConnected = [r](TFtpClient*, int) { ++r->sessionConnected; };
        client_->OnSessionClosed = [r](TFtpClient*, int) { ++r->sessionClosed; };
    }

    TFtpClient& Client() { return *client_; }
    TFtpClient* operator->() { return client_.get(); }
    const Record& Reported() const { return *record_; }

    // Starts `op`, checks that nothing completes inside the call, waits for
    // exactly one completion and returns its Error (-1 when none came).
    int Run(const std::function<void(TFtpClient&)>& op, TFtpRequest expected,
            std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // Completions from earlier Run calls stay in the vector, so the new one is expected at
        // index `before`.
        const size_t before = record_->completions.size();
        op(*client_);
        // A completion must be posted for a later turn of the event loop, never raised
        // synchronously inside the start call.
        EXPECT_EQ(record_->completions.size(), before) << "completion reported inside the call";
        if (!WaitFor([&] { return record_->completions.size() > before; }, timeout)) {
            ADD_FAILURE() << "no completion within the time limit";
            return -1;
        }
        // Keeps the loop running 20 ms longer so that a late duplicate completion is caught by the
        // next check.
        RunEventsFor(std::chrono::milliseconds(20));
        EXPECT_EQ(record_->completions.size(), before + 1) << "more than one completion";
        EXPECT_EQ(record_->completions[before].request, expected);
        // If extra completions arrived, this still returns the error of the first new one.
        return record_->completions[before].error;
    }

    int Connect()
    {
        return Run([](TFtpClient& c) { c.ConnectAsync(); }, ftpConnectAsync);
    }
    int Type()
    {
        return Run([](TFtpClient& c) { c.TypeBinaryAsync(); }, ftpTypeSetAsync);
    }
    int Cwd()
    {
        return Run([](TFtpClient& c) { c.CwdAsync(); }, ftpCwdAsync);
    }
    int Size()
    {
        return Run([](TFtpClient& c) { c.SizeAsync(); }, ftpSizeAsync);
    }
    int Rest()
    {
        return Run([](TFtpClient& c) { c.RestAsync(); }, ftpRestAsync);
    }
    int Get()
    {
        return Run([](TFtpClient& c) { c.GetAsync(); }, ftpGetAsync);
    }
    int RestGet()
    {
        return Run([](TFtpClient& c) { c.RestGetAsync(); }, ftpRestGetAsync);
    }

    // Destroys the client; what it reported so far stays readable.
    void Destroy() { client_.reset(); }

private:
    std::unique_ptr<TFtpClient> client_;
    std::shared_ptr<Record> record_;
};

}  // namespace kalvo::test
