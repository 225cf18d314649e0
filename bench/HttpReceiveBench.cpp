// Receive path of THttpCli: body bytes per CPU second, compared in the same run
// with `curl -o /dev/null` on the same URL.
//
// The client runs on this thread; its cost is this thread's CPU time (user and
// system), so the in-process test server's threads are not counted. curl's
// cost is the user and system time of the child process (wait4 rusage).
// Both write the body to /dev/null.
//
// With nginx's TLS port the record path of TWSocket (a bare HTTP/1.0 GET over
// TLS, everything received dropped) is measured the same way beside curl.
#include "net/HttpCli.h"
#include "net/WSocket.h"
#include "support/HttpTestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kalvo;

namespace {

constexpr int64_t kBodySize = 256ll << 20;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One GET through THttpCli into /dev/null; returns the body size.
int64_t FetchWithClient(const std::string& url)
{
    QFile sink("/dev/null");
    sink.open(QIODevice::WriteOnly);
    THttpCli client;
    bool done = false;
    int error = 0;
    client.RcvdStream = &sink;
    client.URL = url;
    client.OnRequestDone = [&](THttpCli*, THttpRequest, int e) {
        done = true;
        error = e;
    };
    client.GetAsync();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error != 0 || client.StatusCode != 200)
        std::fprintf(stderr, "bench: %s failed: error %d, status %d\n", url.c_str(), error, client.StatusCode);
    return client.RcvdCount;
}

// One GET over TLS through TWSocket, everything received dropped; returns the
// bytes received (header and body).
int64_t FetchWithTlsSocket(const std::string& url, const std::string& caFile)
{
    const std::string hostPort = url.substr(url.find("//") + 2);
    const std::string path = hostPort.substr(hostPort.find('/'));
    const std::string authority = hostPort.substr(0, hostPort.find('/'));
    TWSocket socket;
    bool done = false;
    auto buffer = std::make_unique<char[]>(256 * 1024);
    socket.OnSessionConnected = [&](TWSocket* s, uint16_t e) {
        if (e != 0) {
            std::fprintf(stderr, "bench: %s: %s\n", url.c_str(), s->LastErrorMessage().c_str());
            done = true;
            return;
        }
        s->SendStr("GET " + path + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n");
    };
    socket.OnDataAvailable = [&](TWSocket* s, uint16_t) { s->Receive(buffer.get(), 256 * 1024); };
    socket.OnSessionClosed = [&](TWSocket*, uint16_t) { done = true; };
    socket.SetAddr(authority.substr(0, authority.find(':')));
    socket.SetPort(authority.substr(authority.find(':') + 1));
    socket.SetTls({"", caFile, true});
    socket.Connect();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return socket.ReadCount();
}

// CPU seconds (user + system) of one `curl -s -o /dev/null URL`, trusting
// `caFile` when one is given.
double CurlCpuSeconds(const std::string& url, const std::string& caFile = "")
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (caFile.empty())
            execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
        else
            execlp("curl", "curl", "-s", "--cacert", caFile.c_str(), "-o", "/dev/null", url.c_str(),
                   static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "bench: curl %s failed\n", url.c_str());
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void Report(benchmark::State& state, int64_t bytes, double cpu)
{
    state.SetBytesProcessed(bytes);
    state.counters["MB_per_cpu_s"] = benchmark::Counter(cpu > 0 ? double(bytes) / 1e6 / cpu : 0);
}

void BM_Client(benchmark::State& state, const std::string& url)
{
    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        bytes += FetchWithClient(url);
        const double used = ThreadCpuSeconds() - t0;
        cpu += used;
        state.SetIterationTime(used);
    }
    Report(state, bytes, cpu);
}

void BM_TlsSocket(benchmark::State& state, const std::string& url, const std::string& caFile)
{
    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        bytes += FetchWithTlsSocket(url, caFile);
        const double used = ThreadCpuSeconds() - t0;
        cpu += used;
        state.SetIterationTime(used);
    }
    Report(state, bytes, cpu);
}

void BM_Curl(benchmark::State& state, const std::string& url, int64_t size, const std::string& caFile)
{
    int64_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double used = CurlCpuSeconds(url, caFile);
        cpu += used;
        bytes += size;
        state.SetIterationTime(used);
    }
    Report(state, bytes, cpu);
}

// A file of `size` bytes in nginx's document root (written once).
bool EnsureNginxFile(const std::string& root, const std::string& name, int64_t size)
{
    QFile f(QString::fromStdString(root + "/" + name));
    if (f.exists() && f.size() == size)
        return true;
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const std::string block = test::PatternBytes(0, 1 << 20);
    for (int64_t done = 0; done < size; done += int64_t(block.size()))
        f.write(block.data(), qint64(std::min<int64_t>(int64_t(block.size()), size - done)));
    f.setPermissions(f.permissions() | QFileDevice::ReadOther);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    test::HttpTestServer server;
    server.Handle("/big", test::HttpReply::Pattern(kBodySize, false));
    const std::string local = server.Url("/big");
    for (auto* b : {benchmark::RegisterBenchmark("receive/test_server/THttpCli", BM_Client, local),
                    benchmark::RegisterBenchmark("receive/test_server/curl", BM_Curl, local, kBodySize, std::string())})
        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

    const char* nginx = std::getenv("KALVO_TEST_NGINX_URL");
    const char* root = std::getenv("KALVO_TEST_NGINX_ROOT");
    if (nginx && root && EnsureNginxFile(root, "bench-256m.bin", kBodySize)) {
        const std::string url = std::string(nginx) + "/bench-256m.bin";
        for (auto* b : {benchmark::RegisterBenchmark("receive/nginx/THttpCli", BM_Client, url),
                        benchmark::RegisterBenchmark("receive/nginx/curl", BM_Curl, url, kBodySize, std::string())})
            b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    } else {
        std::fprintf(stderr, "bench: KALVO_TEST_NGINX_URL/KALVO_TEST_NGINX_ROOT not set, nginx skipped\n");
    }
    const char* https = std::getenv("KALVO_TEST_NGINX_HTTPS_URL");
    const char* ca = std::getenv("KALVO_TEST_TLS_CA_FILE");
    if (https && ca && root && EnsureNginxFile(root, "bench-256m.bin", kBodySize)) {
        const std::string url = std::string(https) + "/bench-256m.bin";
        for (auto* b :
             {benchmark::RegisterBenchmark("receive/nginx_tls/TWSocket", BM_TlsSocket, url, std::string(ca)),
              benchmark::RegisterBenchmark("receive/nginx_tls/curl", BM_Curl, url, kBodySize, std::string(ca))})
            b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    } else {
        std::fprintf(stderr, "bench: KALVO_TEST_NGINX_HTTPS_URL/KALVO_TEST_TLS_CA_FILE not set, TLS skipped\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
