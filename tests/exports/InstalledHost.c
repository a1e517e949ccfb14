/* A host built against the installed public header only (C11, and the same
 * file as C++17): it links the installed library through pkg-config, gets
 * the Firebird driver through both entry paths, makes and closes a
 * connection, and checks the records' sizes and a refusal's result code.
 * Prints "installed host: passed" when everything answered as declared. */
#include <dbexpyeb40.h>
#include <stdio.h>

static int failures = 0;

static void Expect(int Condition, const char* What) {
  if (!Condition) {
    printf("installed host: %s failed\n", What);
    ++failures;
  }
}

int main(void) {
  const char16_t* names[] = {u"GetDriverFunc"};
  const char16_t* values[] = {u"getSQLDriverFirebird"};
  TDBXDriverHandle driver = NULL;
  Expect(DBXLoader_GetDriver(1, names, values, NULL, &driver) == DBXErrNone && driver != NULL,
         "DBXLoader_GetDriver");
  TDBXConnectionHandle connection = NULL;
  Expect(DBXDriver_CreateConnection(driver, &connection) == DBXErrNone && connection != NULL,
         "DBXDriver_CreateConnection");
  TDBXTraceCallback callback = NULL;
  Expect(DBXConnection_SetCallbackEvent(connection, NULL, callback) == DBXErrNone,
         "DBXConnection_SetCallbackEvent");
  Expect(DBXBase_Close(connection) == DBXErrNone, "DBXBase_Close(connection)");
  Expect(DBXBase_Close(driver) == DBXErrNone, "DBXBase_Close(driver)");

  TDBXDriverHandle firebird = NULL;
  const TDBXErrorCode code = getSQLDriverFirebird(NULL, NULL, &firebird);
  Expect(code == DBXErrNone && firebird != NULL, "getSQLDriverFirebird");

  TSQLTimeStampOffset offset;
  int32_t isNull = 0;
  Expect(DBXRow_GetTimeStampOffset(NULL, 0, &offset, &isNull) == DBXErrInvalidHandle, "DBXRow_GetTimeStampOffset");
  Expect(sizeof(TBcd) == 34 && sizeof(TSQLTimeStamp) == 16 && sizeof(TSQLTimeStampOffset) == 20, "record sizes");
  Expect(DBXErrException == 65535 && DBXErrEOF == 10 && DBXErrNoData == 100, "result codes");
  if (failures == 0) printf("installed host: passed\n");
  return failures == 0 ? 0 : 1;
}
