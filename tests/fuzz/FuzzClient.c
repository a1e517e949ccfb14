/* FuzzClient: a stand-in client library for the binding fuzz target. It
 * attaches without a server and answers every statement from the script
 * the target set (FuzzClient.h): the statement type, the input and output
 * descriptions, output values and rows made of the script's bytes.
 *
 * What it checks is what the real client relies on when it copies an
 * input XSQLDA into its message: the descriptor's version, counts within
 * sqln, a known type with a length that fits it (a fixed-size type exactly
 * its size, a text 0 to 32,767 bytes, a VARYING's own length within
 * sqllen), an indicator wherever the nullable bit is set, data wherever a
 * value is not null. It then reads every byte the real client would read
 * (sqllen, or sqllen + 2 for a VARYING) and writes every byte the real
 * client would write into an output XSQLDA, so AddressSanitizer sees a
 * buffer that is smaller than the length bound with it. A descriptor the
 * real client would misread aborts the process with a message: that is a
 * binding fault. One it would refuse is refused with an error.
 *
 * Built twice: as a Firebird 3 client (descriptor version 1, the Firebird
 * BOOLEAN) and, with FUZZ_CLIENT_INTERBASE, as an InterBase 7.1 client
 * (descriptor versions 1 and 2, InterBase's BOOLEAN). */
#include <ibase.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/fuzz/FuzzClient.h"

#define EXPORT __attribute__((visibility("default")))

static TFuzzScript* script;
static int dialect = 3;

EXPORT void fuzz_set_script(TFuzzScript* s) { script = s; }
EXPORT void fuzz_set_dialect(int d) { dialect = d; }

static void fail(const char* what, int index, int value) {
  fprintf(stderr, "FuzzClient: %s (XSQLVAR %d, value %d)\n", what, index, value);
  abort();
}

/* ---- Status vectors ----------------------------------------------------- */

static ISC_STATUS ok(ISC_STATUS* status) {
  status[0] = 1;
  status[1] = 0;
  status[2] = 0;
  return 0;
}

static ISC_STATUS error(ISC_STATUS* status, ISC_STATUS code) {
  status[0] = 1;
  status[1] = code;
  status[2] = 0;
  return code;
}

/* ---- XSQLDA in either layout -------------------------------------------- */

/* Fields and indicators are read and written byte-wise: the real client
 * takes them at any address. */

typedef struct {
  unsigned char* base;
  int v2; /* version 2: 312-byte XSQLVARs with a precision */
} TDA;

