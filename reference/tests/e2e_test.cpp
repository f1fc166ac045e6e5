// The reference chain under Wine: host or this program, the client library, zvcom.dll, the
// pipe and zvservice.exe. Each case runs its own service on its own pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "kavrinzelvar_client.h"
#include "reference/protocol/commands.h"
#include "reference/protocol/frame.h"
#include "reference/tests/support.h"
#include "tests/shared/export_table.h"

namespace reference_test {
namespace {

using namespace reference;

struct Call {
    const char* exportName;
    int (*call)(void);
    int expected;
};

void RunCalls(const std::vector<Call>& calls) {
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].expected, calls[i].call())
            << "step " << i + 1 << ": " << calls[i].exportName;
    }
}

#define CALL(function, expected) Call{#function, function, expected}

// Every export, refused and accepted, with the statuses of reference/README.md.
TEST(Session, ExportsAnswerAsDocumented) {
    const std::wstring pipe = CaseName();
    Service service(pipe, L"--letter Q");
    ASSERT_TRUE(service.Ready());
    const std::vector<Call> calls = {
        CALL(pipe_GetStatus_Client, 0),
        CALL(PIPE_UnLogin_Client, kNotLoggedIn),
        CALL(PIPE_CreateVolume_Client, kNotLoggedIn),
        CALL(PIPE_MountVolume_Client, kNotLoggedIn),
        CALL(pipe_GetDiskLetter_Client, kNotLoggedIn),
        CALL(pipe_ProcessSetting_Client, kNotLoggedIn),
        CALL(pipe_ProcessMoveFileToZelvar_Client, kNotLoggedIn),
        CALL(PIPE_DeleteVolume_Client, kNotLoggedIn),
        CALL(PIPE_Login_Client, kOk),
        CALL(PIPE_Login_Client, kAlreadyLoggedIn),
        CALL(PIPE_DeleteVolume_Client, kNoVolume),
        CALL(PIPE_MountVolume_Client, kNoVolume),
        CALL(PIPE_CreateVolume_Client, kOk),
        CALL(PIPE_CreateVolume_Client, kVolumeExists),
        CALL(pipe_GetDiskLetter_Client, kNotMounted),
        CALL(pipe_ProcessMoveFileToZelvar_Client, kNotMounted),
        CALL(PIPE_MountVolume_Client, kOk),
        CALL(PIPE_MountVolume_Client, kAlreadyMounted),
        CALL(pipe_GetStatus_Client, kStatusLoggedIn | kStatusVolumeExists | kStatusMounted),
        CALL(pipe_GetDiskLetter_Client, 'Q'),
        CALL(PIPE_DeleteVolume_Client, kVolumeMounted),
        CALL(pipe_ProcessExit_Client, kVolumeMounted),
        CALL(pipe_Process_SetExit, kOk),
        CALL(pipe_GetStatus_Client, 15),
        CALL(pipe_ProcessSetting_Client, kOk),
        CALL(pipe_ProcessMoveFileToZelvar_Client, kOk),
        CALL(PIPE_UnLogin_Client, kOk),
        CALL(pipe_GetStatus_Client, kStatusVolumeExists | kStatusExitPending),
        CALL(PIPE_Login_Client, kOk),
        CALL(pipe_ProcessExit_Client, kOk),
        CALL(pipe_GetStatus_Client, kStatusVolumeExists),
        CALL(PIPE_Login_Client, kOk),
        CALL(PIPE_MountVolume_Client, kOk),
        CALL(pipe_ProcessUltimateExit_Client, kOk),
        CALL(pipe_GetStatus_Client, kStatusVolumeExists),
        CALL(PIPE_UnLoginForce_Client, kOk),
        CALL(PIPE_Login_Client, kOk),
        CALL(PIPE_MountVolume_Client, kOk),
        CALL(PIPE_UnLoginForce_Client, kOk),
        CALL(PIPE_Login_Client, kOk),
        CALL(PIPE_DeleteVolume_Client, kOk),
        CALL(PIPE_UnLoginForce_Client, kOk),
        CALL(pipe_GetStatus_Client, 0),
    };
    RunCalls(calls);
    EXPECT_TRUE(service.Running());
    EXPECT_EQ(0u, service.Stop());

    // One line per request, each with its time, the export's name and the status.
    const std::string log = service.Log();
    const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) client 1 request 0x([0-9A-F]{3}) (\w+) -> (-?\d+) )");
    size_t index = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
         it != std::sregex_iterator(); ++it, ++index) {
        ASSERT_LT(index, calls.size()) << log;
        EXPECT_EQ(calls[index].exportName, (*it)[3].str()) << "log line " << index + 1;
        EXPECT_EQ(calls[index].expected, std::stoi((*it)[4].str())) << "log line " << index + 1;
    }
    EXPECT_EQ(calls.size(), index) << log;
}

