#include "authenticity/signed_image.h"
#include "tests/unit/authenticity/image_rows.h"
#include "tests/unit/support/test_signing.h"
#include "tests/unit/support/simulated_world_fixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using VerifyDigestSignature = testing_support::SimulatedWorldTest;

using authenticity::Reason;
using authenticity::VerifyRecord;

// The default image signed, with the checksum and the certificate entry zeroed as the
// check hands it over, and the record that verifies it.
struct SignedRecord {
    std::vector<uint8_t> bytes;
    VerifyRecord record;
};

SignedRecord MakeSignedRecord() {
    testing_support::BuiltImage image = testing_support::BuildImage(testing_support::DefaultImagePlan());
    testing_support::SignImage(image);
    SignedRecord signedRecord = {image.bytes, {}};
    std::fill_n(signedRecord.bytes.begin() + image.Field("CheckSum"), 4, 0);
    std::fill_n(signedRecord.bytes.begin() + image.Field("DataDirectory[4].VirtualAddress"), 8, 0);
    signedRecord.record = {sizeof(VerifyRecord),
                           signedRecord.bytes.data(),
                           static_cast<int32_t>(image.resourceDirectory),
                           &testing_support::kTestKey.publicKey,
                           signedRecord.bytes.data() + image.At("signature").data,
                           128};
    return signedRecord;
}

TEST_F(VerifyDigestSignature, RefusesAnIncompleteRecordBeforeUsingTheKey) {
    struct Row {
        const char* name;
        std::function<void(VerifyRecord&)> change;
        Reason expected;
    };
    const std::vector<Row> rows = {
        {"the complete record", [](VerifyRecord&) {}, Reason::Ok},
        {"a size field of 0", [](VerifyRecord& record) { record.size = 0; }, Reason::RecordSizeWrong},
        {"a size field one more than the record", [](VerifyRecord& record) { record.size = sizeof(VerifyRecord) + 1; },
         Reason::RecordSizeWrong},
        {"no data", [](VerifyRecord& record) { record.data = nullptr; }, Reason::NoSignedData},
        {"a data length of 0", [](VerifyRecord& record) { record.dataLength = 0; }, Reason::DigestRangeEmpty},
        {"a negative data length", [](VerifyRecord& record) { record.dataLength = INT32_MIN; },
         Reason::DigestRangeEmpty},
        {"no signature", [](VerifyRecord& record) { record.signature = nullptr; }, Reason::NoSignature},
        {"a signature length of 127", [](VerifyRecord& record) { record.signatureLength = 127; },
         Reason::SignatureTooShort},
        {"a negative signature length", [](VerifyRecord& record) { record.signatureLength = -128; },
         Reason::SignatureTooShort},
        {"a signature length of 129", [](VerifyRecord& record) { record.signatureLength = 129; },
         Reason::SignatureTooLong},
        {"no key", [](VerifyRecord& record) { record.key = nullptr; }, Reason::NoKey},
        {"a data range one byte short", [](VerifyRecord& record) { --record.dataLength; }, Reason::DigestMismatch},
        {"a data range one byte long", [](VerifyRecord& record) { ++record.dataLength; }, Reason::DigestMismatch},
    };
    for (const Row& row : rows) {
        SignedRecord signedRecord = MakeSignedRecord();
        row.change(signedRecord.record);
        EXPECT_EQ(authenticity::VerifyDigestSignature(&signedRecord.record), row.expected) << row.name;
    }
    EXPECT_EQ(authenticity::VerifyDigestSignature(nullptr), Reason::RecordMissing) << "no record";
}

}  // namespace