static int16_t get16(const unsigned char* p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}
static void put16(unsigned char* p, int16_t v) { memcpy(p, &v, 2); }
static void* getptr(const unsigned char* p) {
  void* v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* The descriptor's layout; a version the client does not know is refused. */
static int open_da(void* da, TDA* out) {
  out->base = (unsigned char*)da;
  const int16_t version = get16(out->base);
#ifdef FUZZ_CLIENT_INTERBASE
  if (version != 1 && version != 2) return 0;
#else
  if (version != 1) return 0;
#endif
  out->v2 = version == 2;
  return 1;
}
static int16_t sqln(const TDA* da) { return get16(da->base + 16); }
static int16_t sqld(const TDA* da) { return get16(da->base + 18); }
static unsigned char* var(const TDA* da, int i) { return da->base + 24 + i * (da->v2 ? 312 : 160); }
static int16_t v_type(const TDA* da, int i) { return get16(var(da, i)); }
static int16_t v_len(const TDA* da, int i) { return get16(var(da, i) + (da->v2 ? 8 : 6)); }
static unsigned char* v_data(const TDA* da, int i) { return getptr(var(da, i) + (da->v2 ? 16 : 8)); }
static int16_t* v_ind(const TDA* da, int i) { return getptr(var(da, i) + (da->v2 ? 24 : 16)); }

static void put_name(unsigned char* lenField, int size, const char* name) {
  const int n = (int)strlen(name) < size ? (int)strlen(name) : size;
  put16(lenField, (int16_t)n);
  memcpy(lenField + 2, name, (size_t)n);
}

/* Describes vars into the descriptor as the client does: sqld := the count,
 * as many XSQLVARs as sqln holds. */
static ISC_STATUS describe(ISC_STATUS* status, void* sqlda, const TFuzzVar* vars, int count) {
  TDA da;
  if (sqlda == NULL) return ok(status);
  if (!open_da(sqlda, &da)) return error(status, isc_dsql_sqlda_err);
  if (sqln(&da) < 0) fail("negative sqln", -1, sqln(&da));
  put16(da.base + 18, (int16_t)count);
  for (int i = 0; i < count && i < sqln(&da); ++i) {
    unsigned char* v = var(&da, i);
    put16(v, vars[i].sqltype);
    put16(v + 2, vars[i].sqlscale);
    if (da.v2) put16(v + 4, vars[i].sqlprecision);
    put16(v + (da.v2 ? 6 : 4), vars[i].sqlsubtype);
    put16(v + (da.v2 ? 8 : 6), vars[i].sqllen);
    const int names = da.v2 ? 32 : 24, size = da.v2 ? 68 : 32;
    char name[8];
    snprintf(name, sizeof name, "C%d", i);
    put_name(v + names, size, name);
    put_name(v + names + (size + 2), size, "T");
    put_name(v + names + 2 * (size + 2), size, "SYSDBA");
    put_name(v + names + 3 * (size + 2), size, name);
  }
  return ok(status);
}

/* ---- Value sizes ------------------------------------------------------------ */

/* Bytes a value of this type takes; -1 for a type the client does not
 * know, 0 for the texts (their length is sqllen). */
static int fixed_size(int type) {
  switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: return 0;
    case SQL_SHORT: return 2;
    case SQL_LONG:
    case SQL_FLOAT:
    case SQL_TYPE_TIME:
    case SQL_TYPE_DATE: return 4;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TIMESTAMP:
    case SQL_INT64:
    case SQL_BLOB:
    case SQL_ARRAY:
    case SQL_QUAD: return 8;
#ifdef FUZZ_CLIENT_INTERBASE
    case 590: return 2;
#else
    case SQL_BOOLEAN: return 1;
#endif
    default: return -1;
  }
}

/* Checks XSQLVAR i of a descriptor the client is handed: its type and
 * length, its indicator and data. Answers the bytes its value takes in the
 * message (0 for NULL); -1 when the client would refuse it. */
static int value_bytes(const TDA* da, int i, int* is_null) {
  const int16_t type = v_type(da, i);
  const int base = type & ~1;
  const int16_t len = v_len(da, i);
  const int size = fixed_size(base);
  if (size < 0) return -1;
  if (len < 0) fail("a length beyond the 16-bit range wrapped to a negative sqllen", i, len);
  if (size > 0 && len != size) fail("sqllen differs from the type's size", i, len);
  *is_null = 0;
  if (type & 1) {
    const int16_t* ind = v_ind(da, i);
    if (ind == NULL) fail("a nullable XSQLVAR without an indicator", i, type);
    *is_null = get16((const unsigned char*)ind) < 0;
    if (*is_null) return 0;
  }
  if (v_data(da, i) == NULL) fail("a value without data", i, type);
  return base == SQL_VARYING ? len + 2 : (size > 0 ? size : len);
}

/* ---- The bytes of output values ------------------------------------------ */

static uint8_t next_byte(void) {
  if (script == NULL || script->values_pos >= script->values_size) return 0;
  return script->values[script->values_pos++];
}

static uint32_t next_u32(void) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= (uint32_t)next_byte() << (8 * k);
  return v;
}

/* Writes one value into output XSQLVAR i as the client does: NULL through
 * the indicator, texts of sqllen bytes, VARYINGs of at most sqllen bytes
 * after their length, fixed-size values of their size (dates and times
 * within their ranges, Booleans 0 or 1). */