// What `zvhost all` prints against a fresh service.
TEST(Session, HostAllRunsTheWholeSession) {
    const std::wstring pipe = CaseName();
    Service service(pipe, L"--letter M");
    ASSERT_TRUE(service.Ready());
    const ProgramResult result = RunHost(L"all");
    ASSERT_TRUE(result.finished) << result.output;
    EXPECT_EQ(0u, result.exitCode) << result.output;
    struct Expected {
        const char* exportName;
        int status;
    } expected[] = {
        {"pipe_GetStatus_Client", 0},
        {"PIPE_Login_Client", kOk},
        {"PIPE_CreateVolume_Client", kOk},
        {"PIPE_MountVolume_Client", kOk},
        {"pipe_GetStatus_Client", kStatusLoggedIn | kStatusVolumeExists | kStatusMounted},
        {"pipe_GetDiskLetter_Client", 'M'},
        {"pipe_ProcessSetting_Client", kOk},
        {"pipe_ProcessMoveFileToZelvar_Client", kOk},
        {"pipe_Process_SetExit", kOk},
        {"pipe_ProcessExit_Client", kVolumeMounted},
        {"PIPE_UnLogin_Client", kOk},
        {"PIPE_Login_Client", kOk},
        {"PIPE_DeleteVolume_Client", kOk},
        {"pipe_ProcessUltimateExit_Client", kOk},
        {"PIPE_UnLoginForce_Client", kOk},
        {"pipe_GetStatus_Client", 0},
    };
    const std::vector<HostRow> rows = ParseHostTable(result.output);
    ASSERT_EQ(sizeof expected / sizeof expected[0], rows.size()) << result.output;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(expected[i].exportName, rows[i].exportName) << "row " << i + 1;
        const Command* command = FindCommand(rows[i].code);
        ASSERT_NE(nullptr, command) << "row " << i + 1;
        EXPECT_STREQ(command->exportName, rows[i].exportName.c_str()) << "row " << i + 1;
        EXPECT_EQ(expected[i].status, rows[i].status) << "row " << i + 1;
    }
    EXPECT_NE(std::string::npos, result.output.find("drive M:")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("16 command(s), 16 answered"));
    // Every export took part.
    for (const expected::Export& client : expected::kExports) {
        bool seen = false;
        for (const HostRow& row : rows) seen = seen || row.exportName == client.name;
        EXPECT_TRUE(seen) << client.name;
    }
}

TEST(Session, HostVerbsAndUsage) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());

    const ProgramResult help = RunHost(L"--help");
    EXPECT_EQ(0u, help.exitCode);
    for (const Command& command : kCommands) {
        EXPECT_NE(std::string::npos, help.output.find(std::string("  ") + command.verb + " "))
            << command.verb;
    }
    struct Row {
        const wchar_t* arguments;
        DWORD exitCode;
    } usage[] = {{L"", 2}, {L"bogus", 2}, {L"login bogus", 2}, {L"all login", 2}};
    for (const Row& row : usage) {
        const ProgramResult result = RunHost(row.arguments);
        EXPECT_EQ(row.exitCode, result.exitCode) << Narrow(row.arguments) << "\n" << result.output;
        EXPECT_TRUE(ParseHostTable(result.output).empty()) << Narrow(row.arguments);
    }
    // A usage error sends nothing: the service is still logged out.
    const ProgramResult verbs = RunHost(L"login create mount letter status");
    EXPECT_EQ(0u, verbs.exitCode) << verbs.output;
    const std::vector<HostRow> rows = ParseHostTable(verbs.output);
    ASSERT_EQ(5u, rows.size()) << verbs.output;
    const int statuses[] = {kOk, kOk, kOk, 'Z', 7};
    const unsigned codes[] = {kLogin, kCreateVolume, kMountVolume, kGetDiskLetter, kGetStatus};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(codes[i], rows[i].code) << "row " << i + 1;
        EXPECT_EQ(statuses[i], rows[i].status) << "row " << i + 1;
    }
}

