// Writes the seed corpora of the fuzz targets: built images signed with the fuzz key and
// damaged copies of them, the real modules named on the command line, RSA inputs around the
// block rules, and pending-rename lists.
//
// make_seeds CORPUS_DIR [MODULE_OR_FOLDER...]
#include "crypto/big_number.h"
#include "fuzz/fuzz_keys.h"
#include "tests/unit/support/pe_image_builder.h"
#include "tests/unit/support/test_signing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Bytes = std::vector<uint8_t>;

int written = 0;

void Write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", (folder / name).c_str());
        std::exit(1);
    }
    ++written;
}

Bytes Signed(const ImagePlan& plan) {
    BuiltImage image = BuildImage(plan);
    SignImage(image);
    return image.bytes;
}

// The default plan with the RCDATA directory's 864 entry replaced.
ImagePlan WithSignatureEntry(ResourceNode entry) {
    ImagePlan plan = DefaultImagePlan();
    for (ResourceNode& type : plan.resources.children) {
        if (type.name != 10) continue;
        for (ResourceNode& id : type.children) {
            if (id.name == 864) id = std::move(entry);
        }
    }
    return plan;
}

ImagePlan WithoutType(uint32_t typeId) {
    ImagePlan plan = DefaultImagePlan();
    auto& types = plan.resources.children;
    for (auto it = types.begin(); it != types.end();) it = it->name == typeId ? types.erase(it) : it + 1;
    return plan;
}

Bytes Truncated(Bytes bytes, size_t size) {
    bytes.resize(size < bytes.size() ? size : bytes.size());
    return bytes;
}

void WriteImageSeeds(const fs::path& folder) {
    const uint32_t english = 0x409;
    const BuiltImage built = [] {
        BuiltImage image = BuildImage(DefaultImagePlan());
        SignImage(image);
        return image;
    }();
    const Bytes& good = built.bytes;
    Write(folder, "signed", good);

    Bytes changed = good;
    PutU32(changed, built.Field("CheckSum"), 0x12345678);
    Write(folder, "signed-checksum-changed", changed);
    changed = good;
    changed[built.sectionRawOffsets[0] + 5] ^= 0x40;
    Write(folder, "signed-code-changed", changed);
    changed = good;
    changed[built.At("signature").data + 17] ^= 0x01;
    Write(folder, "signature-changed", changed);
    changed = good;
    changed[built.At("version").data] ^= 0xFF;
    Write(folder, "signed-other-resource-changed", changed);

    changed = good;
    const Signature twentyBytes = SignPayload(Pattern(20, 0x19), kTestKey);
    std::copy(twentyBytes.begin(), twentyBytes.end(), changed.begin() + built.At("signature").data);
    Write(folder, "signature-holds-20-bytes", changed);

    ImagePlan plan = DefaultImagePlan();
    plan.certificate = Pattern(0x88, 0x77);
    Write(folder, "signed-with-certificate", Signed(plan));

    Write(folder, "placeholder", BuildImage(DefaultImagePlan()).bytes);
    Write(folder, "signature-without-language-level", Signed(WithSignatureEntry(Leaf(864, Bytes(128, 0), "signature"))));
    Write(folder, "no-rcdata-type", BuildImage(WithoutType(10)).bytes);
    Write(folder, "rcdata-without-864",
          BuildImage(WithSignatureEntry(Directory(865, {Leaf(english, Bytes(128, 0))}))).bytes);
    Write(folder, "named-entry-864",
          BuildImage(WithSignatureEntry(Directory(kNamedEntry | 864, {Leaf(english, Bytes(128, 0))}))).bytes);
    Write(folder, "language-directory-empty", BuildImage(WithSignatureEntry(Directory(864, {}))).bytes);
    Write(folder, "language-entry-is-directory",
          BuildImage(WithSignatureEntry(Directory(864, {Directory(english, {Leaf(0, Bytes(128, 0))})}))).bytes);
    Write(folder, "signature-127-bytes",
          Signed(WithSignatureEntry(Directory(864, {Leaf(english, Bytes(127, 0), "signature")}))));
    Write(folder, "signature-129-bytes",
          Signed(WithSignatureEntry(Directory(864, {Leaf(english, Bytes(129, 0), "signature")}))));

    plan = DefaultImagePlan();
    plan.resourceEntryFromSection = false;
    plan.resourceRva = 0x90000;
    Write(folder, "resource-directory-unmapped", BuildImage(plan).bytes);
    plan = DefaultImagePlan();
    std::swap(plan.sections[1].virtualAddress, plan.sections[3].virtualAddress);
    Write(folder, "sections-out-of-order", Signed(plan));
    plan = DefaultImagePlan();
    plan.e_lfanew = 0x40;
    Write(folder, "signed-short-dos-stub", Signed(plan));
    plan = DefaultImagePlan();
    std::swap(plan.sections[0], plan.sections[2]);  // a table out of address order
    Write(folder, "resources-first-in-the-table", Signed(plan));

    const size_t headers = GetU32(good, built.Field("e_lfanew"));
    const size_t sectionTableEnd = headers + 248 + 40 * built.sectionRawOffsets.size();
    for (size_t size : {size_t{0}, size_t{63}, size_t{64}, headers + 247, headers + 248, sectionTableEnd - 1,
                        size_t{built.resourceDirectory + 15u}, size_t{built.At("signature").data + 64u}}) {
        Write(folder, "truncated-" + std::to_string(size), Truncated(good, size));
    }
    changed = good;
    PutU32(changed, built.Field("e_lfanew"), 0xFFFFFFF0u);
    Write(folder, "e_lfanew-far", changed);
}

