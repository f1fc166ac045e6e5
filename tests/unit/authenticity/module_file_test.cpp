#include "authenticity/module_signature.h"
#include "platform/simulated.h"
#include "tests/unit/support/image_rows.h"
#include "tests/unit/support/test_signing.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

namespace {

using authenticity::Reason;
using simulated::CountCalls;
using simulated::TheWorld;

const std::u16string kPath = u"C:\\Program Files\\Zelvar\\zvcom.dll";

class ModuleFile : public testing_support::SimulatedWorldTest {
protected:
    void SetUp() override {
        SimulatedWorldTest::SetUp();
        TheWorld().files[kPath].bytes = testing_support::SignedDefaultImage();
    }
};

TEST_F(ModuleFile, IsOpenedForReadingSharedForReadingOnlyAndHeldWhenItVerifies) {
    platform::UniqueFile held;
    ASSERT_TRUE(authenticity::CheckModuleSignature(kPath.c_str(), testing_support::kTestKey.publicKey, &held));
    ASSERT_EQ(TheWorld().createFileCalls.size(), 1u);
    const simulated::CreateFileCall& open = TheWorld().createFileCalls[0];
    EXPECT_EQ(open.path, kPath);
    EXPECT_EQ(open.access, platform::kGenericRead);
    EXPECT_EQ(open.shareMode, platform::kFileShareRead) << "no writing or deleting while it is held";
    EXPECT_EQ(open.creationDisposition, platform::kOpenExisting);

    EXPECT_TRUE(held.IsHeld());
    EXPECT_EQ(TheWorld().openFiles.size(), 1u) << "held for the caller";
    EXPECT_EQ(CountCalls("CloseHandle"), 0);
    EXPECT_EQ(CountCalls("VirtualAlloc"), 1);
    EXPECT_EQ(TheWorld().openPages.size(), 0u) << "the image is released before returning";
    held.Reset();
    EXPECT_EQ(TheWorld().openFiles.size(), 0u);
}

TEST_F(ModuleFile, EveryFailureLeavesNothingOpen) {
    struct Row {
        const char* name;
        std::function<void(simulated::World&)> setUp;
        Reason expected;
        bool opens;
        bool allocates;  // headers that fail as read from the file stop it before the whole file is read
    };
    const std::vector<Row> rows = {
        {"held open for writing elsewhere", [](simulated::World& world) { world.files[kPath].openForWritingElsewhere = true; },
         Reason::CannotOpen, false, false},
        {"gone", [](simulated::World& world) { world.files.erase(kPath); }, Reason::CannotOpen, false, false},
        {"the DOS header read fails", [](simulated::World& world) { world.files[kPath].failReadNumber = 1; },
         Reason::DosHeaderReadFailed, true, false},
        {"not MZ", [](simulated::World& world) { world.files[kPath].bytes.at(1) ^= 1; }, Reason::NotMz, true, false},
        {"the PE headers read fails", [](simulated::World& world) { world.files[kPath].failReadNumber = 2; },
         Reason::PeHeadersReadFailed, true, false},
        {"no PE signature", [](simulated::World& world) { world.files[kPath].bytes.at(0x81) ^= 1; },
         Reason::BadPeSignature, true, false},
        {"the whole-file read fails", [](simulated::World& world) { world.files[kPath].failReadNumber = 3; },
         Reason::ImageReadFailed, true, true},
        {"no pages for the image", [](simulated::World& world) { world.pageAllocationFails = true; },
         Reason::NoImageBuffer, true, true},
        {"a signature that does not match", [](simulated::World& world) { world.files[kPath].bytes.at(0x500) ^= 1; },
         Reason::DigestMismatch, true, true},
    };
    for (const Row& row : rows) {
        for (bool withReason : {true, false}) {
            SetUp();
            row.setUp(TheWorld());
            platform::UniqueFile held;
            const RsaPublicKey& key = testing_support::kTestKey.publicKey;
            if (withReason) {
                EXPECT_EQ(authenticity::CheckModuleFile(kPath.c_str(), key, &held), row.expected) << row.name;
            } else {
                EXPECT_FALSE(authenticity::CheckModuleSignature(kPath.c_str(), key, &held)) << row.name;
            }
            EXPECT_FALSE(held.IsHeld()) << row.name;
            EXPECT_EQ(CountCalls("CloseHandle"), row.opens ? 1 : 0) << row.name << ": closed exactly once";
            EXPECT_EQ(CountCalls("VirtualAlloc"), row.allocates ? 1 : 0) << row.name << ": the whole file read";
            if (!row.opens) {
                EXPECT_EQ(CountCalls("ReadFile"), 0) << row.name;
            }
        }
    }
}

TEST_F(ModuleFile, AFileHeldBeforeAFailedCheckIsLetGo) {
    const std::u16string other = u"C:\\Program Files\\Zelvar\\other.dll";
    TheWorld().files[other].bytes = {1, 2, 3};
    platform::UniqueFile held(platform::CreateFile(other.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                                   platform::kOpenExisting, platform::kFileAttributeNormal));
    ASSERT_TRUE(held.IsHeld());
    TheWorld().files[kPath].bytes.at(0x500) ^= 1;
    EXPECT_FALSE(authenticity::CheckModuleSignature(kPath.c_str(), testing_support::kTestKey.publicKey, &held));
    EXPECT_FALSE(held.IsHeld());
    EXPECT_TRUE(TheWorld().openFiles.empty()) << "both files are closed";
}

}  // namespace
