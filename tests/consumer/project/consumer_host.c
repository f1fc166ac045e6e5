/* Calls every export once, with the loopback zvcom.dll of the examples next to it, which
 * answers each command with its own code: each export must send its own code and hand the
 * reply's status back. Prints "name=status" per export; exit status 0 when all 13 are right. */
#include <stdio.h>

#include "commands.h"

int main(void)
{
    int right = 0;
    int i;
    for (i = 0; i < CONSUMER_COMMAND_COUNT; ++i) {
        const struct ConsumerCommand *entry = &consumer_c89_commands[i];
        int status;
        if (consumer_cxx_commands[i] != entry->command) {
            printf("%s: C and C++ name different functions\n", entry->name);
            continue;
        }
        status = entry->command();
        printf("%s=%d\n", entry->name, status);
        if (status == entry->code) ++right;
    }
    printf("%d of %d exports answered with their codes\n", right, CONSUMER_COMMAND_COUNT);
    return right == CONSUMER_COMMAND_COUNT ? 0 : 1;
}