static void write_value(const TDA* da, int i) {
  const int16_t type = v_type(da, i);
  const int base = type & ~1;
  int16_t* ind = v_ind(da, i);
  const int16_t len = v_len(da, i);
  const int size = fixed_size(base);
  if (size < 0) fail("an output of a type the client does not know", i, type);
  if (len < 0) fail("an output with a negative sqllen", i, len);
  if ((type & 1) && ind == NULL) fail("a nullable output without an indicator", i, type);
  const uint8_t flags = next_byte();
  const int is_null = (type & 1) && (flags & 1);
  if (ind != NULL) put16((unsigned char*)ind, is_null ? -1 : 0);
  if (is_null) return;
  unsigned char* data = v_data(da, i);
  if (data == NULL) fail("an output without data", i, type);
  switch (base) {
    case SQL_TEXT:
      for (int k = 0; k < len; ++k) data[k] = (flags & 2) ? ' ' : (unsigned char)('a' + next_byte() % 26);
      break;
    case SQL_VARYING: {
      const uint16_t n = (uint16_t)(len == 0 ? 0 : next_u32() % ((uint32_t)len + 1));
      memcpy(data, &n, 2);
      for (int k = 0; k < n; ++k) data[2 + k] = next_byte() & 0x7F ? next_byte() : 'x';
      break;
    }
    case SQL_TYPE_TIME: {
      const uint32_t t = next_u32() % 864000000u;
      memcpy(data, &t, 4);
      break;
    }
    case SQL_TYPE_DATE: {
      const int32_t d = (int32_t)(next_u32() % 3652059u) - 678575;
      memcpy(data, &d, 4);
      break;
    }
    case SQL_TIMESTAMP: {
      const int32_t d = (int32_t)(next_u32() % 3652059u) - 678575;
      const uint32_t t = next_u32() % 864000000u;
      memcpy(data, &d, 4);
      memcpy(data + 4, &t, 4);
      break;
    }
#ifdef FUZZ_CLIENT_INTERBASE
    case 590: {
      const int16_t b = next_byte() & 1;
      memcpy(data, &b, 2);
      break;
    }
#else
    case SQL_BOOLEAN: data[0] = next_byte() & 1; break;
#endif
    default:
      for (int k = 0; k < size; ++k) data[k] = next_byte();
      break;
  }
}

static void write_outputs(void* sqlda) {
  TDA da;
  if (sqlda == NULL || !open_da(sqlda, &da)) return;
  if (sqld(&da) < 0 || sqld(&da) > sqln(&da)) fail("an output sqld outside sqln", -1, sqld(&da));
  for (int i = 0; i < sqld(&da); ++i) write_value(&da, i);
}

/* ---- Attachments, transactions, errors ---------------------------------- */

EXPORT ISC_STATUS isc_attach_database(ISC_STATUS* status, short n, const char* path, isc_db_handle* db,
                                      short dpb_n, const char* dpb) {
  (void)n, (void)path, (void)dpb_n, (void)dpb;
  *db = 1;
  return ok(status);
}

EXPORT ISC_STATUS isc_detach_database(ISC_STATUS* status, isc_db_handle* db) {
  *db = 0;
  return ok(status);
}

/* One counted text, as the version items carry it. */
static int version_item(unsigned char* out, int room, unsigned char item, const char* text) {
  const int n = (int)strlen(text);
  if (room < n + 6) return 0;
  out[0] = item;
  put16(out + 1, (int16_t)(n + 2));
  out[3] = 1;
  out[4] = (unsigned char)n;
  memcpy(out + 5, text, (size_t)n);
  return n + 5;
}

