// The frame codec and the service's answers, without a pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reference/protocol/commands.h"
#include "reference/protocol/frame.h"
#include "reference/service/service_state.h"
#include "tests/shared/export_table.h"

namespace reference {
namespace {

std::vector<uint8_t> Header(uint32_t magic, uint32_t version, uint32_t length) {
    std::vector<uint8_t> bytes(kHeaderSize);
    WriteLe32(bytes.data(), magic);
    WriteLe32(bytes.data() + 4, version);
    WriteLe32(bytes.data() + 8, length);
    return bytes;
}

std::vector<uint8_t> Request(uint32_t length, uint32_t code) {
    std::vector<uint8_t> bytes = Header(kRequestMagic, kFrameVersion, 8);
    bytes.resize(kHeaderSize + 8);
    WriteLe32(bytes.data() + kHeaderSize, length);
    WriteLe32(bytes.data() + kHeaderSize + 4, code);
    return bytes;
}

std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t extra) {
    bytes.resize(bytes.size() + extra, 0xA5);
    return bytes;
}

TEST(Frame, EncodeWritesHeaderAndPayload) {
    const uint8_t payload[3] = {1, 2, 3};
    uint8_t out[kMaxFrame] = {};
    ASSERT_EQ(kHeaderSize + 3, EncodeFrame(kReplyMagic, payload, 3, out, sizeof out));
    EXPECT_EQ(0, std::memcmp(out, "ZVRP", 4));
    EXPECT_EQ(kFrameVersion, ReadLe32(out + 4));
    EXPECT_EQ(3u, ReadLe32(out + 8));
    EXPECT_EQ(0, std::memcmp(out + kHeaderSize, payload, 3));
}

TEST(Frame, EncodeRefusesWhatCannotBeAFrame) {
    static uint8_t payload[kMaxPayload + 1];
    uint8_t out[kMaxFrame + 8];
    struct Row {
        const char* name;
        uint32_t length;
        uint32_t capacity;
    } rows[] = {
        {"empty payload", 0, sizeof out},
        {"payload above the maximum", kMaxPayload + 1, sizeof out},
        {"no room for the header", 1, kHeaderSize - 1},
        {"no room for the payload", 8, kHeaderSize + 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(0u, EncodeFrame(kRequestMagic, payload, row.length, out, row.capacity))
            << row.name;
    }
    EXPECT_EQ(kMaxFrame, EncodeFrame(kRequestMagic, payload, kMaxPayload, out, kMaxFrame));
}

TEST(Frame, DecodeNamesEachFault) {
    const std::vector<uint8_t> good = Request(8, kLogin);
    struct Row {
        const char* name;
        std::vector<uint8_t> message;
        bool truncated;
        FrameFault expected;
    } rows[] = {
        {"whole request", good, false, FrameFault::kNone},
        {"nothing", {}, false, FrameFault::kShort},
        {"part of a header", {0x5A, 0x56, 0x52}, false, FrameFault::kShort},
        {"header only", Header(kRequestMagic, kFrameVersion, 8), false, FrameFault::kShort},
        {"payload cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), false,
         FrameFault::kShort},
        {"reply magic", Padded(Header(kReplyMagic, kFrameVersion, 8), 8), false,
         FrameFault::kBadMagic},
        {"version 2", Padded(Header(kRequestMagic, 2, 8), 8), false, FrameFault::kBadVersion},
        {"length above the maximum", Padded(Header(kRequestMagic, kFrameVersion, kMaxPayload + 1), 8),
         false, FrameFault::kOversized},
        {"length 0xFFFFFFFF", Padded(Header(kRequestMagic, kFrameVersion, 0xFFFFFFFFu), 8), false,
         FrameFault::kOversized},
        {"message longer than a frame",
         Padded(Header(kRequestMagic, kFrameVersion, kMaxPayload), kMaxPayload + 1), false,
         FrameFault::kOversized},
        {"truncated by the reader", good, true, FrameFault::kOversized},
        {"length 0", Header(kRequestMagic, kFrameVersion, 0), false, FrameFault::kBadLength},
        {"bytes after the payload", Padded(good, 1), false, FrameFault::kBadLength},
    };
    for (const Row& row : rows) {
        const DecodedFrame frame = DecodeFrame(kRequestMagic, row.message.data(),
                                               uint32_t(row.message.size()), row.truncated);
        EXPECT_EQ(int(row.expected), int(frame.fault))
            << row.name << ": expected " << FrameFaultName(row.expected) << ", got "
            << FrameFaultName(frame.fault);
        if (row.expected == FrameFault::kNone) {
            EXPECT_EQ(row.message.data() + kHeaderSize, frame.payload) << row.name;
            EXPECT_EQ(8u, frame.length) << row.name;
        } else {
            EXPECT_EQ(nullptr, frame.payload) << row.name;
        }
    }
}

TEST(ServiceMessage, MalformedMessagesAreRefusedAndChangeNothing) {
    struct Row {
        const char* name;
        std::vector<uint8_t> message;
        bool truncated;
        int32_t expected;
    } rows[] = {
        {"short", {1, 2, 3, 4}, false, kShortFrame},
        {"bad magic", Padded(Header(0x12345678u, kFrameVersion, 8), 8), false, kBadMagic},
        {"bad version", Padded(Header(kRequestMagic, 0, 8), 8), false, kBadVersion},
        {"bad length", Padded(Request(8, kLogin), 4), false, kBadLength},
        {"oversized", Request(8, kLogin), true, kOversizedFrame},
        {"request length 12", Request(12, kLogin), false, kBadRequest},
        {"payload of 4 bytes", Padded(Header(kRequestMagic, kFrameVersion, 4), 4), false,
         kBadRequest},
    };
    for (const Row& row : rows) {
        ServiceState state;
        const ReplyPayload reply =
            ServeMessage(state, row.message.data(), uint32_t(row.message.size()), row.truncated);
        EXPECT_EQ(row.expected, reply.status) << row.name;
        EXPECT_EQ(0u, reply.code) << row.name;
        EXPECT_FALSE(state.loggedIn) << row.name;
    }
}

TEST(ServiceMessage, GoodRequestIsServedAndItsCodeEchoed) {
    ServiceState state;
    const std::vector<uint8_t> login = Request(8, kLogin);
    const ReplyPayload reply = ServeMessage(state, login.data(), uint32_t(login.size()), false);
    EXPECT_EQ(kLogin, reply.code);
    EXPECT_EQ(kOk, reply.status);
    EXPECT_TRUE(state.loggedIn);
    const std::vector<uint8_t> unknown = Request(8, 0x106);
    const ReplyPayload refused = ServeMessage(state, unknown.data(), uint32_t(unknown.size()), false);
    EXPECT_EQ(0x106u, refused.code);
    EXPECT_EQ(kUnknownCommand, refused.status);
}

// One step of a session: the command and the status it must get.
struct Step {
    uint32_t code;
    int32_t expected;
};

void RunSteps(const char* name, ServiceState state, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Command* command = FindCommand(steps[i].code);
        const int32_t status = ServeCommand(state, steps[i].code);
        EXPECT_EQ(steps[i].expected, status)
            << name << ", step " << i + 1 << ": "
            << (command != nullptr ? command->exportName : "unknown code");
    }
}

TEST(ServiceCommand, EachCommandFromEachState) {
    ServiceState loggedOut;
    ServiceState loggedIn;
    loggedIn.loggedIn = true;
    ServiceState created = loggedIn;
    created.volumeExists = true;
    ServiceState mounted = created;
    mounted.mounted = true;
    mounted.letter = 'Q';
    struct Row {
        const char* name;
        const ServiceState& from;
        uint32_t code;
        int32_t expected;
        int32_t statusAfter;  // GetStatus's answer just after
    } rows[] = {
        {"login, logged out", loggedOut, kLogin, kOk, 1},
        {"login, logged in", loggedIn, kLogin, kAlreadyLoggedIn, 1},
        {"logout, logged out", loggedOut, kUnLogin, kNotLoggedIn, 0},
        {"logout, mounted", mounted, kUnLogin, kOk, 2},
        {"create, logged out", loggedOut, kCreateVolume, kNotLoggedIn, 0},
        {"create, logged in", loggedIn, kCreateVolume, kOk, 3},
        {"create, created", created, kCreateVolume, kVolumeExists, 3},
        {"delete, logged out", loggedOut, kDeleteVolume, kNotLoggedIn, 0},
        {"delete, no volume", loggedIn, kDeleteVolume, kNoVolume, 1},
        {"delete, created", created, kDeleteVolume, kOk, 1},
        {"delete, mounted", mounted, kDeleteVolume, kVolumeMounted, 7},
        {"mount, logged out", loggedOut, kMountVolume, kNotLoggedIn, 0},
        {"mount, no volume", loggedIn, kMountVolume, kNoVolume, 1},
        {"mount, created", created, kMountVolume, kOk, 7},
        {"mount, mounted", mounted, kMountVolume, kAlreadyMounted, 7},
        {"letter, logged out", loggedOut, kGetDiskLetter, kNotLoggedIn, 0},
        {"letter, not mounted", created, kGetDiskLetter, kNotMounted, 3},
        {"letter, mounted on Q", mounted, kGetDiskLetter, 'Q', 7},
        {"setting, logged out", loggedOut, kProcessSetting, kNotLoggedIn, 0},
        {"setting, logged in", loggedIn, kProcessSetting, kOk, 1},
        {"exit, mounted", mounted, kProcessExit, kVolumeMounted, 7},
        {"exit, created", created, kProcessExit, kOk, 2},
        {"ultimate exit, mounted", mounted, kProcessUltimateExit, kOk, 2},
        {"set exit, logged out", loggedOut, kProcessSetExit, kOk, 8},
        {"move, logged out", loggedOut, kMoveFileToZelvar, kNotLoggedIn, 0},
        {"move, not mounted", created, kMoveFileToZelvar, kNotMounted, 3},
        {"move, mounted", mounted, kMoveFileToZelvar, kOk, 7},
        {"force logout, logged out", loggedOut, kUnLoginForce, kOk, 0},
        {"force logout, mounted", mounted, kUnLoginForce, kOk, 2},
        {"code 0x106", mounted, 0x106, kUnknownCommand, 7},
        {"code 0", loggedOut, 0, kUnknownCommand, 0},
        {"code 0x10F", loggedOut, 0x10F, kUnknownCommand, 0},
    };
    for (const Row& row : rows) {
        ServiceState state = row.from;
        EXPECT_EQ(row.expected, ServeCommand(state, row.code)) << row.name;
        EXPECT_EQ(row.statusAfter, ServeCommand(state, kGetStatus)) << row.name;
    }
}

TEST(ServiceCommand, ExitPendingIsSetUntilAnExit) {
    ServiceState state;
    RunSteps("plain exit", state,
             {{kProcessSetExit, kOk}, {kGetStatus, kStatusExitPending}, {kLogin, kOk},
              {kGetStatus, kStatusExitPending | kStatusLoggedIn}, {kProcessExit, kOk},
              {kGetStatus, 0}});
    RunSteps("ultimate exit", state,
             {{kProcessSetExit, kOk}, {kProcessUltimateExit, kOk}, {kGetStatus, 0}});
}

TEST(ServiceCommand, FilesMovedAreCounted) {
    ServiceState state;
    state.loggedIn = state.volumeExists = state.mounted = true;
    ServeCommand(state, kMoveFileToZelvar);
    ServeCommand(state, kMoveFileToZelvar);
    EXPECT_EQ(2u, state.filesMoved);
}

// The service keeps its own table; it must name each of the client's exports with its code.
TEST(Commands, TableMatchesTheClientsCodes) {
    EXPECT_EQ(sizeof expected::kExports / sizeof expected::kExports[0], size_t(kCommandCount));
    for (const expected::Export& row : expected::kExports) {
        const Command* command = FindCommand(row.code);
        ASSERT_NE(nullptr, command) << row.name;
        EXPECT_STREQ(row.name, command->exportName) << std::hex << row.code;
        EXPECT_EQ(command, FindCommandByVerb(command->verb)) << command->verb;
    }
    EXPECT_EQ(nullptr, FindCommand(0x106));
    EXPECT_EQ(nullptr, FindCommandByVerb("all"));
}

TEST(PipeNames, OnlyPlainNamesAreTaken) {
    struct Row {
        const wchar_t* name;
        bool valid;
    } rows[] = {
        {L"zelvar-reference", true}, {L"a", true},          {L"A.b_c-9", true},
        {L"", false},                {L"two words", false}, {L"..\\other", false},
        {L"pipe/name", false},       {L"caf\u00e9", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.valid, IsValidPipeName(row.name)) << "row " << &row - rows;
    }
    std::wstring longest(kMaxPipeName, L'x');
    EXPECT_TRUE(IsValidPipeName(longest.c_str()));
    longest += L'x';
    EXPECT_FALSE(IsValidPipeName(longest.c_str()));

    wchar_t path[kPathCapacity];
    ASSERT_TRUE(PipePath(L"demo", path));
    EXPECT_STREQ(L"\\\\.\\pipe\\demo", path);
    EXPECT_FALSE(PipePath(L"bad name", path));
    EXPECT_STREQ(L"", path);
    ASSERT_TRUE(StopEventName(L"demo", path));
    EXPECT_STREQ(L"Local\\zelvar-reference-stop-demo", path);
}

}  // namespace
}  // namespace reference