// Sends message on client's connection and checks the code and status replied.
::testing::AssertionResult Refused(RawClient& client,
                                   const std::vector<uint8_t>& message, uint32_t expectedCode,
                                   int32_t expectedStatus) {
    uint32_t code = 0;
    int32_t status = 0;
    if (!client.Exchange(message, &code, &status)) {
        return ::testing::AssertionFailure() << "no well-formed reply";
    }
    if (code != expectedCode || status != expectedStatus) {
        return ::testing::AssertionFailure() << "expected code " << expectedCode << " status "
                                             << expectedStatus << ", got code " << code
                                             << " status " << status;
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> Bytes(size_t count, uint8_t value) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> RequestPayload(uint32_t length, uint32_t code, size_t size = 8) {
    std::vector<uint8_t> payload(size);
    WriteLe32(payload.data(), length);
    WriteLe32(payload.data() + 4, code);
    return payload;
}

TEST(Robustness, MalformedFramesAreRefusedOnTheSameConnection) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    const std::vector<uint8_t> good = RequestPayload(8, kGetStatus);
    struct Row {
        const char* name;
        std::vector<uint8_t> message;
        uint32_t code;
        int32_t status;
    } rows[] = {
        {"3 bytes", {0x5A, 0x56, 0x52}, 0, kShortFrame},
        {"header only", Frame(kRequestMagic, kFrameVersion, 8, {}), 0, kShortFrame},
        {"half a payload", Frame(kRequestMagic, kFrameVersion, 8, Bytes(4, 0)), 0, kShortFrame},
        {"garbage", Bytes(40, 0xEE), 0, kBadMagic},
        {"reply magic", Frame(kReplyMagic, kFrameVersion, 8, good), 0, kBadMagic},
        {"version 0", Frame(kRequestMagic, 0, 8, good), 0, kBadVersion},
        {"length 0", Frame(kRequestMagic, kFrameVersion, 0, {}), 0, kBadLength},
        {"trailing bytes", Frame(kRequestMagic, kFrameVersion, 8, RequestPayload(8, kLogin, 12)),
         0, kBadLength},
        {"length 0xFFFFFFFF", Frame(kRequestMagic, kFrameVersion, 0xFFFFFFFFu, good), 0,
         kOversizedFrame},
        {"length 1025", Frame(kRequestMagic, kFrameVersion, 1025, Bytes(1025, 0)), 0,
         kOversizedFrame},
        {"64 KiB message", Frame(kRequestMagic, kFrameVersion, 65524, Bytes(65524, 1)), 0,
         kOversizedFrame},
        {"request of 4 bytes", Frame(kRequestMagic, kFrameVersion, 4, Bytes(4, 8)), 0, kBadRequest},
        {"request length 9", Frame(kRequestMagic, kFrameVersion, 8, RequestPayload(9, kLogin)), 0,
         kBadRequest},
        {"code 0x106", RequestFrame(0x106), 0x106, kUnknownCommand},
        {"code 0xFFFFFFFF", RequestFrame(0xFFFFFFFFu), 0xFFFFFFFFu, kUnknownCommand},
    };
    RawClient client(pipe);
    ASSERT_TRUE(client.Connected());
    for (const Row& row : rows) {
        EXPECT_TRUE(Refused(client, row.message, row.code, row.status)) << row.name;
    }
    // The same frames again, all written before the service reads any: each is then already
    // waiting when its read starts, a path of its own in the service.
    for (const Row& row : rows) ASSERT_TRUE(client.Send(row.message)) << row.name;
    for (const Row& row : rows) {
        std::vector<uint8_t> reply;
        uint32_t code = 0;
        int32_t status = 0;
        ASSERT_TRUE(client.Receive(&reply)) << row.name;
        ASSERT_TRUE(DecodeReply(reply, &code, &status)) << row.name;
        EXPECT_EQ(row.code, code) << row.name << ", queued";
        EXPECT_EQ(row.status, status) << row.name << ", queued";
    }
    // The connection still serves, and nothing above changed the state.
    EXPECT_TRUE(Refused(client, RequestFrame(kGetStatus), kGetStatus, 0));
    client.Close();
    EXPECT_TRUE(service.Running());
    EXPECT_EQ(kOk, PIPE_Login_Client());
    EXPECT_EQ(kStatusLoggedIn, pipe_GetStatus_Client());
    EXPECT_EQ(kOk, PIPE_UnLoginForce_Client());
}

TEST(Robustness, ClientsThatLeaveMidRequest) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    struct Row {
        const char* name;
        std::vector<uint8_t> message;  // empty: leave without sending anything
        bool abandon;                  // leave while the message is still being written
    } rows[] = {
        {"connects and leaves", {}, false},
        {"leaves before its reply", RequestFrame(kGetStatus), false},
        {"leaves after half a frame", Frame(kRequestMagic, kFrameVersion, 8, Bytes(2, 0)), false},
        {"leaves after a 256 KiB message", Frame(kRequestMagic, kFrameVersion, 8, Bytes(262144, 7)),
         false},
        {"leaves during a 4 MiB message", Frame(kRequestMagic, kFrameVersion, 8, Bytes(4 << 20, 7)),
         true},
    };
    for (const Row& row : rows) {
        {
            RawClient client(pipe);
            ASSERT_TRUE(client.Connected()) << row.name;
            if (row.abandon) {
                client.Abandon(row.message);
            } else if (!row.message.empty()) {
                EXPECT_TRUE(client.Send(row.message)) << row.name;
            }
        }
        // The next client is served at once by the same service.
        const ProgramResult next = RunHost(L"status");
        EXPECT_EQ(0u, next.exitCode) << row.name << "\n" << next.output;
        const std::vector<HostRow> table = ParseHostTable(next.output);
        ASSERT_EQ(1u, table.size()) << row.name << "\n" << next.output;
        EXPECT_EQ(0, table[0].status) << row.name;
        EXPECT_TRUE(service.Running()) << row.name;
    }
    EXPECT_EQ(0u, service.Stop());
}

