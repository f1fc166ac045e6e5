/* The start of a console program for the Universal C Runtime (ucrtbase.dll). Microsoft's
 * toolset links its own startup object instead; the import libraries this toolchain uses
 * (Debian's libwine-dev:i386) come without one, so this is the small part of it a C program
 * needs: the runtime's arguments, then main, then exit. */
#include <corecrt_startup.h>
#include <stdlib.h>

int main(int argc, char **argv);

void __cdecl mainCRTStartup(void)
{
    _set_app_type(_crt_console_app);
    _configure_narrow_argv(_crt_argv_unexpanded_arguments);
    _initialize_narrow_environment();
    exit(main(*__p___argc(), *__p___argv()));
}
