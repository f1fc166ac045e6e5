#include "authenticity/module_signature.h"

#include "authenticity/built_in_settings.h"
#include "authenticity/pe_format.h"

namespace authenticity {
namespace {

// Closes the file when it goes out of scope, unless it was released.
class FileOwner {
public:
    explicit FileOwner(platform::FileHandle file) : file_(file) {}
    ~FileOwner() {
        if (IsOpen()) platform::CloseHandle(file_);
    }
    FileOwner(const FileOwner&) = delete;
    FileOwner& operator=(const FileOwner&) = delete;

    bool IsOpen() const { return file_ != platform::kInvalidFileHandle; }
    platform::FileHandle Get() const { return file_; }
    platform::FileHandle Release() {
        const platform::FileHandle file = file_;
        file_ = platform::kInvalidFileHandle;
        return file;
    }

private:
    platform::FileHandle file_;
};

// Gives the pages back to the system when it goes out of scope.
class PageOwner {
public:
    explicit PageOwner(void* pages) : pages_(static_cast<uint8_t*>(pages)) {}
    ~PageOwner() {
        if (pages_ != nullptr) platform::VirtualFree(pages_, 0, platform::kMemRelease);
    }
    PageOwner(const PageOwner&) = delete;
    PageOwner& operator=(const PageOwner&) = delete;

    uint8_t* Get() const { return pages_; }

private:
    uint8_t* pages_;
};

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

Reason CheckModuleFile(const char16_t* path, const RsaPublicKey* key, platform::FileHandle* heldFile) {
    *heldFile = platform::kInvalidFileHandle;
    FileOwner file(platform::CreateFile(path, platform::kGenericRead, platform::kFileShareRead,
                                        platform::kOpenExisting, platform::kFileAttributeNormal));
    if (!file.IsOpen()) return Reason::CannotOpen;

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
    PageOwner image(platform::VirtualAlloc(nullptr, size, platform::kMemCommit | platform::kMemReserve,
                                           platform::kPageReadWrite));
    if (image.Get() == nullptr) return Reason::NoImageBuffer;
    platform::SetFilePointer(file.Get(), 0, platform::kFileBegin);
    // Only success counts: a short read leaves zeros, which the check then reads as such.
    uint32_t count = 0;
    if (!platform::ReadFile(file.Get(), image.Get(), size, &count)) return Reason::ImageReadFailed;

    reason = CheckImageSignature(image.Get(), size, key);
    if (reason == Reason::Ok) *heldFile = file.Release();
    return reason;
}

bool CheckModuleSignature(const char16_t* path, const RsaPublicKey* key, platform::FileHandle* heldFile) {
    return CheckModuleFile(path, key, heldFile) == Reason::Ok;
}

bool CheckBuiltInModuleSignature(const char16_t* path, platform::FileHandle* heldFile) {
    return CheckModuleSignature(path, &kBuiltInKey, heldFile);
}

}  // namespace authenticity
