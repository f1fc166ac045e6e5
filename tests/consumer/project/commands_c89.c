/* Compiled as C89 with -pedantic-errors: the header must stay valid there. */
#include "commands.h"

#include "tests/shared/export_list.h"

#define CONSUMER_ROW(name, code) {#name, code, name},
const struct ConsumerCommand consumer_c89_commands[CONSUMER_COMMAND_COUNT] = {
    ZELVAR_EXPECTED_EXPORTS(CONSUMER_ROW)
};
