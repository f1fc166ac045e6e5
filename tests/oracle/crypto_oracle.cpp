#include "tests/oracle/crypto_oracle.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

struct BnCtxDeleter {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool OpenSslFailed(const std::string& what, std::string* error) {
    char text[256] = "no OpenSSL error queued";
    unsigned long code = ERR_get_error();
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    *error = what + ": " + text;
    return false;
}

BnPtr GetBn(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    return BnPtr(bn);
}

Bytes BnToBytes(const BIGNUM* bn, size_t length) {
    Bytes bytes(length);
    BN_bn2binpad(bn, bytes.data(), static_cast<int>(length));
    return bytes;
}

bool FillRecord(OracleKey* key, std::string* error) {
    BnPtr n = GetBn(key->pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    BnPtr e = GetBn(key->pkey.get(), OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) {
        return OpenSslFailed("reading n and e", error);
    }
    int bits = BN_num_bits(n.get());
    if (bits > 1024 || BN_num_bytes(e.get()) > 128) {
        *error = "key too large for the record";
        return false;
    }
    std::memset(&key->record, 0, sizeof key->record);
    key->record.bits = static_cast<uint16_t>(bits);
    BN_bn2binpad(n.get(), key->record.modulus, sizeof key->record.modulus);
    BN_bn2binpad(e.get(), key->record.exponent, sizeof key->record.exponent);
    key->modulusBytes = static_cast<uint32_t>((bits + 7) / 8);
    return true;
}

// Replaces e by a random odd e of the modulus's width with its matching d,
// keeping p and q.
bool ReplaceWithFullWidthExponent(OracleKey* key, std::string* error) {
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr n = GetBn(key->pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    BnPtr p = GetBn(key->pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    BnPtr q = GetBn(key->pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    if (!ctx || !n || !p || !q) {
        return OpenSslFailed("reading the factors", error);
    }
    BnPtr p1(BN_dup(p.get()));
    BnPtr q1(BN_dup(q.get()));
    BnPtr phi(BN_new());
    BnPtr e(BN_new());
    BnPtr d;
    if (!p1 || !q1 || !phi || !e || !BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1) ||
        !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get())) {
        return OpenSslFailed("computing (p-1)(q-1)", error);
    }
    int width = BN_num_bits(n.get());
    for (int attempt = 0; attempt < 10000 && !d; ++attempt) {
        if (!BN_rand_range(e.get(), phi.get())) {
            return OpenSslFailed("drawing e", error);
        }
        if (BN_num_bits(e.get()) != width || !BN_is_odd(e.get())) {
            continue;
        }
        d.reset(BN_mod_inverse(nullptr, e.get(), phi.get(), ctx.get()));
        ERR_clear_error();  // not invertible: draw again
    }
    if (!d) {
        *error = "no full-width exponent found";
        return false;
    }

    BnPtr dp(BN_new());
    BnPtr dq(BN_new());
    BnPtr qInv(BN_mod_inverse(nullptr, q.get(), p.get(), ctx.get()));
    if (!dp || !dq || !qInv || !BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) ||
        !BN_mod(dq.get(), d.get(), q1.get(), ctx.get())) {
        return OpenSslFailed("computing the CRT values", error);
    }

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv.get())) {
        return OpenSslFailed("building the key parameters", error);
    }
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtxPtr fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) <= 0 ||
        EVP_PKEY_fromdata(fromData.get(), &made, EVP_PKEY_KEYPAIR, params.get()) <= 0) {
        return OpenSslFailed("making the key", error);
    }
    key->pkey.reset(made);
    return true;
}

const uint8_t* DataOrDummy(const Bytes& bytes) {
    static const uint8_t kDummy = 0;
    return bytes.empty() ? &kDummy : bytes.data();
}

bool OracleMd5(const uint8_t* data, size_t length, Md5Value* digest, std::string* error) {
    unsigned int size = 0;
    if (!EVP_Digest(data, length, digest->data(), &size, EVP_md5(), nullptr) || size != 16) {
        return OpenSslFailed("MD5", error);
    }
    return true;
}

