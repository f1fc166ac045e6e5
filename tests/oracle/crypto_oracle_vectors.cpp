// Writes the OpenSSL-made crypto test vectors to a file, for test programs
// that cannot use OpenSSL themselves (the Windows build under Wine). The
// crypto tests read it when ZELVAR_CRYPTO_VECTORS names it.

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/oracle/crypto_oracle.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crypto_oracle_vectors OUTFILE\n");
        return 2;
    }
    CryptoVectors vectors;
    std::string error;
    if (!GenerateMd5Vectors(&vectors, &error) || !GenerateRsaVectors(&vectors, &error)) {
        std::fprintf(stderr, "crypto_oracle_vectors: %s\n", error.c_str());
        return 1;
    }
    // Written beside the target and renamed, so that a failed run never
    // leaves a half-written file under the real name.
    std::string temporary = std::string(argv[1]) + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "# Made by crypto_oracle_vectors with OpenSSL; see tests/oracle/vector_file.h.\n"
            << FormatCryptoVectors(vectors);
        out.close();
        if (!out) {
            std::fprintf(stderr, "crypto_oracle_vectors: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "crypto_oracle_vectors: cannot rename %s to %s\n",
                     temporary.c_str(), argv[1]);
        return 1;
    }
    return 0;
}
