/* FuzzClient: what the binding fuzz target (BindFuzz.cpp) and its stand-in
 * client library (FuzzClient.c) share: the script the target hands the
 * client before each run (what the "server" describes and answers) and
 * the record of what the client was given by the execute. C and C++. */
#ifndef DBX_TESTS_FUZZ_FUZZCLIENT_H
#define DBX_TESTS_FUZZ_FUZZCLIENT_H

#include <stddef.h>
#include <stdint.h>

#define FUZZ_MAX_VARS 12
#define FUZZ_RECEIVED_BYTES (1 << 20)

/* One described column or parameter; sqltype carries the nullable bit. */
typedef struct {
  int16_t sqltype, sqlscale, sqlsubtype, sqllen, sqlprecision;
} TFuzzVar;

/* One input value as the client took it from the XSQLDA. */
typedef struct {
  int16_t sqltype, sqllen;
  int is_null;
  uint32_t offset, length; /* its bytes in received_bytes */
} TFuzzReceived;

typedef struct {
  /* The statement every prepare describes (isc_info_sql_stmt_* type),
   * its input and output descriptions, and the rows a fetch hands out. */
  int stmt_type;
  int in_count;
  TFuzzVar in[FUZZ_MAX_VARS];
  int out_count;
  TFuzzVar out[FUZZ_MAX_VARS];
  int rows;
  /* The bytes that output values, rows and blobs are made of, taken in
   * turn (zeros once they run out). */
  const uint8_t* values;
  size_t values_size, values_pos;

  /* Filled by the client: the last execute's input values. */
  int executed;
  int received_count;
  TFuzzReceived received[FUZZ_MAX_VARS];
  uint8_t received_bytes[FUZZ_RECEIVED_BYTES];
  size_t received_used;
} TFuzzScript;

/* Exported by the client: the script of the runs to come (NULL: none;
 * every statement is then a select without columns and rows) and the
 * dialect the next attachment reports. */
typedef void (*TFuzzSetScript)(TFuzzScript* script);
typedef void (*TFuzzSetDialect)(int dialect);

#endif
