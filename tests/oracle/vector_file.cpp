#include "tests/oracle/vector_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kHeader = "zelvar-crypto-vectors 1";

std::string HexOrDash(const Bytes& data) {
    return data.empty() ? "-" : HexFromBytes(data);
}

std::string StatusText(int status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(status));
    return text;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string::npos) {
            return fields;
        }
        start = space + 1;
    }
}

// Strict decimal: digits only, no sign, no leading spaces, within max.
bool ParseDecimal(const std::string& text, uint32_t max, uint32_t* value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    unsigned long long result = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        result = result * 10 + static_cast<unsigned>(ch - '0');
    }
    if (result > max) {
        return false;
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

bool ParseBytesField(const std::string& text, Bytes* bytes) {
    if (text == "-") {
        bytes->clear();
        return true;
    }
    return !text.empty() && BytesFromHex(text, bytes);
}

bool ParseFixedBytes(const std::string& text, uint8_t* out, size_t length) {
    Bytes bytes;
    if (!BytesFromHex(text, &bytes) || bytes.size() != length) {
        return false;
    }
    std::memcpy(out, bytes.data(), length);
    return true;
}

bool ParseStatus(const std::string& text, int* status) {
    Bytes bytes;
    if (text.size() != 6 || text.compare(0, 2, "0x") != 0 ||
        !BytesFromHex(text.substr(2), &bytes)) {
        return false;
    }
    *status = (bytes[0] << 8) | bytes[1];
    return true;
}

}  // namespace

std::string HexFromBytes(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        hex.push_back(kDigits[data[i] >> 4]);
        hex.push_back(kDigits[data[i] & 15]);
    }
    return hex;
}

std::string HexFromBytes(const Bytes& data) {
    return HexFromBytes(data.data(), data.size());
}

bool BytesFromHex(const std::string& hex, Bytes* bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    auto nibble = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    Bytes result(hex.size() / 2);
    for (size_t i = 0; i < result.size(); ++i) {
        int high = nibble(hex[2 * i]);
        int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        result[i] = static_cast<uint8_t>((high << 4) | low);
    }
    *bytes = std::move(result);
    return true;
}

const RsaPublicKey* FindVectorKey(const CryptoVectors& vectors, const std::string& id) {
    for (const RsaKeyVector& key : vectors.keys) {
        if (key.id == id) {
            return &key.key;
        }
    }
    return nullptr;
}

std::string FormatCryptoVectors(const CryptoVectors& vectors) {
    std::ostringstream out;
    size_t records = 0;
    out << kHeader << "\n";
    for (const RsaKeyVector& key : vectors.keys) {
        out << "key " << key.id << " " << key.key.bits << " "
            << HexFromBytes(key.key.modulus, sizeof key.key.modulus) << " "
            << HexFromBytes(key.key.exponent, sizeof key.key.exponent) << "\n";
        ++records;
    }
    for (const Md5Vector& md5 : vectors.md5) {
        out << "md5 " << md5.name << " " << HexOrDash(md5.data) << " "
            << HexFromBytes(md5.digest.data(), md5.digest.size()) << "\n";
        ++records;
    }
    for (const Md5FillVector& fill : vectors.md5Fill) {
        out << "md5fill " << fill.name << " " << HexFromBytes(&fill.byte, 1) << " " << fill.length
            << " " << HexFromBytes(fill.digest.data(), fill.digest.size()) << "\n";
        ++records;
    }
    for (const RsaRecoverVector& recover : vectors.recover) {
        out << "recover " << recover.name << " " << recover.keyId << " "
            << HexOrDash(recover.input) << " " << StatusText(recover.status) << " "
            << HexOrDash(recover.payload) << "\n";
        ++records;
    }
    for (const RsaPowerVector& power : vectors.power) {
        out << "power " << power.name << " " << power.keyId << " " << HexOrDash(power.input)
            << " " << HexOrDash(power.output) << "\n";
        ++records;
    }
    out << "end " << records << "\n";
    return out.str();
}

