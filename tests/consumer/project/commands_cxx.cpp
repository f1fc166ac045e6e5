// Compiled as C++98 with -pedantic-errors: the header's declarations must be the same C
// functions here as in C.
#include "commands.h"

#include "tests/shared/export_list.h"

#define CONSUMER_FUNCTION(name, code) name,
extern "C" const kavrinzelvar_command_fn consumer_cxx_commands[CONSUMER_COMMAND_COUNT] = {
    ZELVAR_EXPECTED_EXPORTS(CONSUMER_FUNCTION)
};
