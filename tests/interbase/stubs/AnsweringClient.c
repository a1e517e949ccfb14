/* AnsweringClient: a stand-in client library that attaches without a
 * server, for the tests of what the connection does with the client's
 * answers.
 *
 * It exports the entry points every client has, in their real shapes:
 * attach and detach hand out and take back handle 1, transactions start
 * and end, errors have no text. isc_database_info answers with the bytes
 * the test set through stub_set_info_reply (until set again; none set:
 * dialect 3 for item 62, a zero-length answer for any other item), so that
 * error, truncated and malformed replies can be fed to the connection. */
#include <stdint.h>
#include <string.h>

#define STUB_EXPORT __attribute__((visibility("default")))

typedef intptr_t ISC_STATUS;
typedef uint32_t ISC_HANDLE;

static unsigned char info_reply[1024];
static int info_reply_length = -1; /* -1: the default answer */

STUB_EXPORT void stub_set_info_reply(const unsigned char* bytes, int length) {
  if (bytes == NULL || length < 0) {
    info_reply_length = -1;
    return;
  }
  if (length > (int)sizeof info_reply) length = (int)sizeof info_reply;
  memcpy(info_reply, bytes, (size_t)length);
  info_reply_length = length;
}

static ISC_STATUS ok(ISC_STATUS* status) {
  status[0] = 1;
  status[1] = 0;
  status[2] = 0;
  return 0;
}

STUB_EXPORT ISC_STATUS isc_attach_database(ISC_STATUS* status, short path_length, const char* path, ISC_HANDLE* db,
                                           short dpb_length, const char* dpb) {
  (void)path_length, (void)path, (void)dpb_length, (void)dpb;
  *db = 1;
  return ok(status);
}

STUB_EXPORT ISC_STATUS isc_detach_database(ISC_STATUS* status, ISC_HANDLE* db) {
  *db = 0;
  return ok(status);
}

STUB_EXPORT ISC_STATUS isc_database_info(ISC_STATUS* status, ISC_HANDLE* db, short item_length, const char* items,
                                         short buffer_length, char* buffer) {
  (void)db;
  const unsigned char item = item_length > 0 ? (unsigned char)items[0] : 0;
  memset(buffer, 0, (size_t)buffer_length);
  if (info_reply_length >= 0) {
    const int n = info_reply_length < buffer_length ? info_reply_length : buffer_length;
    memcpy(buffer, info_reply, (size_t)n);
  } else if (item == 62) {
    const unsigned char dialect[] = {62, 1, 0, 3, 1};
    memcpy(buffer, dialect, sizeof dialect);
  } else {
    const unsigned char empty[] = {item, 0, 0, 1};
    memcpy(buffer, empty, sizeof empty);
  }
  return ok(status);
}

STUB_EXPORT ISC_STATUS isc_start_multiple(ISC_STATUS* status, ISC_HANDLE* tr, short count, void* tebs) {
  (void)count, (void)tebs;
  *tr = 1;
  return ok(status);
}

STUB_EXPORT ISC_STATUS isc_commit_transaction(ISC_STATUS* status, ISC_HANDLE* tr) {
  *tr = 0;
  return ok(status);
}

STUB_EXPORT ISC_STATUS isc_rollback_transaction(ISC_STATUS* status, ISC_HANDLE* tr) {
  *tr = 0;
  return ok(status);
}

STUB_EXPORT int32_t isc_sqlcode(const ISC_STATUS* status) {
  (void)status;
  return 0;
}

STUB_EXPORT void isc_sql_interprete(short sqlcode, char* buffer, short length) {
  (void)sqlcode;
  if (length > 0) buffer[0] = 0;
}

STUB_EXPORT int32_t isc_interprete(char* buffer, const ISC_STATUS** cursor) {
  (void)cursor;
  buffer[0] = 0;
  return 0;
}