TEST(Clients, TwoHostsOneAfterTheOther) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    const ProgramResult first = RunHost(L"login create");
    const ProgramResult second = RunHost(L"mount status letter");
    EXPECT_EQ(0u, first.exitCode) << first.output;
    EXPECT_EQ(0u, second.exitCode) << second.output;
    const std::vector<HostRow> a = ParseHostTable(first.output);
    const std::vector<HostRow> b = ParseHostTable(second.output);
    ASSERT_EQ(2u, a.size()) << first.output;
    ASSERT_EQ(3u, b.size()) << second.output;
    EXPECT_EQ(kOk, a[0].status);
    EXPECT_EQ(kOk, a[1].status);
    // The second host sees what the first did: the service kept its state.
    EXPECT_EQ(kOk, b[0].status);
    EXPECT_EQ(kStatusLoggedIn | kStatusVolumeExists | kStatusMounted, b[1].status);
    EXPECT_EQ('Z', b[2].status);
    const std::string log = service.Log();
    EXPECT_NE(std::string::npos, log.find("client 1 disconnected")) << log;
    EXPECT_NE(std::string::npos, log.find("client 2 request 0x108")) << log;
}

TEST(Clients, NoServiceMeansMinusOneWithoutWaiting) {
    const std::wstring pipe = CaseName();
    const DWORD start = GetTickCount();
    EXPECT_EQ(kNoReply, PIPE_Login_Client());
    EXPECT_EQ(kNoReply, pipe_GetDiskLetter_Client());
    // Well under the 5 s a busy pipe is waited for.
    EXPECT_LT(GetTickCount() - start, 4000u);
    const ProgramResult host = RunHost(L"login status");
    EXPECT_EQ(1u, host.exitCode) << host.output;
    const std::vector<HostRow> rows = ParseHostTable(host.output);
    ASSERT_EQ(2u, rows.size()) << host.output;
    EXPECT_EQ(kNoReply, rows[0].status);
    EXPECT_EQ(kNoReply, rows[1].status);
    EXPECT_NE(std::string::npos, host.output.find("2 command(s), 0 answered"));
}

