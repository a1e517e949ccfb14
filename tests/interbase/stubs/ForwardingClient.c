/* ForwardingClient: the vendor's client library under another version.
 *
 * Linked against libfbclient, it defines only the three client-version
 * entry points and answers a Firebird 6.0 client; every other entry point
 * the loader looks up in this library is found in libfbclient, its
 * dependency, and does the real work against the real server. The driver
 * then takes the paths it keeps for clients outside the versions it reads
 * texts from directly (for example the blob character-set look-up). */
#include <string.h>

#define STUB_EXPORT __attribute__((visibility("default")))

STUB_EXPORT void isc_get_client_version(char* buffer) { strcpy(buffer, "LI-V6.0.0.1 Firebird 6.0"); }

STUB_EXPORT int isc_get_client_major_version(void) { return 6; }

STUB_EXPORT int isc_get_client_minor_version(void) { return 0; }
