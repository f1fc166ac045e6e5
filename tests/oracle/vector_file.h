#ifndef ZELVAR_TESTS_ORACLE_VECTOR_FILE_H
#define ZELVAR_TESTS_ORACLE_VECTOR_FILE_H

// Test vectors for the crypto code, made by an oracle (OpenSSL) and checked by
// the crypto tests, in memory or through a text file. This part has no
// OpenSSL in it: the Windows test program reads the file that the native
// generator wrote.
//
// File format: one record per line, fields separated by one space, lines
// starting with '#' and empty lines ignored. Byte strings are lower-case hex,
// with "-" for an empty one. Names hold no spaces.
//
//   zelvar-crypto-vectors 1                          first line
//   key <id> <bits> <modulus 128 bytes> <exponent 128 bytes>
//   md5 <name> <data> <digest>
//   md5fill <name> <byte> <length> <digest>          length copies of one byte
//   recover <name> <key id> <input> <status> <payload>
//   power <name> <key id> <input> <output>           input^e mod n, modulus-length bytes
//   end <number of records>                          last line
//
// A key is defined before the records that name it. Statuses are written in
// hex with four digits (kRsaBadData as 0x0401). The end line makes a truncated
// file an error instead of a shorter run.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rsa.h"

using Bytes = std::vector<uint8_t>;
using Md5Value = std::array<uint8_t, 16>;

// A block as the private operation signs it: 0x00, type, ffCount bytes of 0xFF, 0x00, payload.
Bytes PaddedBlock(uint8_t type, uint32_t ffCount, const Bytes& payload);

struct Md5Vector {
    std::string name;
    Bytes data;
    Md5Value digest;
};

struct Md5FillVector {
    std::string name;
    uint8_t byte;
    uint32_t length;
    Md5Value digest;
};

struct RsaKeyVector {
    std::string id;
    RsaPublicKey key;
};

// RsaPublicRecover(input) with the key must give status, and on success the
// payload.
struct RsaRecoverVector {
    std::string name;
    std::string keyId;
    Bytes input;
    int status;
    Bytes payload;
};

// input^e mod n, encoded in exactly the modulus length; input is below n.
struct RsaPowerVector {
    std::string name;
    std::string keyId;
    Bytes input;
    Bytes output;
};

struct CryptoVectors {
    std::vector<RsaKeyVector> keys;
    std::vector<Md5Vector> md5;
    std::vector<Md5FillVector> md5Fill;
    std::vector<RsaRecoverVector> recover;
    std::vector<RsaPowerVector> power;
};

std::string FormatCryptoVectors(const CryptoVectors& vectors);

// Rejects the whole text, with the line number in error, on any record it
// does not fully understand.
bool ParseCryptoVectors(const std::string& text, CryptoVectors* vectors, std::string* error);

bool ReadCryptoVectorFile(const std::string& path, CryptoVectors* vectors, std::string* error);

const RsaPublicKey* FindVectorKey(const CryptoVectors& vectors, const std::string& id);

std::string HexFromBytes(const uint8_t* data, size_t length);
std::string HexFromBytes(const Bytes& data);
// False on an odd length or a character that is not a hex digit.
bool BytesFromHex(const std::string& hex, Bytes* bytes);

#endif  // ZELVAR_TESTS_ORACLE_VECTOR_FILE_H