EXPORT ISC_STATUS isc_database_info(ISC_STATUS* status, isc_db_handle* db, short n, const char* items, short size,
                                    char* buffer) {
  (void)db;
  unsigned char* out = (unsigned char*)buffer;
  memset(out, 0, (size_t)size);
  const unsigned char item = n > 0 ? (unsigned char)items[0] : 0;
  int used = 0;
  if (item == 62 && size >= 5) {
    out[0] = 62, out[1] = 1, out[2] = 0, out[3] = (unsigned char)dialect;
    used = 4;
  } else if (item == isc_info_firebird_version || item == isc_info_version) {
#ifdef FUZZ_CLIENT_INTERBASE
    if (item == isc_info_firebird_version) {
      out[0] = isc_info_error;
      return ok(status);
    }
    used = version_item(out, size, item, "LI-V7.1.0.131");
#else
    used = version_item(out, size, item, "LI-V3.0.7.33374 Firebird 3.0");
#endif
  } else if (size >= 4) {
    out[0] = item;
    used = 3;
  }
  if (used < size) out[used] = isc_info_end;
  return ok(status);
}

EXPORT ISC_STATUS isc_start_multiple(ISC_STATUS* status, isc_tr_handle* tr, short count, void* tebs) {
  (void)count, (void)tebs;
  *tr = 1;
  return ok(status);
}

EXPORT ISC_STATUS isc_commit_transaction(ISC_STATUS* status, isc_tr_handle* tr) {
  *tr = 0;
  return ok(status);
}
EXPORT ISC_STATUS isc_rollback_transaction(ISC_STATUS* status, isc_tr_handle* tr) {
  *tr = 0;
  return ok(status);
}
EXPORT ISC_STATUS isc_commit_retaining(ISC_STATUS* status, isc_tr_handle* tr) {
  (void)tr;
  return ok(status);
}
EXPORT ISC_STATUS isc_rollback_retaining(ISC_STATUS* status, isc_tr_handle* tr) {
  (void)tr;
  return ok(status);
}

EXPORT ISC_LONG isc_sqlcode(const ISC_STATUS* status) { return status[1] ? -804 : 0; }
EXPORT void isc_sql_interprete(short code, char* buffer, short size) {
  (void)code;
  if (size > 0) snprintf(buffer, (size_t)size, "stand-in SQL error");
}
EXPORT ISC_LONG isc_interprete(char* buffer, ISC_STATUS** cursor) {
  if ((*cursor)[1] == 0) return 0;
  strcpy(buffer, "stand-in client error");
  static ISC_STATUS end[3] = {1, 0, 0};
  *cursor = end;
  return (ISC_LONG)strlen(buffer);
}

EXPORT void isc_get_client_version(char* buffer) {
#ifdef FUZZ_CLIENT_INTERBASE
  strcpy(buffer, "LI-V7.1.0.131");
#else
  strcpy(buffer, "LI-V3.0.7.33374 Firebird 3.0");
#endif
}
EXPORT int isc_get_client_major_version(void) {
#ifdef FUZZ_CLIENT_INTERBASE
  return 7;
#else
  return 3;
#endif
}
EXPORT int isc_get_client_minor_version(void) {
#ifdef FUZZ_CLIENT_INTERBASE
  return 1;
#else
  return 0;
#endif
}

EXPORT ISC_LONG isc_vax_integer(const ISC_SCHAR* p, short n) {
  ISC_LONG v = 0;
  for (int k = 0; k < n && k < 4; ++k) v |= (ISC_LONG)(unsigned char)p[k] << (8 * k);
  return v;
}

/* ---- Statements ----------------------------------------------------------- */

static int select_rows_left;

EXPORT ISC_STATUS isc_dsql_alloc_statement2(ISC_STATUS* status, isc_db_handle* db, isc_stmt_handle* stmt) {
  (void)db;
  *stmt = 1;
  return ok(status);
}

EXPORT ISC_STATUS isc_dsql_free_statement(ISC_STATUS* status, isc_stmt_handle* stmt, unsigned short option) {
  if (option == DSQL_drop) *stmt = 0;
  return ok(status);
}