bool ParseCryptoVectors(const std::string& text, CryptoVectors* vectors, std::string* error) {
    CryptoVectors result;
    std::istringstream in(text);
    std::string line;
    uint32_t lineNumber = 0;
    uint32_t records = 0;
    bool sawHeader = false;
    bool sawEnd = false;

    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };

    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (sawEnd) {
            return fail("record after the end line");
        }
        if (!sawHeader) {
            if (line != kHeader) {
                return fail("expected \"" + std::string(kHeader) + "\"");
            }
            sawHeader = true;
            continue;
        }

        std::vector<std::string> f = SplitFields(line);
        const std::string& kind = f[0];
        if (kind == "end") {
            uint32_t count;
            if (f.size() != 2 || !ParseDecimal(f[1], 0xFFFFFFFF, &count)) {
                return fail("malformed end line");
            }
            if (count != records) {
                return fail("end line counts " + f[1] + " records, the file has " +
                            std::to_string(records));
            }
            sawEnd = true;
            continue;
        }

        if (kind == "key") {
            RsaKeyVector key;
            uint32_t bits;
            if (f.size() != 5 || f[1].empty() || !ParseDecimal(f[2], 0xFFFF, &bits) ||
                !ParseFixedBytes(f[3], key.key.modulus, sizeof key.key.modulus) ||
                !ParseFixedBytes(f[4], key.key.exponent, sizeof key.key.exponent)) {
                return fail("malformed key record");
            }
            if (FindVectorKey(result, f[1]) != nullptr) {
                return fail("key " + f[1] + " defined twice");
            }
            key.id = f[1];
            key.key.bits = static_cast<uint16_t>(bits);
            result.keys.push_back(key);
        } else if (kind == "md5") {
            Md5Vector md5;
            if (f.size() != 4 || f[1].empty() || !ParseBytesField(f[2], &md5.data) ||
                !ParseFixedBytes(f[3], md5.digest.data(), md5.digest.size())) {
                return fail("malformed md5 record");
            }
            md5.name = f[1];
            result.md5.push_back(std::move(md5));
        } else if (kind == "md5fill") {
            Md5FillVector fill;
            if (f.size() != 5 || f[1].empty() || !ParseFixedBytes(f[2], &fill.byte, 1) ||
                !ParseDecimal(f[3], 0xFFFFFFFF, &fill.length) ||
                !ParseFixedBytes(f[4], fill.digest.data(), fill.digest.size())) {
                return fail("malformed md5fill record");
            }
            fill.name = f[1];
            result.md5Fill.push_back(fill);
        } else if (kind == "recover") {
            RsaRecoverVector recover;
            if (f.size() != 6 || f[1].empty() || !ParseBytesField(f[3], &recover.input) ||
                !ParseStatus(f[4], &recover.status) || !ParseBytesField(f[5], &recover.payload)) {
                return fail("malformed recover record");
            }
            if (FindVectorKey(result, f[2]) == nullptr) {
                return fail("recover record names unknown key " + f[2]);
            }
            recover.name = f[1];
            recover.keyId = f[2];
            result.recover.push_back(std::move(recover));
        } else if (kind == "power") {
            RsaPowerVector power;
            if (f.size() != 5 || f[1].empty() || !ParseBytesField(f[3], &power.input) ||
                !ParseBytesField(f[4], &power.output)) {
                return fail("malformed power record");
            }
            if (FindVectorKey(result, f[2]) == nullptr) {
                return fail("power record names unknown key " + f[2]);
            }
            power.name = f[1];
            power.keyId = f[2];
            result.power.push_back(std::move(power));
        } else {
            return fail("unknown record \"" + kind + "\"");
        }
        ++records;
    }

    if (!sawHeader) {
        return fail("no header line");
    }
    if (!sawEnd) {
        return fail("no end line: the file is truncated");
    }
    *vectors = std::move(result);
    return true;
}

bool ReadCryptoVectorFile(const std::string& path, CryptoVectors* vectors, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open the file";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        *error = "cannot read the file";
        return false;
    }
    return ParseCryptoVectors(text.str(), vectors, error);
}

Bytes PaddedBlock(uint8_t type, uint32_t ffCount, const Bytes& payload) {
    Bytes block(3 + ffCount + payload.size(), 0xFF);
    block[0] = 0x00;
    block[1] = type;
    block[2 + ffCount] = 0x00;
    std::copy(payload.begin(), payload.end(), block.begin() + 3 + ffCount);
    return block;
}
