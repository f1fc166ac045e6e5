/* An example companion zvcom.dll: the four entry points kavrinzelvar_client.dll looks up,
 * made with the companion kit (kavrinzelvar_add_signed_module). A product's module carries
 * each request to its service; this loopback answers every command with its own code, so a
 * host can check its wiring with no service at all.
 *
 * The request the library writes: uint32 length (8), uint32 code. The reply it reads: any
 * first word, then the int32 status. All four are cdecl and exported by these plain names.
 */
#include <stdint.h>
#include <string.h>

#define ZVCOM_EXPORT __declspec(dllexport)

enum { kOk = 0, kBadArgument = 1, kNoRequest = 6 };

static uint32_t pendingCode;
static int requestPending;

/* The library resolves both but calls neither: the module works straight after loading. */
ZVCOM_EXPORT int __cdecl ZelvarComInit(void) { return kOk; }
ZVCOM_EXPORT int __cdecl ZelvarComExit(void) { return kOk; }

ZVCOM_EXPORT int __cdecl ZelvarWriteData(const void *data, uint32_t length, uint32_t *count,
                                         uint32_t flags)
{
    uint32_t request[2];
    if (count != NULL) *count = 0;
    if (data == NULL || count == NULL || length != sizeof request || flags != 0) return kBadArgument;
    memcpy(request, data, sizeof request);
    pendingCode = request[1];
    requestPending = 1;
    *count = length;
    return kOk;
}

ZVCOM_EXPORT int __cdecl ZelvarReceiveData(void *buffer, uint32_t capacity, uint32_t *count,
                                           uint32_t timeout, uint32_t flags)
{
    uint32_t reply[2];
    (void)timeout;
    (void)flags;
    if (count != NULL) *count = 0;
    if (buffer == NULL || count == NULL || capacity < sizeof reply) return kBadArgument;
    if (!requestPending) return kNoRequest;
    reply[0] = pendingCode;
    reply[1] = pendingCode;
    memcpy(buffer, reply, sizeof reply);
    requestPending = 0;
    *count = sizeof reply;
    return kOk;
}