bool OracleMd5Fill(uint8_t byte, uint32_t length, Md5Value* digest, std::string* error) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr)) {
        return OpenSslFailed("MD5 start", error);
    }
    Bytes chunk(1 << 20, byte);
    for (uint32_t left = length; left > 0;) {
        uint32_t now = left < chunk.size() ? left : static_cast<uint32_t>(chunk.size());
        if (!EVP_DigestUpdate(ctx.get(), chunk.data(), now)) {
            return OpenSslFailed("MD5 update", error);
        }
        left -= now;
    }
    unsigned int size = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), digest->data(), &size) || size != 16) {
        return OpenSslFailed("MD5 finish", error);
    }
    return true;
}

class RsaCaseWriter {
  public:
    RsaCaseWriter(CryptoVectors* vectors, const OracleKey& key, const std::string& id)
        : vectors_(vectors), key_(key), id_(id) {}

    void Recover(const std::string& name, const Bytes& input, int status,
                 const Bytes& payload = Bytes()) {
        vectors_->recover.push_back({id_ + "/" + name, id_, input, status, payload});
    }

    // A block signed with no padding, so that its contents are ours to choose.
    bool RawBlock(const std::string& name, const Bytes& block, int status, const Bytes& payload,
                  std::string* error) {
        Bytes signature;
        if (!OraclePrivate(key_, RSA_NO_PADDING, block, &signature, error)) {
            *error = name + ": " + *error;
            return false;
        }
        Recover(name, signature, status, payload);
        return true;
    }

    bool Power(const std::string& name, const Bytes& input, std::string* error) {
        Bytes output;
        if (!OraclePublicRaw(key_, input, &output, error)) {
            *error = name + ": " + *error;
            return false;
        }
        vectors_->power.push_back({id_ + "/" + name, id_, input, output});
        return true;
    }

  private:
    CryptoVectors* vectors_;
    const OracleKey& key_;
    std::string id_;
};

