#include "authenticity/module_signature.h"

#include "authenticity/built_in_settings.h"
#include "authenticity/pe_format.h"

#include <utility>

namespace authenticity {
namespace {

// Reads exactly size bytes, or fails with the reason for a failed read or a short one.
Reason ReadHeader(platform::FileHandle file, uint8_t* buffer, uint32_t size, Reason readFailed,
                  Reason truncated, ImageView* header) {
    uint32_t count = 0;
    if (!platform::ReadFile(file, buffer, size, &count)) return readFailed;
    if (count < size) return truncated;
    *header = ImageView{buffer, count};
    return Reason::Ok;
}

}  // namespace

Reason CheckModuleFile(const char16_t* path, const RsaPublicKey& key, platform::UniqueFile* heldFile) {
    heldFile->Reset();
    platform::UniqueFile file(platform::CreateFile(path, platform::kGenericRead, platform::kFileShareRead,
                                                   platform::kOpenExisting, platform::kFileAttributeNormal));
    if (!file.IsHeld()) return Reason::CannotOpen;

    // The headers are checked as read from the file before the whole file is, and again in
    // the image.
    uint8_t dosBytes[dos_header::kSize];
    ImageView dosHeader = {};
    Reason reason = ReadHeader(file.Get(), dosBytes, sizeof dosBytes, Reason::DosHeaderReadFailed,
                               Reason::DosHeaderTruncated, &dosHeader);
    if (reason != Reason::Ok) return reason;
    uint32_t e_lfanew = 0;
    reason = ReadDosHeader(dosHeader, &e_lfanew);
    if (reason != Reason::Ok) return reason;
    // A failed move answers 0xFFFFFFFF, which must not pass for an e_lfanew of that value.
    const uint32_t position = platform::SetFilePointer(file.Get(), static_cast<int32_t>(e_lfanew), platform::kFileBegin);
    if (position == platform::kInvalidSetFilePointer || position != e_lfanew) {
        return Reason::NewHeaderSeekFailed;
    }
    uint8_t ntBytes[nt_headers::kSize];
    ImageView ntHeaders = {};
    reason = ReadHeader(file.Get(), ntBytes, sizeof ntBytes, Reason::PeHeadersReadFailed,
                        Reason::PeHeadersTruncated, &ntHeaders);
    if (reason != Reason::Ok) return reason;
    uint32_t resourceRva = 0;
    reason = CheckPeHeaders(ntHeaders, 0, &resourceRva);
    if (reason != Reason::Ok) return reason;

    const uint32_t size = platform::GetFileSize(file.Get());
    const platform::UniquePages image(static_cast<uint8_t*>(
        platform::VirtualAlloc(nullptr, size, platform::kMemCommit | platform::kMemReserve, platform::kPageReadWrite)));
    if (!image.IsHeld()) return Reason::NoImageBuffer;
    platform::SetFilePointer(file.Get(), 0, platform::kFileBegin);
    // Only success counts: a short read leaves zeros, which the check then reads as such.
    uint32_t count = 0;
    if (!platform::ReadFile(file.Get(), image.Get(), size, &count)) return Reason::ImageReadFailed;

    reason = CheckImageSignature(ImageView{image.Get(), size}, key);
    if (reason == Reason::Ok) *heldFile = std::move(file);
    return reason;
}

bool CheckModuleSignature(const char16_t* path, const RsaPublicKey& key, platform::UniqueFile* heldFile) {
    return CheckModuleFile(path, key, heldFile) == Reason::Ok;
}

bool CheckBuiltInModuleSignature(const char16_t* path, platform::UniqueFile* heldFile) {
    return CheckModuleSignature(path, kBuiltInKey, heldFile);
}

}  // namespace authenticity
