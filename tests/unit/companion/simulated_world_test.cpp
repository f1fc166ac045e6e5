// The simulated platform's bookkeeping, which the last check of every fixture rests on:
// each kind of misuse and each kind of leftover is reported, and a world used properly is
// reported clean.
#include "platform/simulated.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using simulated::TheWorld;
using SimulatedWorld = testing_support::SimulatedWorldTest;

const std::u16string kPath = u"C:\\m\\zvcom.dll";

platform::FileHandle OpenFile() {
    TheWorld().files[kPath].bytes = {1, 2, 3};
    return platform::CreateFile(kPath.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                platform::kOpenExisting, platform::kFileAttributeNormal);
}

platform::TokenHandle OpenToken() {
    platform::TokenHandle token = nullptr;
    platform::OpenProcessToken(platform::GetCurrentProcess(), platform::kTokenQuery, &token);
    return token;
}

void* AllocatePages() {
    return platform::VirtualAlloc(nullptr, 64, platform::kMemCommit | platform::kMemReserve, platform::kPageReadWrite);
}

platform::ModuleHandle LoadModule() {
    testing_support::InstallFakeCompanion(kPath);
    return platform::LoadLibrary(kPath.c_str());
}

TEST_F(SimulatedWorld, ReportsEachMisuseAndEachLeftover) {
    struct Row {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"CloseHandle on a page block",
         [] {
             void* pages = AllocatePages();
             platform::CloseHandle(pages);
             platform::VirtualFree(pages, 0, platform::kMemRelease);
         },
         {"CloseHandle on a page block of 64 bytes"}},
        {"VirtualFree on a file handle",
         [] {
             platform::FileHandle file = OpenFile();
             platform::VirtualFree(file, 0, platform::kMemRelease);
             platform::CloseHandle(file);
         },
         {"VirtualFree on the file handle of C:\\m\\zvcom.dll"}},
        {"VirtualFree of part of a block",
         [] {
             void* pages = AllocatePages();
             platform::VirtualFree(pages, 64, platform::kMemRelease);
             platform::VirtualFree(pages, 0, platform::kMemRelease);
         },
         {"VirtualFree with size 64 and type 32768 on a page block of 64 bytes"}},
        {"Free of a page block",
         [] {
             void* pages = AllocatePages();
             platform::Free(pages);
             platform::VirtualFree(pages, 0, platform::kMemRelease);
         },
         {"Free on a page block of 64 bytes"}},
        {"CloseHandle on a value never handed out",
         [] { platform::CloseHandle(reinterpret_cast<void*>(0x70CE)); }, {"CloseHandle on the unknown value 0x70ce"}},
        {"a file closed twice",
         [] {
             platform::FileHandle file = OpenFile();
             platform::CloseHandle(file);
             platform::CloseHandle(file);
         },
         {"CloseHandle on the file handle of C:\\m\\zvcom.dll, released already"}},
        {"a token closed twice, and used after",
         [] {
             platform::TokenHandle token = OpenToken();
             platform::CloseHandle(token);
             platform::CloseHandle(token);
             platform::TokenPrivileges privileges = {};
             platform::AdjustTokenPrivileges(token, false, &privileges);
         },
         {"CloseHandle on a token handle, released already", "AdjustTokenPrivileges on a token handle, released already"}},
        {"ReadFile on a token",
         [] {
             platform::TokenHandle token = OpenToken();
             uint8_t byte = 0;
             uint32_t count = 0;
             platform::ReadFile(token, &byte, 1, &count);
             platform::CloseHandle(token);
         },
         {"ReadFile on a token handle"}},
        {"a heap block freed twice",
         [] {
             void* block = platform::Malloc(8);
             platform::Free(block);
             platform::Free(block);
         },
         {"Free on a heap block, released already"}},
        {"a module freed more often than loaded",
         [] {
             platform::ModuleHandle module = LoadModule();
             platform::FreeLibrary(module);
             platform::FreeLibrary(module);
             platform::GetProcAddress(module, "ZelvarComInit");
         },
         {"FreeLibrary on the module C:\\m\\zvcom.dll, not loaded", "GetProcAddress on the module C:\\m\\zvcom.dll, not loaded"}},
        {"everything left open",
         [] {
             OpenFile();
             OpenToken();
             AllocatePages();
             platform::Malloc(8);
             LoadModule();
         },
         {"the file C:\\m\\zvcom.dll is left open", "a token handle is left open",
          "a page block of 64 bytes is left allocated", "a heap block is left allocated",
          "the module C:\\m\\zvcom.dll is left loaded"}},
        {"a leftover in a world reset since",
         [] {
             OpenToken();
             simulated::ResetWorld();
         },
         {"a token handle is left open"}},
        {"everything released as its own kind",
         [] {
             platform::CloseHandle(OpenFile());
             platform::CloseHandle(OpenToken());
             platform::VirtualFree(AllocatePages(), 0, platform::kMemRelease);
             platform::Free(platform::Malloc(8));
             platform::Free(nullptr);
             platform::FreeLibrary(LoadModule());
         },
         {}},
    };
    for (const Row& row : rows) {
        row.run();
        EXPECT_EQ(simulated::FinishWorld(), row.expected) << row.name;
    }
}

}  // namespace