EXPORT ISC_STATUS isc_dsql_set_cursor_name(ISC_STATUS* status, isc_stmt_handle* stmt, const ISC_SCHAR* name,
                                           unsigned short type) {
  (void)stmt, (void)name, (void)type;
  return ok(status);
}

EXPORT ISC_STATUS isc_dsql_describe(ISC_STATUS* status, isc_stmt_handle* stmt, unsigned short d, XSQLDA* sqlda) {
  (void)stmt, (void)d;
  return script ? describe(status, sqlda, script->out, script->out_count) : describe(status, sqlda, NULL, 0);
}

EXPORT ISC_STATUS isc_dsql_describe_bind(ISC_STATUS* status, isc_stmt_handle* stmt, unsigned short d,
                                         XSQLDA* sqlda) {
  (void)stmt, (void)d;
  return script ? describe(status, sqlda, script->in, script->in_count) : describe(status, sqlda, NULL, 0);
}

EXPORT ISC_STATUS isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short n,
                                   const ISC_SCHAR* sql, unsigned short d, XSQLDA* sqlda) {
  (void)tr, (void)n, (void)sql;
  return isc_dsql_describe(status, stmt, d, sqlda);
}

EXPORT ISC_STATUS isc_dsql_sql_info(ISC_STATUS* status, isc_stmt_handle* stmt, short n, const ISC_SCHAR* items,
                                    short size, ISC_SCHAR* buffer) {
  (void)stmt;
  unsigned char* out = (unsigned char*)buffer;
  memset(out, 0, (size_t)size);
  int used = 0;
  for (int k = 0; k < n; ++k) {
    const unsigned char item = (unsigned char)items[k];
    if (item == isc_info_sql_stmt_type && used + 8 <= size) {
      const int32_t type = script ? script->stmt_type : isc_info_sql_stmt_select;
      out[used] = item;
      put16(out + used + 1, 4);
      memcpy(out + used + 3, &type, 4);
      used += 7;
    } else if (item == isc_info_sql_records && used + 4 <= size) {
      out[used] = item;
      put16(out + used + 1, 1);
      out[used + 3] = isc_info_end;
      used += 4;
    }
  }
  if (used < size) out[used] = isc_info_end;
  return ok(status);
}

/* Takes the input values as the client does, recording them for the
 * target. */
static ISC_STATUS take_inputs(ISC_STATUS* status, XSQLDA* sqlda) {
  TDA da;
  if (script != NULL) script->executed = 1, script->received_count = 0, script->received_used = 0;
  if (sqlda == NULL) return ok(status);
  if (!open_da(sqlda, &da)) return error(status, isc_dsql_sqlda_err);
  if (sqld(&da) < 0 || sqld(&da) > sqln(&da)) fail("an input sqld outside sqln", -1, sqld(&da));
  unsigned char copy[65536 + 2];
  for (int i = 0; i < sqld(&da); ++i) {
    int is_null = 0;
    const int n = value_bytes(&da, i, &is_null);
    if (n < 0) return error(status, isc_dsql_sqlda_err);
    if (n > 0) memcpy(copy, v_data(&da, i), (size_t)n);
    const int base = v_type(&da, i) & ~1;
    if (!is_null && base == SQL_VARYING && get16(copy) > v_len(&da, i))
      fail("a VARYING longer than its sqllen", i, get16(copy));
    if (script == NULL || i >= FUZZ_MAX_VARS) continue;
    TFuzzReceived* r = &script->received[script->received_count++];
    r->sqltype = v_type(&da, i);
    r->sqllen = v_len(&da, i);
    r->is_null = is_null;
    r->offset = (uint32_t)script->received_used;
    r->length = (uint32_t)n;
    if (script->received_used + (size_t)n <= sizeof script->received_bytes) {
      memcpy(script->received_bytes + script->received_used, copy, (size_t)n);
      script->received_used += (size_t)n;
    }
  }
  return ok(status);
}

