#include "authenticity/integrity_alarm.h"
#include "kavrinzelvar_client.h"
#include "tests/shared/box_texts.h"
#include "tests/unit/support/fake_companion.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using simulated::CountCalls;
using simulated::TheWorld;
using testing_support::kDefaultModulePath;

const platform::WindowHandle kActiveWindow = reinterpret_cast<platform::WindowHandle>(0x5150);

// Where the first log entry starting with prefix is, or the log's size.
size_t CallIndex(const std::string& prefix) {
    const auto& calls = TheWorld().calls;
    return std::find_if(calls.begin(), calls.end(),
                        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }) -
           calls.begin();
}

class IntegrityAlarm : public testing_support::SimulatedWorldTest {
protected:
    void SetUp() override {
        SimulatedWorldTest::SetUp();
        TheWorld().activeWindow = kActiveWindow;
    }

    // A companion module whose code no longer matches its signature.
    static void InstallDamagedCompanion() {
        testing_support::InstallFakeCompanion(kDefaultModulePath);
        TheWorld().files[kDefaultModulePath].bytes.at(0x420) ^= 0x01;
    }

    // Runs a command; true when it ended the process.
    static bool LoginEndsTheProcess() {
        auto login = [] { PIPE_Login_Client(); };
        return simulated::RunUntilExit(login);
    }
};

TEST_F(IntegrityAlarm, ADamagedModuleIsNeverLoadedAndTheUserIsTold) {
    InstallDamagedCompanion();
    ASSERT_TRUE(LoginEndsTheProcess());
    EXPECT_EQ(TheWorld().exitStatus, 0);
    ASSERT_EQ(TheWorld().messageBoxes.size(), 1u);
    const simulated::MessageBoxCall& box = TheWorld().messageBoxes[0];
    EXPECT_EQ(box.text, expected::IntegrityAlarmText(kDefaultModulePath));
    EXPECT_EQ(box.caption, expected::kAlarmCaption);
    EXPECT_EQ(box.style, expected::kIntegrityAlarmStyle);
    EXPECT_EQ(box.owner, kActiveWindow);
    EXPECT_TRUE(TheWorld().shellCalls.empty()) << "answered No";
    EXPECT_EQ(CountCalls("LoadLibrary"), 0);
}

TEST_F(IntegrityAlarm, YesOpensTheInstallerAndTheProcessStillEnds) {
    InstallDamagedCompanion();
    TheWorld().messageBoxAnswers = {platform::kIdYes};
    ASSERT_TRUE(LoginEndsTheProcess());
    EXPECT_EQ(TheWorld().exitStatus, 0);
    ASSERT_EQ(TheWorld().shellCalls.size(), 1u);
    const simulated::ShellCall& shell = TheWorld().shellCalls[0];
    EXPECT_EQ(shell.owner, nullptr);
    EXPECT_EQ(shell.verb, u"open");
    EXPECT_EQ(shell.file, authenticity::InstallerUrl);
    EXPECT_FALSE(shell.hasParameters);
    EXPECT_FALSE(shell.hasDirectory);
    EXPECT_EQ(shell.showCommand, 5);
    EXPECT_LT(CallIndex("ShellExecute"), CallIndex("Exit 0"));
    EXPECT_EQ(CountCalls("LoadLibrary"), 0);
}

TEST_F(IntegrityAlarm, EveryOtherAnswerOnlyEndsTheProcess) {
    const struct {
        const char* name;
        int answer;
    } rows[] = {{"No", platform::kIdNo}, {"Cancel", 2}, {"the box could not be shown", -1}, {"no answer", 0}};
    for (const auto& row : rows) {
        SetUp();
        InstallDamagedCompanion();
        TheWorld().messageBoxAnswers = {row.answer};
        EXPECT_TRUE(LoginEndsTheProcess()) << row.name;
        EXPECT_EQ(TheWorld().exitStatus, 0) << row.name;
        EXPECT_EQ(TheWorld().messageBoxes.size(), 1u) << row.name;
        EXPECT_TRUE(TheWorld().shellCalls.empty()) << row.name;
    }
}

TEST_F(IntegrityAlarm, AModuleThatCannotBeOpenedRaisesIt) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    TheWorld().files[kDefaultModulePath].openForWritingElsewhere = true;
    ASSERT_TRUE(LoginEndsTheProcess());
    ASSERT_EQ(TheWorld().messageBoxes.size(), 1u);
    EXPECT_EQ(TheWorld().messageBoxes[0].text, expected::IntegrityAlarmText(kDefaultModulePath));
    EXPECT_EQ(CountCalls("LoadLibrary"), 0);
}

TEST_F(IntegrityAlarm, ALongPathIsCutAtTheBufferAndTheTextStaysTerminated) {
    const std::u16string path = u"C:\\" + std::u16string(3000, u'x') + u"\\zvcom.dll";
    auto raise = [&] { authenticity::RaiseIntegrityAlarm(path.c_str(), authenticity::SuiteName); };
    ASSERT_TRUE(simulated::RunUntilExit(raise));
    ASSERT_EQ(TheWorld().messageBoxes.size(), 1u);
    EXPECT_EQ(TheWorld().messageBoxes[0].text, expected::IntegrityAlarmText(path).substr(0, 2047));
}

TEST_F(IntegrityAlarm, AVerifiedModuleIsLoadedWhileItsFileIsStillHeld) {
    testing_support::InstallFakeCompanion(kDefaultModulePath);
    testing_support::FakeCompanion().status = 7;
    EXPECT_EQ(PIPE_Login_Client(), 7);
    EXPECT_TRUE(TheWorld().messageBoxes.empty());
    EXPECT_LT(CallIndex("CreateFile"), CallIndex("LoadLibrary"));
    EXPECT_LT(CallIndex("LoadLibrary"), CallIndex("CloseHandle"));
    EXPECT_NE(CallIndex("CloseHandle"), TheWorld().calls.size());
    EXPECT_EQ(CountCalls("CloseHandle"), 1);
}

}  // namespace
