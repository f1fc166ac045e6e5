#include "reference/service/service_state.h"

#include "reference/protocol/frame.h"

namespace reference {
namespace {

void Dismount(ServiceState& state) { state.mounted = false; }

void LogOut(ServiceState& state) {
    Dismount(state);
    state.loggedIn = false;
}

int32_t FrameStatus(FrameFault fault) {
    switch (fault) {
        case FrameFault::kNone: return kOk;
        case FrameFault::kShort: return kShortFrame;
        case FrameFault::kBadMagic: return kBadMagic;
        case FrameFault::kBadVersion: return kBadVersion;
        case FrameFault::kOversized: return kOversizedFrame;
        case FrameFault::kBadLength: return kBadLength;
    }
    return kBadRequest;
}

}  // namespace

int32_t ServeCommand(ServiceState& state, uint32_t code) {
    switch (code) {
        case kLogin:
            if (state.loggedIn) return kAlreadyLoggedIn;
            state.loggedIn = true;
            return kOk;
        case kUnLogin:
            if (!state.loggedIn) return kNotLoggedIn;
            LogOut(state);
            return kOk;
        case kCreateVolume:
            if (!state.loggedIn) return kNotLoggedIn;
            if (state.volumeExists) return kVolumeExists;
            state.volumeExists = true;
            return kOk;
        case kDeleteVolume:
            if (!state.loggedIn) return kNotLoggedIn;
            if (!state.volumeExists) return kNoVolume;
            if (state.mounted) return kVolumeMounted;
            state.volumeExists = false;
            return kOk;
        case kMountVolume:
            if (!state.loggedIn) return kNotLoggedIn;
            if (!state.volumeExists) return kNoVolume;
            if (state.mounted) return kAlreadyMounted;
            state.mounted = true;
            return kOk;
        case kGetStatus:
            return (state.loggedIn ? kStatusLoggedIn : 0) |
                   (state.volumeExists ? kStatusVolumeExists : 0) |
                   (state.mounted ? kStatusMounted : 0) |
                   (state.exitPending ? kStatusExitPending : 0);
        case kGetDiskLetter:
            if (!state.loggedIn) return kNotLoggedIn;
            if (!state.mounted) return kNotMounted;
            return state.letter;
        case kProcessSetting:
            if (!state.loggedIn) return kNotLoggedIn;
            return kOk;
        case kProcessExit:
            // A plain exit leaves a mounted volume alone and is refused.
            if (state.mounted) return kVolumeMounted;
            LogOut(state);
            state.exitPending = false;
            return kOk;
        case kProcessUltimateExit:
            LogOut(state);
            state.exitPending = false;
            return kOk;
        case kProcessSetExit:
            state.exitPending = true;
            return kOk;
        case kMoveFileToZelvar:
            if (!state.loggedIn) return kNotLoggedIn;
            if (!state.mounted) return kNotMounted;
            ++state.filesMoved;
            return kOk;
        case kUnLoginForce:
            LogOut(state);
            return kOk;
        default:
            return kUnknownCommand;
    }
}

ReplyPayload ServeMessage(ServiceState& state, const uint8_t* message, uint32_t size,
                          bool truncated) {
    const DecodedFrame frame = DecodeFrame(kRequestMagic, message, size, truncated);
    if (frame.fault != FrameFault::kNone) return ReplyPayload{0, FrameStatus(frame.fault)};
    // The client's request: {uint32 length = 8, uint32 code}, nothing more.
    if (frame.length != 8 || ReadLe32(frame.payload) != 8) return ReplyPayload{0, kBadRequest};
    const uint32_t code = ReadLe32(frame.payload + 4);
    return ReplyPayload{code, ServeCommand(state, code)};
}

}  // namespace reference