EXPORT ISC_STATUS isc_dsql_execute2(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short d,
                                    const XSQLDA* in, const XSQLDA* out) {
  (void)tr, (void)stmt, (void)d;
  const ISC_STATUS s = take_inputs(status, (XSQLDA*)in);
  if (s != 0) return s;
  write_outputs((void*)out);
  select_rows_left = script ? script->rows : 0;
  return ok(status);
}

EXPORT ISC_STATUS isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short d,
                                   const XSQLDA* in) {
  return isc_dsql_execute2(status, tr, stmt, d, in, NULL);
}

EXPORT ISC_STATUS isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr,
                                             unsigned short n, const ISC_SCHAR* sql, unsigned short d,
                                             const XSQLDA* in) {
  (void)db, (void)tr, (void)n, (void)sql, (void)d, (void)in;
  return ok(status);
}

EXPORT ISC_STATUS isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle* stmt, unsigned short d, const XSQLDA* out) {
  (void)stmt, (void)d;
  ok(status);
  if (select_rows_left <= 0) return 100;
  --select_rows_left;
  write_outputs((void*)out);
  return 0;
}

/* ---- Blobs -------------------------------------------------------------------- */

static uint32_t blob_left;
static unsigned blob_sum; /* of the bytes written, so that each is read */

EXPORT ISC_STATUS isc_create_blob2(ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* blob,
                                   ISC_QUAD* id, short n, const ISC_SCHAR* bpb) {
  (void)db, (void)tr, (void)n, (void)bpb;
  *blob = 1;
  memset(id, 0, sizeof *id);
  id->gds_quad_low = 7;
  return ok(status);
}

EXPORT ISC_STATUS isc_open_blob2(ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr, isc_blob_handle* blob,
                                 ISC_QUAD* id, ISC_USHORT n, const ISC_UCHAR* bpb) {
  (void)db, (void)tr, (void)id, (void)n, (void)bpb;
  *blob = 1;
  blob_left = next_byte() * 3u;
  return ok(status);
}

EXPORT ISC_STATUS isc_put_segment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short n,
                                  const ISC_SCHAR* data) {
  (void)blob;
  for (unsigned k = 0; k < n; ++k) blob_sum += (unsigned char)data[k];
  return ok(status);
}

EXPORT ISC_STATUS isc_get_segment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short* got,
                                  unsigned short size, ISC_SCHAR* data) {
  (void)blob;
  ok(status);
  const unsigned n = blob_left < size ? blob_left : size;
  for (unsigned k = 0; k < n; ++k) data[k] = (ISC_SCHAR)('A' + k % 26);
  *got = (unsigned short)n;
  blob_left -= n;
  if (n == 0) return error(status, isc_segstr_eof);
  return 0;
}

EXPORT ISC_STATUS isc_blob_info(ISC_STATUS* status, isc_blob_handle* blob, short n, const ISC_SCHAR* items,
                                short size, ISC_SCHAR* buffer) {
  (void)blob;
  unsigned char* out = (unsigned char*)buffer;
  memset(out, 0, (size_t)size);
  int used = 0;
  for (int k = 0; k < n && used + 8 <= size; ++k) {
    const unsigned char item = (unsigned char)items[k];
    const uint32_t value = item == isc_info_blob_total_length   ? blob_left
                           : item == isc_info_blob_max_segment  ? 100u
                           : item == isc_info_blob_num_segments ? blob_left / 100u + 1u
                                                                : 0u;
    out[used] = item;
    put16(out + used + 1, 4);
    memcpy(out + used + 3, &value, 4);
    used += 7;
  }
  if (used < size) out[used] = isc_info_end;
  return ok(status);
}

EXPORT ISC_STATUS isc_close_blob(ISC_STATUS* status, isc_blob_handle* blob) {
  *blob = 0;
  return ok(status);
}

EXPORT ISC_STATUS isc_cancel_blob(ISC_STATUS* status, isc_blob_handle* blob) {
  *blob = 0;
  return ok(status);
}
