#include "companion/binding.h"
#include "kavrinzelvar_client.h"
#include "tests/shared/box_texts.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using simulated::CountCalls;
using simulated::TheWorld;
using testing_support::FakeCompanion;
using testing_support::kDefaultModulePath;

using Binding = testing_support::SimulatedWorldTest;

// A binding is all or nothing: once it is not complete, no entry point of a released module
// is left in it.
void ExpectEmptyBinding(const std::string& when) {
    const companion::ModuleBinding& binding = companion::Binding();
    EXPECT_EQ(binding.module, nullptr) << when;
    EXPECT_EQ(binding.init, nullptr) << when;
    EXPECT_EQ(binding.exit, nullptr) << when;
    EXPECT_EQ(binding.receive, nullptr) << when;
    EXPECT_EQ(binding.write, nullptr) << when;
}

TEST_F(Binding, AMissingModuleIsNamedInAnInformationBoxEveryTime) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(PIPE_Login_Client(), -1);
        ASSERT_EQ(TheWorld().messageBoxes.size(), attempt + 1u);
        const simulated::MessageBoxCall& box = TheWorld().messageBoxes.back();
        EXPECT_EQ(box.text, expected::MissingModuleText());
        EXPECT_EQ(box.caption, expected::kGateCaption);
        EXPECT_EQ(box.style, expected::kMissingModuleStyle);
        EXPECT_EQ(box.owner, nullptr);
    }
    EXPECT_EQ(CountCalls("LoadLibrary"), 0);
}

TEST_F(Binding, LooksForTheModuleNextToTheHostExecutable) {
    TheWorld().hostExecutablePath = u"D:\\Hosts\\app.exe";
    testing_support::InstallFakeCompanion(u"D:\\Hosts\\zvcom.dll");
    // The library itself lives elsewhere; a module beside it does not count.
    testing_support::InstallFakeCompanion(u"E:\\Library\\zvcom.dll");
    FakeCompanion().status = 3;
    EXPECT_EQ(PIPE_Login_Client(), 3);
    EXPECT_EQ(CountCalls("LoadLibrary D:\\Hosts\\zvcom.dll"), 1);
    EXPECT_EQ(CountCalls("LoadLibrary E:"), 0);
}

TEST_F(Binding, AHostPathThatFillsTheBufferIsStillTerminated) {
    // Longer than the path buffer: the system call cuts it and leaves no terminating zero.
    TheWorld().hostExecutablePath = u"C:\\" + std::u16string(1100, u'a') + u"\\host.exe";
    EXPECT_EQ(PIPE_Login_Client(), -1);
    EXPECT_EQ(CountCalls("GetModuleFileName 1023"), 1);
    EXPECT_EQ(TheWorld().messageBoxes.size(), 1u);
}

TEST_F(Binding, AModuleLackingAnyEntryPointIsLoadedThenReleased) {
    for (const char* missing : {"ZelvarComInit", "ZelvarComExit", "ZelvarReceiveData", "ZelvarWriteData"}) {
        testing_support::ResetAll();
        testing_support::InstallFakeCompanionWithout(kDefaultModulePath, missing);
        EXPECT_EQ(PIPE_Login_Client(), -1) << missing;
        const simulated::Module& module = TheWorld().modules[kDefaultModulePath];
        EXPECT_EQ(module.loads, 1) << missing;
        EXPECT_EQ(module.frees, 1) << missing;
        EXPECT_EQ(CountCalls("GetProcAddress"), 4) << missing << ": all four are looked up";
        ExpectEmptyBinding(std::string("without ") + missing);
        EXPECT_TRUE(FakeCompanion().requests.empty()) << missing;
        EXPECT_TRUE(TheWorld().messageBoxes.empty()) << missing;
    }
}

TEST_F(Binding, ResolvesTheEntryPointsInTheAgreedOrder) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    PIPE_Login_Client();
    std::vector<std::string> lookups;
    for (const std::string& call : TheWorld().calls) {
        if (call.rfind("GetProcAddress", 0) == 0) lookups.push_back(call);
    }
    const std::vector<std::string> expected = {
        "GetProcAddress ZelvarComInit", "GetProcAddress ZelvarComExit",
        "GetProcAddress ZelvarReceiveData", "GetProcAddress ZelvarWriteData"};
    EXPECT_EQ(lookups, expected);
}

TEST_F(Binding, AfterABindNoFileVersionOrLoadCallHappensAgain) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    ASSERT_EQ(PIPE_Login_Client(), 0);
    TheWorld().calls.clear();
    pipe_GetStatus_Client();
    PIPE_MountVolume_Client();
    EXPECT_TRUE(TheWorld().calls.empty()) << "first call after binding: " << TheWorld().calls[0];
    EXPECT_EQ(FakeCompanion().requests.size(), 3u);
}

TEST_F(Binding, UnbindingReleasesTheModuleExactlyOnce) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    ASSERT_EQ(PIPE_Login_Client(), 0);
    companion::UnbindModule();
    companion::UnbindModule();  // the destructor after an explicit release
    EXPECT_EQ(TheWorld().modules[kDefaultModulePath].frees, 1);
    ExpectEmptyBinding("after unbinding");
}

TEST_F(Binding, BindModuleReleasesAModuleStillBoundAndRefusesNoPath) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    ASSERT_TRUE(companion::BindModule(kDefaultModulePath.c_str()));
    EXPECT_FALSE(companion::BindModule(nullptr));
    EXPECT_EQ(TheWorld().modules[kDefaultModulePath].frees, 1);
    EXPECT_EQ(companion::Binding().module, nullptr);
}

TEST_F(Binding, AModuleGoneBeforeTheLoadFailsQuietly) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    TheWorld().files.erase(kDefaultModulePath);
    EXPECT_FALSE(companion::BindModule(kDefaultModulePath.c_str()));
    EXPECT_EQ(CountCalls("CreateFile"), 0) << "no check of a file that is not there";
    EXPECT_EQ(CountCalls("LoadLibrary"), 1);
    EXPECT_TRUE(TheWorld().messageBoxes.empty());
}

}  // namespace