TEST(Clients, CompanionReconnectsToARestartedService) {
    const std::wstring pipe = CaseName();
    {
        Service first(pipe);
        ASSERT_TRUE(first.Ready());
        EXPECT_EQ(kOk, PIPE_Login_Client());
        EXPECT_EQ(kStatusLoggedIn, pipe_GetStatus_Client());
        EXPECT_EQ(0u, first.Stop());
    }
    Service second(pipe);
    ASSERT_TRUE(second.Ready());
    // Answered by the new service, whose state is fresh.
    EXPECT_EQ(0, pipe_GetStatus_Client());
    EXPECT_EQ(kOk, PIPE_Login_Client());
    EXPECT_EQ(kOk, PIPE_UnLoginForce_Client());
}

// A server on the pipe that takes requests and answers with what the row says, or not at all.
class FakeServer {
public:
    FakeServer(const std::wstring& name, std::vector<uint8_t> reply)
        : path_(PipePathOf(name)), reply_(std::move(reply)) {
        pipe_.Reset(CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                         PIPE_REJECT_REMOTE_CLIENTS,
                                     1, 4096, 4096, 0, nullptr));
        release_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (pipe_.IsHeld()) thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer() {
        SetEvent(release_.Get());
        // Unblocks a ConnectNamedPipe still waiting.
        const UniqueKernelHandle poke(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
        if (thread_.joinable()) thread_.join();
    }
    bool Valid() const { return pipe_.IsHeld(); }
    int requests() const { return requests_; }

private:
    void Serve() {
        if (!ConnectNamedPipe(pipe_.Get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            return;
        }
        uint8_t buffer[kMaxFrame];
        DWORD got = 0;
        while (WaitForSingleObject(release_.Get(), 0) == WAIT_TIMEOUT &&
               ReadFile(pipe_.Get(), buffer, sizeof buffer, &got, nullptr)) {
            ++requests_;
            if (reply_.empty()) {
                WaitForSingleObject(release_.Get(), INFINITE);
                break;
            }
            DWORD written = 0;
            WriteFile(pipe_.Get(), reply_.data(), DWORD(reply_.size()), &written, nullptr);
        }
        DisconnectNamedPipe(pipe_.Get());
    }

    std::wstring path_;
    std::vector<uint8_t> reply_;
    UniqueKernelHandle pipe_;
    UniqueKernelHandle release_;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A fresh copy of the companion, loaded on its own: its state is not the one the client
// library has loaded.
class Companion {
public:
    Companion() {
        path_ = TestDir() + L"zvcom-direct-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
        if (!CopyFileW((TestDir() + L"zvcom.dll").c_str(), path_.c_str(), FALSE)) return;
        module_.Reset(LoadLibraryW(path_.c_str()));
        if (!module_.IsHeld()) return;
        Resolve("ZelvarComInit", &init);
        Resolve("ZelvarComExit", &exit);
        Resolve("ZelvarWriteData", &write);
        Resolve("ZelvarReceiveData", &receive);
    }
    ~Companion() {
        Unload();
        DeleteFileW(path_.c_str());
    }
    bool Complete() const { return module_.IsHeld() && init && exit && write && receive; }
    // Released without ZelvarComExit, as the client library does.
    void Unload() { module_.Reset(); }

    using Init = int(__cdecl*)(void);
    using Write = int(__cdecl*)(const void*, uint32_t, uint32_t*, uint32_t);
    using Receive = int(__cdecl*)(void*, uint32_t, uint32_t*, uint32_t, uint32_t);
    Init init = nullptr;
    Init exit = nullptr;
    Write write = nullptr;
    Receive receive = nullptr;

private:
    template <typename Function>
    void Resolve(const char* name, Function* function) {
        // Through void*: a FARPROC's own type says nothing of the entry point's.
        void* address = reinterpret_cast<void*>(GetProcAddress(module_.Get(), name));
        *function = reinterpret_cast<Function>(address);
    }

    std::wstring path_;
    platform::UniqueModule module_;
};

// The companion's results (reference/README.md).
enum : int { kDone = 0, kBadArgument = 1, kUnreachable = 2, kTimedOut = 4, kBadReply = 5,
             kNoRequest = 6, kReplyTooLarge = 7 };

struct Exchange {
    int written;
    uint32_t sent;
    int received;
    uint32_t count;
    int32_t status;  // offset 4 of the reply area, which starts as 0x7777 everywhere
};

Exchange Send(Companion& companion, uint32_t code, uint32_t capacity = 1024) {
    const uint32_t request[2] = {8, code};
    Exchange result = {};
    result.sent = 99;
    result.written = companion.write(request, 8, &result.sent, 0);
    std::vector<int32_t> reply(256, 0x7777);
    result.count = 99;
    result.received = companion.receive(reply.data(), capacity, &result.count, 0xFFFFFFFFu, 1);
    result.status = reply[1];
    for (size_t i = 2; i < reply.size(); ++i) {
        if (reply[i] != 0x7777) ADD_FAILURE() << "reply area written at word " << i;
    }
    return result;
}

TEST(Companion, EntryPointsAndArguments) {
    const std::wstring pipe = CaseName();
    Companion companion;
    ASSERT_TRUE(companion.Complete());
    Service service(pipe);
    ASSERT_TRUE(service.Ready());

    uint8_t reply[16] = {};
    uint32_t count = 99;
    EXPECT_EQ(kNoRequest, companion.receive(reply, sizeof reply, &count, 0xFFFFFFFFu, 1));
    EXPECT_EQ(0u, count);
    const uint32_t request[2] = {8, kLogin};
    struct Row {
        const char* name;
        const void* data;
        uint32_t length;
        uint32_t flags;
    } badWrites[] = {
        {"no data", nullptr, 8, 0}, {"length 0", request, 0, 0},
        {"length 1025", request, 1025, 0}, {"flags 1", request, 8, 1},
    };
    for (const Row& row : badWrites) {
        count = 99;
        EXPECT_EQ(kBadArgument, companion.write(row.data, row.length, &count, row.flags))
            << row.name;
        EXPECT_EQ(0u, count) << row.name;
    }
    EXPECT_EQ(kNoRequest, companion.receive(reply, sizeof reply, &count, 0xFFFFFFFFu, 1));

    const Exchange login = Send(companion, kLogin);
    EXPECT_EQ(kDone, login.written);
    EXPECT_EQ(8u, login.sent);
    EXPECT_EQ(kDone, login.received);
    EXPECT_EQ(8u, login.count);
    EXPECT_EQ(kOk, login.status);

    // A receive with other flags, or no buffer, is refused and keeps the reply for later.
    ASSERT_EQ(kDone, companion.write(request, 8, &count, 0));
    EXPECT_EQ(kBadArgument, companion.receive(reply, sizeof reply, &count, 0xFFFFFFFFu, 0));
    EXPECT_EQ(kBadArgument, companion.receive(nullptr, 16, &count, 0xFFFFFFFFu, 1));
    EXPECT_EQ(kDone, companion.receive(reply, sizeof reply, &count, 0xFFFFFFFFu, 1));
    EXPECT_EQ(kAlreadyLoggedIn, int32_t(ReadLe32(reply + 4)));
    // A reply left unread is never taken for the next request's.
    ASSERT_EQ(kDone, companion.write(request, 8, &count, 0));
    const Exchange status = Send(companion, kGetStatus);
    EXPECT_EQ(kDone, status.received);
    EXPECT_EQ(kStatusLoggedIn, status.status);
    // ComInit and ComExit need no arguments; after ComExit the next write connects again.
    EXPECT_EQ(kDone, companion.init());
    EXPECT_EQ(kDone, companion.exit());
    EXPECT_EQ(kStatusLoggedIn, Send(companion, kGetStatus).status);
}

TEST(Companion, ReleasedWithoutExitFreesThePipe) {
    const std::wstring pipe = CaseName();
    Service service(pipe, L"--idle-timeout 600");
    ASSERT_TRUE(service.Ready());
    Companion companion;
    ASSERT_TRUE(companion.Complete());
    EXPECT_EQ(kOk, Send(companion, kLogin).status);
    companion.Unload();
    // The connection ends with the module, not when the service finds it idle.
    EXPECT_TRUE(service.WaitForLog("client 1 disconnected", 60000)) << service.Log();
    const ProgramResult host = RunHost(L"status");
    EXPECT_EQ(0u, host.exitCode) << host.output;
    const std::vector<HostRow> rows = ParseHostTable(host.output);
    ASSERT_EQ(1u, rows.size()) << host.output;
    EXPECT_EQ(kStatusLoggedIn, rows[0].status);
}

std::vector<uint8_t> ReplyFrame(const std::vector<uint8_t>& payload) {
    return Frame(kReplyMagic, kFrameVersion, uint32_t(payload.size()), payload);
}

TEST(Companion, FaultyRepliesLeaveTheReplyAreaAlone) {
    std::vector<uint8_t> goodPayload(8);
    WriteLe32(goodPayload.data() + 4, 42);
    struct Row {
        const char* name;
        std::vector<uint8_t> reply;  // empty: never answers
        uint32_t capacity;
        int result;
        uint32_t count;
        int32_t status;
    } rows[] = {
        {"good reply", ReplyFrame(goodPayload), 1024, kDone, 8, 42},
        {"reply larger than the buffer", ReplyFrame(Bytes(16, 1)), 8, kReplyTooLarge, 0, 0x7777},
        {"request magic", Frame(kRequestMagic, kFrameVersion, 8, goodPayload), 1024, kBadReply, 0,
         0x7777},
        {"length beyond the message", Frame(kReplyMagic, kFrameVersion, 64, goodPayload), 1024,
         kBadReply, 0, 0x7777},
        {"length 0xFFFFFFFF", Frame(kReplyMagic, kFrameVersion, 0xFFFFFFFFu, goodPayload), 1024,
         kBadReply, 0, 0x7777},
        {"garbage", Bytes(3, 0xAB), 1024, kBadReply, 0, 0x7777},
        {"oversized message", Frame(kReplyMagic, kFrameVersion, 2048, Bytes(2048, 1)), 1024,
         kBadReply, 0, 0x7777},
        {"no answer", {}, 1024, kTimedOut, 0, 0x7777},
    };
    SetEnvironmentVariableW(L"ZELVAR_REFERENCE_REPLY_TIMEOUT_MS", L"700");
    for (const Row& row : rows) {
        const std::wstring pipe = UsePipeFor(("faulty-" + std::to_string(&row - rows)).c_str());
        FakeServer server(pipe, row.reply);
        ASSERT_TRUE(server.Valid()) << row.name;
        Companion companion;
        ASSERT_TRUE(companion.Complete()) << row.name;
        const DWORD start = GetTickCount();
        const Exchange exchange = Send(companion, kGetStatus, row.capacity);
        EXPECT_EQ(kDone, exchange.written) << row.name;
        EXPECT_EQ(row.result, exchange.received) << row.name;
        EXPECT_EQ(row.count, exchange.count) << row.name;
        EXPECT_EQ(row.status, exchange.status) << row.name;
        // The 700 ms limit, not the 30 s default.
        EXPECT_LT(GetTickCount() - start, 10000u) << row.name;
    }
    SetEnvironmentVariableW(L"ZELVAR_REFERENCE_REPLY_TIMEOUT_MS", nullptr);
}

TEST(Companion, UnusablePipeNameIsNotReplacedByTheDefault) {
    CaseName();
    SetEnvironmentVariableW(kPipeVariable, L"not a name");
    Companion companion;
    ASSERT_TRUE(companion.Complete());
    EXPECT_EQ(kUnreachable, Send(companion, kGetStatus).written);
}

TEST(Lifecycle, StopCommandEndsTheService) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    const ProgramResult stop = RunProgram(BinDir() + L"zvservice.exe", L"--stop --pipe " + pipe);
    EXPECT_EQ(0u, stop.exitCode) << stop.output;
    EXPECT_EQ(0u, service.WaitForExit(10000));
    EXPECT_FALSE(WaitForPipe(pipe, 200));
    EXPECT_NE(std::string::npos, service.Log().find("stopping: stop requested")) << service.Log();
    // Nothing left to stop.
    const ProgramResult again = RunProgram(BinDir() + L"zvservice.exe", L"--stop --pipe " + pipe);
    EXPECT_EQ(1u, again.exitCode) << again.output;
}

TEST(Lifecycle, StopReachesAServiceWithClientsConnected) {
    const std::wstring pipe = CaseName();
    Service service(pipe);
    ASSERT_TRUE(service.Ready());
    RawClient first(pipe);
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(Refused(first, RequestFrame(kLogin), kLogin, kOk));
    RawClient second(pipe);
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(Refused(second, RequestFrame(kGetStatus), kGetStatus, kStatusLoggedIn));
    EXPECT_EQ(0u, service.Stop());
    const std::string log = service.Log();
    EXPECT_NE(std::string::npos, log.find("client 1 dropped: stopping")) << log;
    EXPECT_NE(std::string::npos, log.find("client 2 dropped: stopping")) << log;
}

TEST(Lifecycle, MaxClientsEndsAfterThatMany) {
    const std::wstring pipe = CaseName();
    Service service(pipe, L"--max-clients 2");
    ASSERT_TRUE(service.Ready());
    EXPECT_EQ(0u, RunHost(L"login").exitCode);
    EXPECT_TRUE(service.Running());
    EXPECT_EQ(0u, RunHost(L"status").exitCode);
    EXPECT_EQ(0u, service.WaitForExit(10000));
    EXPECT_NE(std::string::npos, service.Log().find("client limit reached, 2 client(s) served"))
        << service.Log();
}

TEST(Lifecycle, SecondServiceOnThePipeRefusesToStart) {
    const std::wstring pipe = CaseName();
    Service first(pipe);
    ASSERT_TRUE(first.Ready());
    const ProgramResult second = RunProgram(BinDir() + L"zvservice.exe", L"--pipe " + pipe, 20000);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(1u, second.exitCode) << second.output;
    EXPECT_EQ(kOk, PIPE_Login_Client());
    EXPECT_EQ(kStatusLoggedIn, pipe_GetStatus_Client());
}

TEST(Lifecycle, BadOptionsAreRefused) {
    CaseName();
    const wchar_t* rows[] = {
        L"--max-clients 0", L"--max-clients x", L"--idle-timeout 0", L"--letter 1",
        L"--letter ZZ",     L"--pipe a/b",      L"--pipe",           L"--bogus",
    };
    for (const wchar_t* row : rows) {
        const ProgramResult result = RunProgram(BinDir() + L"zvservice.exe", row, 20000);
        EXPECT_EQ(2u, result.exitCode) << Narrow(row) << "\n" << result.output;
    }
    SetEnvironmentVariableW(kPipeVariable, L"bad name");
    const ProgramResult result = RunProgram(BinDir() + L"zvservice.exe", L"", 20000);
    EXPECT_EQ(2u, result.exitCode) << result.output;
    const ProgramResult help = RunProgram(BinDir() + L"zvservice.exe", L"--help", 20000);
    EXPECT_EQ(0u, help.exitCode);
    EXPECT_NE(std::string::npos, help.output.find("--max-clients")) << help.output;
}

}  // namespace
}  // namespace reference_test
