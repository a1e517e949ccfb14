/* StubClient: a stand-in client library for the loader tests.
 *
 * One source, built into several shared objects that each export a chosen
 * subset of the client entry points (selected by STUB_HAS_* definitions)
 * and answer a canned version (STUB_VERSION_TEXT, STUB_MAJOR, STUB_MINOR),
 * so that every version gate of the loader can be exercised without the
 * vendor's library. Entry points the tests never call are plain symbols:
 * each returns a distinct number so that no two share an address. The
 * version entry points have their real shapes. stub_version_calls counts
 * the calls of isc_get_client_version, that is the bindings of this file. */
#define _POSIX_C_SOURCE 200809L
#include <string.h>
#include <time.h>

#define STUB_EXPORT __attribute__((visibility("default")))
#define STUB(name) \
  STUB_EXPORT long name(void) { return __LINE__; }

/* Present in every client. */
STUB(isc_sqlcode)
STUB(isc_sql_interprete)
STUB(isc_interprete)
STUB(isc_blob_info)
STUB(isc_open_blob2)
STUB(isc_close_blob)
STUB(isc_seek_blob)
STUB(isc_create_blob2)
STUB(isc_cancel_blob)
STUB(isc_get_segment)
STUB(isc_put_segment)
STUB(isc_array_gen_sdl)
STUB(isc_array_get_slice)
STUB(isc_array_lookup_bounds)
STUB(isc_array_lookup_desc)
STUB(isc_array_set_desc)
STUB(isc_array_put_slice)
STUB(isc_blob_default_desc)
STUB(isc_blob_gen_bpb)
STUB(isc_blob_lookup_desc)
STUB(isc_blob_set_desc)
STUB(isc_decode_date)
STUB(isc_encode_date)
STUB(isc_dsql_free_statement)
STUB(isc_dsql_execute2)
STUB(isc_dsql_execute)
STUB(isc_dsql_set_cursor_name)
STUB(isc_dsql_fetch)
STUB(isc_dsql_sql_info)
STUB(isc_dsql_alloc_statement2)
STUB(isc_dsql_prepare)
STUB(isc_dsql_describe_bind)
STUB(isc_dsql_describe)
STUB(isc_dsql_execute_immediate)
STUB(isc_drop_database)
STUB(isc_detach_database)
STUB(isc_attach_database)
STUB(isc_database_info)
STUB(isc_start_multiple)
STUB(isc_commit_transaction)
STUB(isc_commit_retaining)
STUB(isc_rollback_transaction)
STUB(isc_prepare_transaction)
STUB(isc_prepare_transaction2)
STUB(isc_transaction_info)
STUB(isc_que_events)
STUB(isc_event_counts)
STUB(isc_cancel_events)
STUB(isc_event_block)
STUB(isc_free)
STUB(isc_service_attach)
STUB(isc_service_detach)
STUB(isc_service_query)
STUB(isc_service_start)
STUB(isc_vax_integer)

#ifdef STUB_HAS_CANCEL
STUB(fb_cancel_operation)
STUB(fb_shutdown)
#endif

#ifdef STUB_HAS_V6
STUB(isc_rollback_retaining)
STUB(isc_decode_sql_date)
STUB(isc_decode_sql_time)
STUB(isc_encode_sql_date)
STUB(isc_encode_sql_time)
#endif

#ifdef STUB_HAS_IB7
STUB(isc_array_gen_sdl2)
STUB(isc_array_get_slice2)
STUB(isc_array_lookup_bounds2)
STUB(isc_array_lookup_desc2)
STUB(isc_array_set_desc2)
STUB(isc_array_put_slice2)
STUB(isc_blob_default_desc2)
STUB(isc_blob_gen_bpb2)
STUB(isc_blob_lookup_desc2)
STUB(isc_blob_set_desc2)
STUB(isc_release_savepoint)
STUB(isc_rollback_savepoint)
STUB(isc_start_savepoint)
STUB(isc_dsql_batch_execute_immed)
STUB(isc_dsql_batch_execute)
STUB(isc_dsql_xml_fetch)
STUB(isc_dsql_xml_fetch_all)
STUB(isc_dsql_xml_buffer_fetch)
#endif

static int version_calls;

STUB_EXPORT int stub_version_calls(void) { return __atomic_load_n(&version_calls, __ATOMIC_SEQ_CST); }

#ifdef STUB_VERSION_TEXT
STUB_EXPORT void isc_get_client_version(char* buffer) {
  __atomic_fetch_add(&version_calls, 1, __ATOMIC_SEQ_CST);
#ifdef STUB_SLOW
  /* Widens the window in which a second thread could start a second load. */
  struct timespec pause = {0, 50 * 1000 * 1000};
  nanosleep(&pause, NULL);
#endif
  strcpy(buffer, STUB_VERSION_TEXT);
}

STUB_EXPORT int isc_get_client_major_version(void) { return STUB_MAJOR; }
STUB_EXPORT int isc_get_client_minor_version(void) { return STUB_MINOR; }
#endif
