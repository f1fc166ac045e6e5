// A companion module for the simulated world: it records each request and answers with a
// status the test chooses.
#pragma once

#include "platform/simulated.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct FakeCompanionState {
    std::vector<std::vector<uint8_t>> requests;  // the bytes of each write, in order
    std::vector<uint32_t> writeLengths;
    std::vector<uint32_t> writeFlags;
    std::vector<uint32_t> receiveCapacities;
    std::vector<uint32_t> receiveTimeouts;
    std::vector<uint32_t> receiveFlags;
    bool answer = true;        // false: the receive writes nothing
    int32_t status = 0;        // the status written at offset 4
    uint32_t firstWord = 0x5A5A5A5A;
    std::vector<uint8_t> rest;  // written from offset 8 on, when the receive answers
    const uint8_t* replyArea = nullptr;  // where the last receive was asked to write
};

FakeCompanionState& FakeCompanion();

// Puts a complete companion module file at path, with version a.b.c.d.
void InstallFakeCompanion(const std::u16string& path, uint16_t a = 1, uint16_t b = 3,
                          uint16_t c = 0, uint16_t d = 1001);

// The same module without the named entry point.
void InstallFakeCompanionWithout(const std::u16string& path, const std::string& missingEntryPoint);

// Resets the simulated world, the fake companion and the library's binding.
void ResetAll();

// The module path next to the default host executable.
extern const std::u16string kDefaultModulePath;

}  // namespace testing_support