// The real modules a Windows build made, as they are.
void CopyModules(const fs::path& folder, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
        std::vector<fs::path> files;
        std::error_code error;
        if (fs::is_directory(path, error)) {
            for (const auto& entry : fs::directory_iterator(path, error)) {
                const std::string extension = entry.path().extension().string();
                if (entry.is_regular_file() && (extension == ".dll" || extension == ".exe")) files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(path, error)) {
            files.push_back(path);
        }
        if (files.empty()) std::printf("make_seeds: no module at %s (build the win32 preset to add it)\n", path.c_str());
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Write(folder, "module-" + path.filename().string() + "-" + file.filename().string(), bytes);
        }
    }
}

// The key as fuzz_rsa_recover reads it: the exponent's length without its leading zero
// bytes, bits, modulus, exponent.
Bytes KeyRecord(const RsaPublicKey& key) {
    uint8_t exponentLength = sizeof key.exponent;
    while (exponentLength != 0 && key.exponent[sizeof key.exponent - exponentLength] == 0) --exponentLength;
    Bytes bytes = {exponentLength, static_cast<uint8_t>(key.bits), static_cast<uint8_t>(key.bits >> 8)};
    bytes.insert(bytes.end(), key.modulus, key.modulus + sizeof key.modulus);
    bytes.insert(bytes.end(), key.exponent + sizeof key.exponent - exponentLength, key.exponent + sizeof key.exponent);
    return bytes;
}

// block (as long as the fuzz key's modulus) raised to the private exponent: whatever the
// block holds, the public operation gives it back.
Bytes RawPrivate(const Bytes& block) {
    const TestKeyPair& key = kTestKey;
    uint32_t base[kBigDigits];
    uint32_t modulus[kBigDigits];
    uint32_t exponent[kBigDigits];
    uint32_t result[kBigDigits];
    BigDecode(base, kBigDigits, block.data(), static_cast<uint32_t>(block.size()));
    BigDecode(modulus, kBigDigits, key.publicKey.modulus, sizeof key.publicKey.modulus);
    BigDecode(exponent, kBigDigits, key.privateExponent, sizeof key.privateExponent);
    BigModPower(result, base, exponent, kBigDigits, modulus, kBigDigits);
    Bytes signature(128);
    BigEncode(signature.data(), 128, result, kBigDigits);
    return signature;
}