bool AddKeyCases(CryptoVectors* vectors, const OracleKey& key, const std::string& id,
                 std::string* error) {
    RsaCaseWriter cases(vectors, key, id);
    const uint32_t k = key.modulusBytes;
    const uint32_t longest = k - 11;
    BnPtr n(BN_bin2bn(key.record.modulus, sizeof key.record.modulus, nullptr));
    if (!n) {
        return OpenSslFailed("decoding n", error);
    }

    // Signatures made by OpenSSL's own type 01 padding.
    Bytes signature16;
    for (uint32_t length : {0u, 16u, longest}) {
        Bytes payload = OracleRandomBytes(length);
        Bytes signature;
        if (!OraclePrivate(key, RSA_PKCS1_PADDING, payload, &signature, error)) {
            return false;
        }
        cases.Recover("signature_payload_" + std::to_string(length), signature, kRsaOk, payload);
        if (length == 16) {
            signature16 = signature;
        }
    }

    // A signature whose top byte happens to be zero, passed without it.
    for (int attempt = 0; attempt < 20000; ++attempt) {
        Bytes payload = OracleRandomBytes(16);
        Bytes signature;
        if (!OraclePrivate(key, RSA_PKCS1_PADDING, payload, &signature, error)) {
            return false;
        }
        if (signature[0] == 0) {
            cases.Recover("signature_without_leading_zero",
                          Bytes(signature.begin() + 1, signature.end()), kRsaOk, payload);
            break;
        }
    }

    Bytes tooLong(1 + signature16.size(), 0x00);
    std::copy(signature16.begin(), signature16.end(), tooLong.begin() + 1);
    cases.Recover("input_one_byte_too_long", tooLong, kRsaBadLength);
    cases.Recover("input_empty", Bytes(), kRsaBadData);
    cases.Recover("input_is_modulus", BnToBytes(n.get(), k), kRsaBadData);
    cases.Recover("input_all_ff", Bytes(k, 0xFF), kRsaBadData);

    // n + block reduces to a valid block: only the m < n test refuses it.
    Bytes block16 = PaddedBlock(0x01, k - 3 - 16, OracleRandomBytes(16));
    BnPtr sum(BN_bin2bn(block16.data(), static_cast<int>(block16.size()), nullptr));
    if (!sum || !BN_add(sum.get(), sum.get(), n.get())) {
        return OpenSslFailed("n + block", error);
    }
    if (static_cast<uint32_t>(BN_num_bytes(sum.get())) <= k) {
        cases.Recover("input_is_modulus_plus_valid_block", BnToBytes(sum.get(), k), kRsaBadData);
    }

    struct BlockCase {
        const char* name;
        Bytes block;
        int status;
        Bytes payload;
    };
    Bytes payload16 = OracleRandomBytes(16);
    Bytes payloadLongest = OracleRandomBytes(longest);
    Bytes payloadWithZeros = OracleRandomBytes(longest);
    payloadWithZeros[0] = 0x00;
    payloadWithZeros[longest / 2] = 0x00;
    payloadWithZeros[longest - 1] = 0x00;

    std::vector<BlockCase> blocks = {
        {"block_16_byte_payload", PaddedBlock(0x01, k - 19, payload16), kRsaOk, payload16},
        {"block_type_02", PaddedBlock(0x02, k - 19, payload16), kRsaBadData, {}},
        {"block_exactly_8_ff", PaddedBlock(0x01, 8, payloadLongest), kRsaOk, payloadLongest},
        {"block_only_7_ff", PaddedBlock(0x01, 7, OracleRandomBytes(longest + 1)), kRsaBadData, {}},
        {"block_separator_is_last_byte", PaddedBlock(0x01, k - 3, {}), kRsaOk, {}},
        {"block_separator_at_index_2", PaddedBlock(0x01, 0, OracleRandomBytes(k - 3)), kRsaBadData,
         {}},
        {"block_payload_with_zero_bytes", PaddedBlock(0x01, 8, payloadWithZeros), kRsaOk,
         payloadWithZeros},
    };
    Bytes noSeparator(k, 0xFF);
    noSeparator[0] = 0x00;
    noSeparator[1] = 0x01;
    blocks.push_back({"block_no_separator", noSeparator, kRsaBadData, {}});
    Bytes foreign = PaddedBlock(0x01, k - 19, payload16);
    foreign[6] = 0xFE;
    blocks.push_back({"block_foreign_byte_in_padding", foreign, kRsaBadData, {}});
    Bytes foreignLast = PaddedBlock(0x01, k - 19, payload16);
    foreignLast[k - 18] = 0x01;
    blocks.push_back({"block_foreign_byte_before_separator", foreignLast, kRsaBadData, {}});
    // Any value at or above 2^(8k - 8) has a non-zero leading byte; n - 1
    // is one below n.
    BnPtr nMinusOne(BN_dup(n.get()));
    if (!nMinusOne || !BN_sub_word(nMinusOne.get(), 1)) {
        return OpenSslFailed("n - 1", error);
    }
    blocks.push_back({"block_leading_byte_nonzero", BnToBytes(nMinusOne.get(), k), kRsaBadData, {}});

    for (const BlockCase& block : blocks) {
        if (!cases.RawBlock(block.name, block.block, block.status, block.payload, error)) {
            return false;
        }
    }

    // The raw public operation on assorted inputs below n.
    for (int i = 0; i < 3; ++i) {
        BnPtr value(BN_new());
        if (!value || !BN_rand_range(value.get(), n.get())) {
            return OpenSslFailed("random m", error);
        }
        if (!cases.Power("random_" + std::to_string(i), BnToBytes(value.get(), k), error)) {
            return false;
        }
    }
    for (uint32_t length : {k - 1, k / 2, 4u, 1u}) {
        if (!cases.Power("random_length_" + std::to_string(length), OracleRandomBytes(length),
                         error)) {
            return false;
        }
    }
    if (!cases.Power("zero_length", Bytes(), error) ||
        !cases.Power("modulus_minus_one", BnToBytes(nMinusOne.get(), k), error) ||
        !cases.Power("one", Bytes{0x01}, error)) {
        return false;
    }
    return true;
}

}  // namespace

