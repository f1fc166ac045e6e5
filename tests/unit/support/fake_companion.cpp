#include "tests/unit/support/fake_companion.h"

#include "companion/binding.h"
#include "tests/unit/support/test_signing.h"

#include <cstring>

namespace testing_support {
namespace {

int FakeInit() { return 0; }
int FakeExit() { return 0; }

int FakeWrite(const void* data, uint32_t length, uint32_t* count, uint32_t flags) {
    FakeCompanionState& state = FakeCompanion();
    const auto* bytes = static_cast<const uint8_t*>(data);
    state.requests.emplace_back(bytes, bytes + length);
    state.writeLengths.push_back(length);
    state.writeFlags.push_back(flags);
    *count = length;
    return 1;
}

int FakeReceive(void* buffer, uint32_t capacity, uint32_t* count, uint32_t timeout, uint32_t flags) {
    FakeCompanionState& state = FakeCompanion();
    state.receiveCapacities.push_back(capacity);
    state.receiveTimeouts.push_back(timeout);
    state.receiveFlags.push_back(flags);
    auto* reply = static_cast<uint8_t*>(buffer);
    state.replyArea = reply;
    if (!state.answer) return 0;
    const uint32_t restLength = static_cast<uint32_t>(state.rest.size()) < capacity - 8
                                    ? static_cast<uint32_t>(state.rest.size()) : capacity - 8;
    std::memcpy(reply, &state.firstWord, 4);
    std::memcpy(reply + 4, &state.status, 4);
    if (restLength != 0) std::memcpy(reply + 8, state.rest.data(), restLength);
    *count = 8 + restLength;
    return 1;
}

template <typename Function>
platform::EntryPoint Entry(Function* function) {
    return reinterpret_cast<platform::EntryPoint>(function);
}

}  // namespace

const std::u16string kDefaultModulePath = u"C:\\Program Files\\Zelvar\\zvcom.dll";

FakeCompanionState& FakeCompanion() {
    static FakeCompanionState state;
    return state;
}

void InstallFakeCompanion(const std::u16string& path, uint16_t a, uint16_t b, uint16_t c,
                          uint16_t d) {
    simulated::World& world = simulated::TheWorld();
    world.files[path].bytes = SignedDefaultImage();
    simulated::Module& module = world.modules[path];
    module.entryPoints = {{"ZelvarComInit", Entry(&FakeInit)},
                          {"ZelvarComExit", Entry(&FakeExit)},
                          {"ZelvarReceiveData", Entry(&FakeReceive)},
                          {"ZelvarWriteData", Entry(&FakeWrite)}};
    world.versions[path].fixed = simulated::MakeFixedVersion(a, b, c, d);
}

void InstallFakeCompanionWithout(const std::u16string& path, const std::string& missingEntryPoint) {
    InstallFakeCompanion(path);
    simulated::TheWorld().modules[path].entryPoints.erase(missingEntryPoint);
}

void ResetAll() {
    companion::UnbindModule();
    simulated::ResetWorld();
    FakeCompanion() = FakeCompanionState{};
}

}  // namespace testing_support
