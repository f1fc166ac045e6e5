// The expected exports with the functions the library's header declares, for test programs
// that link the library (statically or through its import library) and call them directly.
#pragma once

#include "kavrinzelvar_client.h"
#include "tests/shared/export_table.h"

namespace expected {

struct ExportCall {
    const char* name;
    uint32_t code;
    int(KAVRINZELVAR_CLIENT_CALL* call)(void);
};

// Not constexpr: through an import library the addresses are known only at load time.
#define ZELVAR_EXPECTED_EXPORT_CALL(name, code) {#name, code, name},
const ExportCall kExportCalls[] = {ZELVAR_EXPECTED_EXPORTS(ZELVAR_EXPECTED_EXPORT_CALL)};
#undef ZELVAR_EXPECTED_EXPORT_CALL

}  // namespace expected