bool GenerateOracleKey(int bits, OracleExponent exponent, OracleKey* key, std::string* error) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BnPtr e(BN_new());
    unsigned long eValue = exponent == OracleExponent::kThree ? 3 : 65537;
    EVP_PKEY* made = nullptr;
    if (!ctx || !e || !BN_set_word(e.get(), eValue) || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &made) <= 0) {
        return OpenSslFailed("generating a " + std::to_string(bits) + "-bit key", error);
    }
    key->pkey.reset(made);
    if (exponent == OracleExponent::kRandomFullWidth &&
        !ReplaceWithFullWidthExponent(key, error)) {
        return false;
    }
    if (!FillRecord(key, error)) {
        return false;
    }
    if (key->record.bits != bits) {
        *error = "asked for " + std::to_string(bits) + " bits, got " +
                 std::to_string(key->record.bits);
        return false;
    }
    return true;
}

bool OraclePrivate(const OracleKey& key, int padding, const Bytes& input, Bytes* signature,
                   std::string* error) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key.pkey.get())));
    size_t length = out.size();
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0 ||
        EVP_PKEY_sign(ctx.get(), out.data(), &length, DataOrDummy(input), input.size()) <= 0) {
        return OpenSslFailed("private-key operation", error);
    }
    if (length != key.modulusBytes) {
        *error = "private-key operation gave " + std::to_string(length) + " bytes";
        return false;
    }
    out.resize(length);
    *signature = std::move(out);
    return true;
}

bool OraclePublicRaw(const OracleKey& key, const Bytes& input, Bytes* output,
                     std::string* error) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key.pkey.get())));
    size_t length = out.size();
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, DataOrDummy(input),
                                input.size()) <= 0) {
        return OpenSslFailed("raw public-key operation", error);
    }
    if (length != key.modulusBytes) {
        *error = "raw public-key operation gave " + std::to_string(length) + " bytes";
        return false;
    }
    out.resize(length);
    *output = std::move(out);
    return true;
}

Bytes OracleRandomBytes(size_t length) {
    Bytes bytes(length);
    if (length > 0 && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) {
        // Not worth a status: without a working RNG nothing else here works.
        std::abort();
    }
    return bytes;
}

bool GenerateMd5Vectors(CryptoVectors* vectors, std::string* error) {
    auto add = [&](const std::string& name, const Bytes& data) {
        Md5Vector md5{name, data, {}};
        if (!OracleMd5(DataOrDummy(data), data.size(), &md5.digest, error)) {
            return false;
        }
        vectors->md5.push_back(std::move(md5));
        return true;
    };
    for (size_t length = 0; length <= 300; ++length) {
        if (!add("random_length_" + std::to_string(length), OracleRandomBytes(length))) {
            return false;
        }
    }
    if (!add("random_1MiB", OracleRandomBytes(1 << 20))) {
        return false;
    }

    struct Fill {
        const char* name;
        uint8_t byte;
        uint32_t length;
    };
    // 2^29 bytes are 2^32 bits: the last fill carries into the count's high
    // word.
    const Fill fills[] = {
        {"million_a", 'a', 1000000},
        {"zeros_past_2_pow_32_bits", 0x00, (1u << 29) + 100},
    };
    for (const Fill& fill : fills) {
        Md5FillVector vector{fill.name, fill.byte, fill.length, {}};
        if (!OracleMd5Fill(fill.byte, fill.length, &vector.digest, error)) {
            return false;
        }
        vectors->md5Fill.push_back(vector);
    }
    return true;
}

bool GenerateRsaVectors(CryptoVectors* vectors, std::string* error) {
    struct ExponentKind {
        OracleExponent exponent;
        const char* name;
    };
    const ExponentKind kinds[] = {
        {OracleExponent::kThree, "e3"},
        {OracleExponent::kF4, "e65537"},
        {OracleExponent::kRandomFullWidth, "efull"},
    };
    for (int bits : {512, 520, 1016, 1017, 1023, 1024}) {
        for (const ExponentKind& kind : kinds) {
            std::string id = "n" + std::to_string(bits) + "_" + kind.name;
            OracleKey key;
            if (!GenerateOracleKey(bits, kind.exponent, &key, error)) {
                *error = id + ": " + *error;
                return false;
            }
            vectors->keys.push_back({id, key.record});
            if (!AddKeyCases(vectors, key, id, error)) {
                *error = id + ": " + *error;
                return false;
            }
        }
    }
    return true;
}
