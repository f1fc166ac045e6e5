/* The 13 exports as a C89 file and a C++98 file of the same host each see them. */
#ifndef CONSUMER_COMMANDS_H
#define CONSUMER_COMMANDS_H

#include "kavrinzelvar_client.h"

#define CONSUMER_COMMAND_COUNT 13

struct ConsumerCommand {
    const char *name;
    int code; /* the command code the product gives the export */
    kavrinzelvar_command_fn command;
};

#ifdef __cplusplus
extern "C" {
#endif

/* commands_c89.c: name, code and export, in the product's order. */
extern const struct ConsumerCommand consumer_c89_commands[CONSUMER_COMMAND_COUNT];
/* commands_cxx.cpp: the same exports, in the same order, as C++ names them. */
extern const kavrinzelvar_command_fn consumer_cxx_commands[CONSUMER_COMMAND_COUNT];

#ifdef __cplusplus
}
#endif

#endif
