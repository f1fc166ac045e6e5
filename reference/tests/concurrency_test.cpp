// Several clients of one service at once: none waits for another's connection to end, the
// ones past the instance limit wait for a free instance, and the shared state answers each
// request whole. Each case runs its own service on its own pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <regex>
#include <thread>

#include "kavrinzelvar_client.h"
#include "reference/protocol/commands.h"
#include "reference/tests/support.h"

namespace reference_test {
namespace {

using namespace reference;

// A client that keeps its connection and asks for the status every periodMs until finished.
class BusyClient {
public:
    BusyClient(const std::wstring& pipe, DWORD periodMs) : client_(pipe) {
        if (client_.Connected()) thread_ = std::thread([this, periodMs] { Loop(periodMs); });
    }
    ~BusyClient() { Finish(); }
    BusyClient(const BusyClient&) = delete;
    BusyClient& operator=(const BusyClient&) = delete;

    bool Connected() const { return client_.Connected(); }
    void Finish() {
        finish_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits up to limitMs for the first exchange to end, answered or not.
    bool WaitForFirstExchange(DWORD limitMs) const {
        for (DWORD waited = 0; answered_ + unanswered_ == 0; waited += 10) {
            if (waited >= limitMs) return false;
            Sleep(10);
        }
        return true;
    }
    int answered() const { return answered_; }
    int unanswered() const { return unanswered_; }

private:
    void Loop(DWORD periodMs) {
        while (!finish_) {
            uint32_t code = 0;
            int32_t status = -1;
            const bool ok = client_.Exchange(RequestFrame(kGetStatus), &code, &status) &&
                            code == kGetStatus && status == 0;
            ++(ok ? answered_ : unanswered_);
            Sleep(periodMs);
        }
    }

    RawClient client_;
    std::atomic<bool> finish_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> unanswered_{0};
    std::thread thread_;
};

using RawClients = std::vector<std::unique_ptr<RawClient>>;

// A client connected on every instance of the service.
RawClients OnEveryInstance(const std::wstring& pipe) {
    RawClients clients;
    for (uint32_t i = 0; i < kServiceInstances; ++i) clients.push_back(std::make_unique<RawClient>(pipe));
    return clients;
}

::testing::AssertionResult AllConnected(const RawClients& clients) {
    for (size_t i = 0; i < clients.size(); ++i) {
        if (!clients[i]->Connected()) return ::testing::AssertionFailure() << "client " << i + 1 << " did not connect";
    }
    return ::testing::AssertionSuccess();
}

// zvhost processes started one right after another.
std::vector<std::unique_ptr<Program>> StartHosts(int count, const std::wstring& arguments) {
    std::vector<std::unique_ptr<Program>> hosts;
    for (int i = 0; i < count; ++i) {
        hosts.push_back(std::make_unique<Program>(BinDir() + L"zvhost.exe", arguments));
    }
    return hosts;
}

// Checks that a `zvhost status` run was answered with status and returns its own time from
// its start to the answer (0 when it has none).
unsigned long ExpectStatusAnswered(const ProgramResult& result, int status, int host) {
    EXPECT_TRUE(result.finished) << "host " << host << "\n" << result.output;
    EXPECT_EQ(0u, result.exitCode) << "host " << host << "\n" << result.output;
    const std::vector<HostRow> rows = ParseHostTable(result.output);
    EXPECT_EQ(1u, rows.size()) << "host " << host << "\n" << result.output;
    if (rows.size() == 1) {
        EXPECT_EQ(status, rows[0].status) << "host " << host;
    }
    const std::optional<unsigned long> ms = HostMilliseconds(result.output);
    EXPECT_TRUE(ms.has_value()) << "host " << host << "\n" << result.output;
    return ms.value_or(0);
}

// The most clients the log shows connected at one time.
int PeakConnected(const std::string& log) {
    static const std::regex event(R"(client \d+ (connected|disconnected|dropped|gone))");
    int now = 0;
    int peak = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), event); it != std::sregex_iterator(); ++it) {
        now += (*it)[1].str() == "connected" ? 1 : -1;
        peak = std::max(peak, now);
    }
    return peak;
}

void Report(const char* figure, unsigned long value, const char* unit) {
    std::printf("figure: %s: %lu %s\n", figure, value, unit);
    testing::Test::RecordProperty(figure, std::to_string(value));
}

TEST(Concurrency, AConnectionInUseKeepsNoOtherHostWaiting) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    BusyClient holder(pipe, 300);
    ASSERT_TRUE(holder.Connected());
    ASSERT_TRUE(holder.WaitForFirstExchange(10000));

    // Started while the holder's connection is in use, and each measured from its own start:
    // a host that waited for the holder would take the reply limit (30 s) and get -1.
    std::vector<std::unique_ptr<Program>> hosts = StartHosts(4, L"status");
    unsigned long slowest = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const unsigned long ms = ExpectStatusAnswered(hosts[i]->Wait(60000), 0, int(i + 1));
        EXPECT_LT(ms, 1000u) << "host " << i + 1;
        slowest = std::max(slowest, ms);
    }
    const DWORD start = GetTickCount();
    EXPECT_EQ(0, pipe_GetStatus_Client()) << "this process, through the library";
    const DWORD inProcess = GetTickCount() - start;
    EXPECT_LT(inProcess, 1000u);
    Report("slowest host beside a connection in use (ms from its start)", slowest, "ms");
    Report("first command in this process beside it", inProcess, "ms");

    holder.Finish();
    EXPECT_GT(holder.answered(), 0);
    EXPECT_EQ(0, holder.unanswered());
    // The holder kept its one connection throughout.
    const std::string log = service.Log();
    EXPECT_EQ(std::string::npos, log.find("client 1 disconnected")) << log;
    EXPECT_EQ(std::string::npos, log.find("client 1 dropped")) << log;
}

