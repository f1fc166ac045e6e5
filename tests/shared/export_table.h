// The client library's thirteen exports and the command code each one sends, as the product
// defines them. Written here by hand, not taken from the library's sources, so that a wrong
// name or code there fails the tests instead of being copied into them.
#pragma once

#include <cstdint>

#include "tests/shared/export_list.h"

namespace expected {

struct Export {
    const char* name;
    uint32_t code;
};

#define ZELVAR_EXPECTED_EXPORT_ROW(name, code) {#name, code},
constexpr Export kExports[] = {ZELVAR_EXPECTED_EXPORTS(ZELVAR_EXPECTED_EXPORT_ROW)};
#undef ZELVAR_EXPECTED_EXPORT_ROW

}  // namespace expected