// 00 01, padding FF bytes, 00, payload.
Bytes Block(uint32_t padding, const Bytes& payload) {
    Bytes block = {0x00, 0x01};
    block.insert(block.end(), padding, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

// fuzz_rsa_recover's identity form: 0xFF, bits, then the block itself (the key is the largest
// modulus of that many bits with exponent 1), one seed for each block rule, valid or broken at
// the first and the last place the rule reaches.
void WriteIdentityFormSeeds(const fs::path& folder) {
    const auto seed = [&](const std::string& name, uint16_t bits, const Bytes& block) {
        Bytes bytes = {0xFF, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
        bytes.insert(bytes.end(), block.begin(), block.end());
        Write(folder, "identity-" + std::to_string(bits) + "-" + name, bytes);
    };
    for (uint16_t bits : {uint16_t{1024}, uint16_t{1017}, uint16_t{1016}, uint16_t{88}}) {
        const uint32_t k = (bits + 7u) / 8u;
        const uint32_t digestPadding = k >= 27 ? k - 19 : 8;
        const Bytes digest = Pattern(k >= 27 ? 16 : k - 11, 0x6B);
        const Bytes valid = Block(digestPadding, digest);
        seed("digest", bits, valid);
        seed("longest-payload", bits, Block(8, Pattern(k - 11, 0x27)));
        seed("empty-payload", bits, Block(k - 3, {}));
        seed("seven-ff", bits, Block(7, Pattern(k - 10, 0x37)));
        seed("separator-at-2", bits, Block(0, Pattern(k - 3, 0x47)));
        Bytes broken = valid;
        broken[1] = 0x02;
        seed("type-02", bits, broken);
        broken = valid;
        broken[0] = 0x01;
        seed("byte-0-set", bits, broken);
        broken = valid;
        broken[2] = 0xFE;
        seed("first-padding-byte-wrong", bits, broken);
        broken = valid;
        broken[digestPadding + 1] = 0x7F;
        seed("last-padding-byte-wrong", bits, broken);
        broken = Bytes(k, 0xFF);
        broken[0] = 0x00;
        broken[1] = 0x01;
        seed("no-separator", bits, broken);
        seed("leading-zeros-left-out", bits, Bytes(valid.begin() + 1, valid.end()));
        Bytes longer = valid;
        longer.insert(longer.begin(), 0x00);
        seed("longer-than-the-modulus", bits, longer);
    }
    seed("above-1024-bits", 1025, Block(128 - 19, Pattern(16, 0x57)));
    seed("above-1024-bits-too-long", 1025, Bytes(130, 0x00));
}

void WriteRsaSeeds(const fs::path& folder) {
    const RsaPublicKey& publicKey = kTestKey.publicKey;
    const uint32_t k = (publicKey.bits + 7u) / 8u;
    auto seed = [&](const std::string& name, const RsaPublicKey& key, const Bytes& input) {
        Bytes bytes = KeyRecord(key);
        bytes.insert(bytes.end(), input.begin(), input.end());
        Write(folder, name, bytes);
    };
    auto sign = [](const Bytes& payload) {
        const Signature signature = SignPayload(payload, kTestKey);
        return Bytes(signature.begin(), signature.end());
    };

    const Bytes digest = Pattern(16, 0x5A);
    const Bytes signature = sign(digest);
    seed("digest", publicKey, signature);
    seed("empty-payload", publicKey, sign({}));
    seed("longest-payload", publicKey, sign(Pattern(k - 11, 0x21)));
    seed("one-byte-payload", publicKey, sign({0x42}));
    seed("seven-ff", publicKey, RawPrivate(Block(7, Pattern(k - 10, 0x31))));
    seed("type-02", publicKey, [&] {
        Bytes block = Block(k - 19, digest);
        block[1] = 0x02;
        return RawPrivate(block);
    }());
    seed("no-separator", publicKey, [&] {
        Bytes block(k, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        return RawPrivate(block);
    }());
    seed("separator-at-2", publicKey, RawPrivate(Block(0, Pattern(k - 3, 0x41))));
    seed("stray-byte-in-padding", publicKey, [&] {
        Bytes block = Block(k - 19, digest);
        block[40] = 0x7E;
        return RawPrivate(block);
    }());
    seed("empty-input", publicKey, {});
    seed("short-input", publicKey, Bytes(signature.begin() + 100, signature.end()));
    Bytes longer = signature;
    longer.insert(longer.begin(), 0x00);
    seed("129-bytes", publicKey, longer);
    seed("input-is-modulus", publicKey, Bytes(publicKey.modulus, publicKey.modulus + 128));

    for (uint16_t bits : {uint16_t{0}, uint16_t{88}, uint16_t{1016}, uint16_t{1017}, uint16_t{1025}}) {
        RsaPublicKey key = publicKey;
        key.bits = bits;
        seed("bits-" + std::to_string(bits), key, signature);
    }
    WriteIdentityFormSeeds(folder);

    RsaPublicKey key = publicKey;
    std::memset(key.exponent, 0, sizeof key.exponent);
    seed("exponent-zero", key, signature);
    key = publicKey;
    std::memset(key.exponent, 0xC3, sizeof key.exponent);
    seed("exponent-1024-bits", key, signature);
    key = publicKey;
    std::memset(key.modulus, 0, sizeof key.modulus);
    seed("modulus-zero", key, signature);
    key = publicKey;
    std::memset(key.modulus, 0, 64);
    seed("modulus-512-bits", key, Bytes(signature.begin() + 64, signature.end()));
}

Bytes PendingSeed(uint32_t reportedSize, uint8_t flags, uint32_t fillerLength, const std::u16string& tail) {
    Bytes bytes(9);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(reportedSize >> (8 * i));
    bytes[4] = flags;
    for (int i = 0; i < 4; ++i) bytes[5 + i] = static_cast<uint8_t>(fillerLength >> (8 * i));
    const auto* units = reinterpret_cast<const uint8_t*>(tail.data());
    bytes.insert(bytes.end(), units, units + 2 * tail.size());
    return bytes;
}

// Each string with its zero, and the list's closing zero.
std::u16string MultiString(const std::vector<std::u16string>& strings) {
    std::u16string joined;
    for (const std::u16string& s : strings) joined += s + u'\0';
    return joined + u'\0';
}

void WritePendingSeeds(const fs::path& folder) {
    const struct {
        const char* name;
        std::vector<std::u16string> strings;
    } lists[] = {
        {"a-replacement", {u"\\??\\C:\\Program Files\\Zelvar\\zvcom.dll.tmp", u"!\\??\\C:\\Program Files\\Zelvar\\zvcom.dll"}},
        {"other-files-only", {u"\\??\\C:\\a\\other.dll.tmp", u"!\\??\\C:\\a\\other.dll"}},
        {"mixed-case", {u"\\??\\C:\\X\\ZvCoM.DlL.TmP", u""}},
        {"a-deletion-before-it", {u"\\??\\C:\\a\\old.log", u"", u"\\??\\C:\\b\\zvcom.dll.tmp", u""}},
        {"an-empty-first-string", {u"", u"\\??\\C:\\b\\zvcom.dll.tmp", u""}},
        {"a-longer-name-containing-it", {u"C:\\x\\myzvcom.dll.bak", u""}},
        {"only-a-near-name", {u"C:\\x\\zvcom.dl", u"C:\\x\\zvcom_dll"}},
        {"non-ascii-letters", {u"C:\\x\\\u017Avcom.dll", u"C:\\x\\\uFF5Avcom.dll"}},
    };
    for (const auto& list : lists) Write(folder, list.name, PendingSeed(0, 0, 0, MultiString(list.strings)));

    const std::u16string named = MultiString({u"C:\\a\\b.tmp", u"", u"C:\\zvcom.dll.tmp"});
    Write(folder, "reported-short", PendingSeed(8, 0, 0, named));
    Write(folder, "reported-odd", PendingSeed(21, 0, 0, named));
    Write(folder, "reported-huge", PendingSeed(0xFFFFFFF0u, 0, 0, named));
    Write(folder, "absent", PendingSeed(0, 1, 0, named));
    // The whole buffer one string, the name at its very end.
    Write(folder, "unterminated-full-buffer", PendingSeed(0, 1 << 1, 0x100000 - 18, u"zvcom.dll"));
    Write(folder, "many-short-strings", PendingSeed(0xFFFFFFF0u, 2 << 1, 0x100000 - 20, u"x\\zvcom.dll"));
    Write(folder, "empty-strings-then-name", PendingSeed(0, 3 << 1, 0x1000, MultiString({u"zvcom.dll"})));
    Write(folder, "too-big-to-read", PendingSeed(0, 1 << 1, 0x100000, u"zvcom.dll"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR [MODULE_OR_FOLDER...]\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path image = root / "fuzz_image_check";
    const fs::path rsa = root / "fuzz_rsa_recover";
    const fs::path pending = root / "fuzz_pending_list";
    for (const fs::path& folder : {image, rsa, pending}) fs::create_directories(folder);

    WriteImageSeeds(image);
    CopyModules(image, std::vector<fs::path>(argv + 2, argv + argc));
    WriteRsaSeeds(rsa);
    WritePendingSeeds(pending);
    std::printf("make_seeds: %d seeds in %s\n", written, root.c_str());
    return 0;
}