TEST(Concurrency, HostsPastTheInstanceLimitWaitForAFreeOneAndAreAllAnswered) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    // Every instance in use, so every host below must wait for one.
    RawClients holders = OnEveryInstance(pipe);
    ASSERT_TRUE(AllConnected(holders));
    EXPECT_FALSE(RawClient(pipe, 0).Connected()) << "an instance past the limit";

    constexpr int kHosts = 50;
    // However slowly a loaded machine starts them, no host gives up waiting (30 s by default).
    SetEnvironmentVariableW(L"ZELVAR_REFERENCE_REPLY_TIMEOUT_MS", L"120000");
    const DWORD start = GetTickCount();
    std::vector<std::unique_ptr<Program>> hosts = StartHosts(kHosts, L"status");
    const DWORD startedAll = GetTickCount() - start;
    SetEnvironmentVariableW(L"ZELVAR_REFERENCE_REPLY_TIMEOUT_MS", nullptr);
    Sleep(1000);
    const DWORD released = GetTickCount();
    holders.clear();
    unsigned long slowest = 0;
    for (int i = 0; i < kHosts; ++i) {
        slowest = std::max(slowest, ExpectStatusAnswered(hosts[size_t(i)]->Wait(120000), 0, i + 1));
    }
    const DWORD end = GetTickCount();
    Report("time to start the 50 hosts", startedAll, "ms");
    Report("50 hosts: first start to last end", end - start, "ms");
    Report("50 hosts: instances freed to last end", end - released, "ms");
    Report("50 hosts: slowest own time from start to answer", slowest, "ms");

    const std::string log = service.Log();
    EXPECT_EQ(int(kServiceInstances), PeakConnected(log)) << log;
    const std::string last = "client " + std::to_string(kServiceInstances + kHosts) + " request 0x107";
    EXPECT_NE(std::string::npos, log.find(last)) << log;
}

TEST(Concurrency, IdleClientsAreDroppedAndTheirInstancesServeTheNext) {
    const std::wstring pipe = CaseName();
    Service service(pipe, L"--idle-timeout 1");
    ASSERT_TRUE(service.Ready());
    const RawClients idle = OnEveryInstance(pipe);
    ASSERT_TRUE(AllConnected(idle));
    // The host finds every instance in use, waits, and is served on one an idle client left.
    const ProgramResult host = RunHost(L"login");
    EXPECT_EQ(0u, host.exitCode) << host.output;
    const std::vector<HostRow> table = ParseHostTable(host.output);
    ASSERT_EQ(1u, table.size()) << host.output;
    EXPECT_EQ(kOk, table[0].status);

    const std::string log = service.Log();
    const std::string request = "client " + std::to_string(kServiceInstances + 1) + " request 0x101";
    const size_t served = log.find(request);
    ASSERT_NE(std::string::npos, served) << log;
    EXPECT_LT(log.find("dropped: idle for 1 s"), served) << log;
    EXPECT_TRUE(service.WaitForLog("client " + std::to_string(kServiceInstances) + " dropped: idle for 1 s", 60000))
        << service.Log();
    // A dropped client's connection is closed.
    for (const std::unique_ptr<RawClient>& client : idle) EXPECT_FALSE(client->Send(RequestFrame(kGetStatus)));
}

TEST(Concurrency, ClientsShareOneStateAndEachRequestIsAnsweredWhole) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    const RawClients clients = OnEveryInstance(pipe);
    ASSERT_TRUE(AllConnected(clients));
    // All log in at once: one login succeeds, and every other one finds it done.
    std::atomic<bool> go{false};
    std::vector<int32_t> statuses(clients.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) Sleep(0);
            uint32_t code = 0;
            clients[i]->Exchange(RequestFrame(kLogin), &code, &statuses[i]);
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), kOk));
    EXPECT_EQ(int(clients.size()) - 1, std::count(statuses.begin(), statuses.end(), kAlreadyLoggedIn));
}

TEST(Concurrency, ClientsPastTheClientLimitAreRefused) {
    const std::wstring pipe = CaseName();
    Service service(pipe, L"--max-clients 1");
    ASSERT_TRUE(service.Ready());
    RawClient first(pipe);
    ASSERT_TRUE(first.Connected());
    uint32_t code = 0;
    int32_t status = -1;
    EXPECT_TRUE(first.Exchange(RequestFrame(kLogin), &code, &status));
    EXPECT_EQ(kOk, status);
    // Connected on another instance while the first is still served.
    RawClient second(pipe);
    status = -1;
    EXPECT_FALSE(second.Exchange(RequestFrame(kGetStatus), &code, &status)) << "status " << status;
    first.Close();
    EXPECT_EQ(0u, service.WaitForExit(10000));
    const std::string log = service.Log();
    EXPECT_NE(std::string::npos, log.find("client 2 refused: client limit reached")) << log;
    EXPECT_NE(std::string::npos, log.find("client limit reached, 1 client(s) served")) << log;
}

}  // namespace
}  // namespace reference_test
