// Drives one THttpCli in a test and records what it reports.
#pragma once

#include "net/HttpCli.h"
#include "support/WaitFor.h"

#include <QBuffer>
#include <memory>
#include <string>
#include <vector>

namespace kalvo::test {

struct HttpRecorder {
    // Owned by the recorder; the callbacks set below capture `this`.
    std::unique_ptr<THttpCli> client = std::make_unique<THttpCli>();
    QBuffer stream;
    std::vector<std::string> events;  // callback names in order
    std::vector<std::string> locations;
    std::vector<int> chunkSizes;
    int done = 0;
    // -1 until OnRequestDone reports a code.
    int error = -1;

    HttpRecorder()
    {
        // Opened for reading and writing, so the client can write the body and Body() can read it
        // back.
        stream.open(QIODevice::ReadWrite);
        THttpCli& c = *client;
        c.RcvdStream = &stream;
        c.OnSessionConnected = [this](THttpCli*) { events.push_back("SessionConnected"); };
        c.OnHeaderBegin = [this](THttpCli*) { events.push_back("HeaderBegin"); };
        c.OnHeaderData = [this](THttpCli*) { events.push_back("HeaderData"); };
        c.OnHeaderEnd = [this](THttpCli*) { events.push_back("HeaderEnd"); };
        c.OnDocBegin = [this](THttpCli*) { events.push_back("DocBegin"); };
        // A run of DocData calls is one event, while chunkSizes keeps every call's length.
        c.OnDocData = [this](THttpCli*, const char*, int len) {
            if (events.empty() || events.back() != "DocData")
                events.push_back("DocData");
            chunkSizes.push_back(len);
        };
        c.OnDocEnd = [this](THttpCli*) { events.push_back("DocEnd"); };
        c.OnLocationChange = [this](THttpCli* cli) {
            events.push_back("LocationChange");
            locations.push_back(cli->Location);
        };
        // done counts the finished requests; error holds the last code.
        c.OnRequestDone = [this](THttpCli*, THttpRequest, int e) {
            events.push_back("RequestDone");
            ++done;
            error = e;
        };
    }
    std::string Body() const { return stream.data().toStdString(); }
    // Starts a GET of `url` and runs the event loop until it is done.
    bool Get(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        client->URL = url;
        client->GetAsync();
        // False if the request did not finish within `timeout`.
        return Wait(timeout);
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        // done is never reset, so on a recorder that already finished a request this returns at
        // once.
        return WaitFor([this] { return done > 0; }, timeout);
    }
    int Count(const std::string& name) const { return int(std::count(events.begin(), events.end(), name)); }
};

}  // namespace kalvo::test
