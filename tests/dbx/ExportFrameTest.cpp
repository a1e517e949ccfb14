// The export frame called directly with small registered objects of every
// handle kind: which kinds each export accepts, the three DBXBase_* exports,
// the handle registry, CopyToBuffer and the framework version rule.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbx/dbexp.h"
#include "dbx/dbexp4.h"
#include "dbx/dbexpConnection.h"
#include "dbx/dbxibc.h"

namespace dbx {
namespace {

struct Counters {
  int Closes = 0;
  int Destroyed = 0;
};

// A handle object of any kind but the driver, with a kept message.
class TTestObject : public TCRSQLObject {
 public:
  TTestObject(TCRSQLObjectType type, Counters& counters) : TCRSQLObject(type, 110), FCounters(counters) {}
  ~TTestObject() override { ++FCounters.Destroyed; }
  std::u16string_view KeptErrorMessage() const noexcept override { return Message; }
  TDBXErrorCode CloseHandle() noexcept override {
    ++FCounters.Closes;
    return CloseAnswer;
  }
  std::u16string Message;
  TDBXErrorCode CloseAnswer = DBXErrNone;  // what its close answers

 private:
  Counters& FCounters;
};

class TTestDriver : public TCRSQLDriver {
 public:
  explicit TTestDriver(Counters& counters) : FCounters(counters) {}
  ~TTestDriver() override { ++FCounters.Destroyed; }
  TDBXErrorCode CloseHandle() noexcept override {
    ++FCounters.Closes;
    return DBXErrNone;
  }

 private:
  Counters& FCounters;
};

constexpr THandleKind kAllKinds[] = {THandleKind::Driver, THandleKind::Connection, THandleKind::Command,
                                     THandleKind::Cursor, THandleKind::MetaData,   THandleKind::Transaction};

// One live handle of every kind. The connection exports work on the
// connection object, so the connection handle is a real (unconnected) one
// and the transaction handle one of its records.
class ExportFrame : public ::testing::Test {
 protected:
  ExportFrame() {
    for (auto type : {TCRSQLObjectType::otConnection, TCRSQLObjectType::otCommand, TCRSQLObjectType::otCursor,
                      TCRSQLObjectType::otMetaData})
      Objects.push_back(std::make_unique<TTestObject>(type, Count));
    Transaction = Connection->NewTransactionHandle(TTransactionDesc{});
  }
  TTestObject& Object(TCRSQLObjectType type) { return *Objects[static_cast<int>(type) - 1]; }
  TDBXHandle Handle(THandleKind kind) {
    switch (kind) {
      case THandleKind::Driver: return ToHandle(&Driver);
      case THandleKind::Connection: return ToHandle(Connection.get());
      case THandleKind::Transaction: return Transaction;
      default: return ToHandle(Objects[static_cast<int>(kind) - 1].get());
    }
  }

  Counters Count;
  Counters DriverCount;
  TTestDriver Driver{DriverCount};
  std::unique_ptr<TIBCSQLConnection> Connection = TCRSQLConnection::New<TIBCSQLConnection>(110);
  TCRSQLTransaction* Transaction = nullptr;
  std::vector<std::unique_ptr<TTestObject>> Objects;
};

struct KindCase {
  const char* Name;
  THandleKinds Accepted;
  std::function<TDBXResult(TDBXHandle, TDBXHandle transaction)> Call;
};

std::vector<KindCase> KindCases() {
  static std::int64_t i64;
  static std::int32_t i32;
  static TDBXHandle out;
  static char16_t text[64];
  static std::uint8_t bytes[64];
  static TBcd bcd;
  static TSQLTimeStamp ts;
  static TSQLTimeStampOffset tso;
  using K = THandleKind;
  using H = TDBXHandle;
  const THandleKinds commands{K::Command, K::MetaData}, row{K::Cursor, K::Command};
  static const char16_t* names[] = {u"User_Name"};
  static const char16_t* values[] = {u"x"};
  static float f;
  static double d;
  return {
      {"DBXDriver_CreateConnection", {K::Driver}, [](H h, H) { return DBXDriver_CreateConnection(h, &out); }},
      {"DBXDriver_GetVersion", {K::Driver}, [](H h, H) { return DBXDriver_GetVersion(h, text, 64); }},
      {"DBXConnection_Connect",
       {K::Connection},
       [](H h, H) { return DBXConnection_Connect(h, 1, names, values); }},
      // Before the disconnect, which frees the connection's transaction records.
      {"DBXConnection_Commit", {K::Connection}, [](H h, H t) { return DBXConnection_Commit(h, t); }},
      {"DBXConnection_Rollback", {K::Connection}, [](H h, H t) { return DBXConnection_Rollback(h, t); }},
      {"DBXConnection_Disconnect", {K::Connection}, [](H h, H) { return DBXConnection_Disconnect(h); }},
      {"DBXConnection_SetCallbackEvent",
       {K::Connection},
       [](H h, H) { return DBXConnection_SetCallbackEvent(h, nullptr, nullptr); }},
      // A command made here goes at once: no later handle may take its place.
      {"DBXConnection_CreateCommand",
       {K::Connection},
       [](H h, H) {
         const TDBXResult r = DBXConnection_CreateCommand(h, u"Dbx.SQL", &out);
         if (r == DBXErrNone) DBXBase_Close(out);
         return r;
       }},
      {"DBXConnection_GetMetaData", {K::Connection}, [](H h, H) { return DBXConnection_GetMetaData(h, &out); }},
      {"DBXConnection_BeginTransaction",
       {K::Connection},
       [](H h, H) { return DBXConnection_BeginTransaction(h, &out, 0); }},
      {"DBXConnection_GetIsolation", {K::Connection}, [](H h, H) { return DBXConnection_GetIsolation(h, &i64); }},
      {"DBXConnection_GetVendorProperty",
       {K::Connection},
       [](H h, H) { return DBXConnection_GetVendorProperty(h, u"Database", text, 128); }},
      {"DBXCommand_CreateParameterRow",
       {K::Command},
       [](H h, H) { return DBXCommand_CreateParameterRow(h, &out); }},
      {"DBXCommand_Prepare", commands, [](H h, H) { return DBXCommand_Prepare(h, u"select 1", 0); }},
      {"DBXCommand_Execute", commands, [](H h, H) { return DBXCommand_Execute(h, &out); }},
      {"DBXCommand_ExecuteImmediate", commands,
       [](H h, H) { return DBXCommand_ExecuteImmediate(h, u"select 1", &out); }},
      {"DBXCommand_GetNextReader", commands, [](H h, H) { return DBXCommand_GetNextReader(h, &out); }},
      {"DBXCommand_GetRowsAffected", commands, [](H h, H) { return DBXCommand_GetRowsAffected(h, &i64); }},
      {"DBXCommand_SetMaxBlobSize", commands, [](H h, H) { return DBXCommand_SetMaxBlobSize(h, 5); }},
      {"DBXCommand_SetRowSetSize", commands, [](H h, H) { return DBXCommand_SetRowSetSize(h, 5); }},
      {"DBXCommand_GetParameterCount", {K::Command}, [](H h, H) { return DBXCommand_GetParameterCount(h, &i64); }},
      {"DBXCommand_GetParameterType",
       {K::Command},
       [](H h, H) { return DBXCommand_GetParameterType(h, 0, &i64, &i64, &i64, &i64, &i64, &i32); }},
      {"DBXParameterRow_SetParameterType",
       {K::Command},
       [](H h, H) { return DBXParameterRow_SetParameterType(h, 0, u"p", 0, 1, 6, 0, 4, 0, 0); }},
      {"DBXReader_GetColumnCount", {K::Cursor}, [](H h, H) { return DBXReader_GetColumnCount(h, &i64); }},
      {"DBXReader_GetColumnMetadata",
       {K::Cursor},
       [](H h, H) { return DBXReader_GetColumnMetadata(h, 0, text, &i64, &i64, &i64, &i64, &i64, &i64); }},
      {"DBXReader_Next", {K::Cursor}, [](H h, H) { return DBXReader_Next(h); }},
      {"DBXRow_GetString", row,
       [](H h, H) { return DBXRow_GetString(h, 0, reinterpret_cast<char*>(bytes), &i32); }},
      {"DBXRow_GetWideString", row, [](H h, H) { return DBXRow_GetWideString(h, 0, text, &i32); }},
      {"DBXRow_GetBoolean", row, [](H h, H) { return DBXRow_GetBoolean(h, 0, &i32, &i32); }},
      {"DBXRow_GetUInt8", row, [](H h, H) { return DBXRow_GetUInt8(h, 0, bytes, &i32); }},
      {"DBXRow_GetInt8", row,
       [](H h, H) { return DBXRow_GetInt8(h, 0, reinterpret_cast<std::int8_t*>(bytes), &i32); }},
      {"DBXRow_GetInt16", row,
       [](H h, H) { return DBXRow_GetInt16(h, 0, reinterpret_cast<std::int16_t*>(bytes), &i32); }},
      {"DBXRow_GetInt32", row, [](H h, H) { return DBXRow_GetInt32(h, 0, &i32, &i32); }},
      {"DBXRow_GetInt64", row, [](H h, H) { return DBXRow_GetInt64(h, 0, &i64, &i32); }},
      {"DBXRow_GetSingle", row, [](H h, H) { return DBXRow_GetSingle(h, 0, &f, &i32); }},
      {"DBXRow_GetDouble", row, [](H h, H) { return DBXRow_GetDouble(h, 0, &d, &i32); }},
      {"DBXRow_GetBcd", row, [](H h, H) { return DBXRow_GetBcd(h, 0, &bcd, &i32); }},
      {"DBXRow_GetTimeStamp", row, [](H h, H) { return DBXRow_GetTimeStamp(h, 0, &ts, &i32); }},
      {"DBXRow_GetTimeStampOffset", {}, [](H h, H) { return DBXRow_GetTimeStampOffset(h, 0, &tso, &i32); }},
      {"DBXRow_GetTime", row, [](H h, H) { return DBXRow_GetTime(h, 0, &i32, &i32); }},
      {"DBXRow_GetDate", row, [](H h, H) { return DBXRow_GetDate(h, 0, &i32, &i32); }},
      {"DBXRow_GetBytes", row, [](H h, H) { return DBXRow_GetBytes(h, 0, 0, bytes, 63, 0, 64, &i64, &i32); }},
      {"DBXRow_GetFixedBytes", row, [](H h, H) { return DBXRow_GetFixedBytes(h, 0, bytes, 63, 0, &i32); }},
      {"DBXRow_GetObjectTypeName", {K::Cursor}, [](H h, H) { return DBXRow_GetObjectTypeName(h, 0, text, 128); }},
      {"DBXWritableRow_SetNull", {K::Command}, [](H h, H) { return DBXWritableRow_SetNull(h, 0); }},
      {"DBXWritableRow_SetString", {K::Command}, [](H h, H) { return DBXWritableRow_SetString(h, 0, "ABC"); }},
      {"DBXWritableRow_SetWideString",
       {K::Command},
       [](H h, H) { return DBXWritableRow_SetWideString(h, 0, u"ABC"); }},
      {"DBXWritableRow_SetBoolean", {K::Command}, [](H h, H) { return DBXWritableRow_SetBoolean(h, 0, -1); }},
      {"DBXWritableRow_SetUInt8", {K::Command}, [](H h, H) { return DBXWritableRow_SetUInt8(h, 0, 1); }},
      {"DBXWritableRow_SetInt8", {K::Command}, [](H h, H) { return DBXWritableRow_SetInt8(h, 0, 1); }},
      {"DBXWritableRow_SetInt16", {K::Command}, [](H h, H) { return DBXWritableRow_SetInt16(h, 0, 1); }},
      {"DBXWritableRow_SetInt32", {K::Command}, [](H h, H) { return DBXWritableRow_SetInt32(h, 0, 7); }},
      {"DBXWritableRow_SetInt64", {K::Command}, [](H h, H) { return DBXWritableRow_SetInt64(h, 0, 7); }},
      {"DBXWritableRow_SetDouble", {K::Command}, [](H h, H) { return DBXWritableRow_SetDouble(h, 0, 1.5); }},
      {"DBXWritableRow_SetSingle", {K::Command}, [](H h, H) { return DBXWritableRow_SetSingle(h, 0, 1.5f); }},
      {"DBXWritableRow_SetBcd", {K::Command}, [](H h, H) { return DBXWritableRow_SetBcd(h, 0, bcd); }},
      {"DBXWritableRow_SetTimeStamp", {K::Command}, [](H h, H) { return DBXWritableRow_SetTimeStamp(h, 0, ts); }},
      {"DBXWritableRow_SetTimeStampOffset",
       {K::Command},
       [](H h, H) { return DBXWritableRow_SetTimeStampOffset(h, 0, tso); }},
      {"DBXWritableRow_SetTime", {K::Command}, [](H h, H) { return DBXWritableRow_SetTime(h, 0, 1); }},
      {"DBXWritableRow_SetDate", {K::Command}, [](H h, H) { return DBXWritableRow_SetDate(h, 0, 1); }},
      {"DBXWritableRow_SetBytes",
       {K::Command},
       [](H h, H) { return DBXWritableRow_SetBytes(h, 0, 0, bytes, 63, 0, 64); }},
      {"DBXBase_GetErrorMessageLength", THandleKinds::AllObjects(),
       [](H h, H) { return DBXBase_GetErrorMessageLength(h, 0, &i64); }},
      {"DBXBase_GetErrorMessage", THandleKinds::AllObjects(),
       [](H h, H) { return DBXBase_GetErrorMessage(h, 0, text); }},
  };
}

TEST_F(ExportFrame, EachExportAcceptsOnlyItsKindsAndAnswers4ForAnyOther) {
  const auto cases = KindCases();
  EXPECT_EQ(cases.size(), 63u);  // all but the loader, DBXRow_GetByteLength and DBXBase_Close
  for (const KindCase& c : cases) {
    for (THandleKind kind : kAllKinds) {
      const TDBXResult r = c.Call(Handle(kind), Handle(THandleKind::Transaction));
      if (c.Accepted.Contains(kind))
        EXPECT_NE(r, DBXErrInvalidHandle) << c.Name << " refused kind " << int(kind);
      else
        EXPECT_EQ(r, DBXErrInvalidHandle) << c.Name << " accepted kind " << int(kind);
    }
  }
  EXPECT_EQ(Count.Destroyed + DriverCount.Destroyed, 0);
}

TEST_F(ExportFrame, GetByteLengthAnswers5ForALiveHandleOfAnotherKind) {
  std::int64_t length = -1;
  std::int32_t isNull = -1;
  for (THandleKind kind :
       {THandleKind::Driver, THandleKind::Connection, THandleKind::MetaData, THandleKind::Transaction})
    EXPECT_EQ(DBXRow_GetByteLength(Handle(kind), 0, &length, &isNull), DBXErrNotSupported) << int(kind);
  EXPECT_EQ(DBXRow_GetByteLength(nullptr, 0, &length, &isNull), DBXErrInvalidHandle);
}

TEST_F(ExportFrame, CommitAndRollbackRefuseAnythingButATransactionHandle) {
  const TDBXHandle connection = Handle(THandleKind::Connection);
  for (TDBXHandle notTransaction : {TDBXHandle(nullptr), connection, Handle(THandleKind::Command)}) {
    EXPECT_EQ(DBXConnection_Commit(connection, notTransaction), DBXErrInvalidHandle);
    EXPECT_EQ(DBXConnection_Rollback(connection, notTransaction), DBXErrInvalidHandle);
  }
}

TEST_F(ExportFrame, ExportsThatNeedNoObjectAnswerAsTheFrameDefines) {
  const TDBXHandle command = Handle(THandleKind::Command), metadata = Handle(THandleKind::MetaData);
  TDBXHandle out = &out;
  EXPECT_EQ(DBXCommand_CreateParameterRow(command, &out), DBXErrNone);
  EXPECT_EQ(out, command);  // the command is its own parameter row
  out = &out;
  EXPECT_EQ(DBXCommand_GetNextReader(metadata, &out), DBXErrNoData);
  EXPECT_EQ(out, nullptr);
  std::int64_t rows = -1;
  EXPECT_EQ(DBXCommand_GetRowsAffected(metadata, &rows), DBXErrNone);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(DBXCommand_SetRowSetSize(metadata, 20), DBXErrNone);
  EXPECT_EQ(DBXWritableRow_SetBytes(command, 0, 1, nullptr, 0, 0, 0), DBXErrNotSupported);
  char16_t value[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(THandleKind::Connection), u"Nonsense", value, 8),
            DBXErrNotSupported);
  EXPECT_EQ(value[0], u'\0');  // an empty text is written first
  EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(THandleKind::Connection), u"Database", nullptr, 8),
            DBXErrNotSupported);
}

// Fault: the date and time setters converted the value before they looked
// at the handle, so a value that cannot be converted, given with a handle
// that is no command, answered 65535 instead of 4.
TEST_F(ExportFrame, DateAndTimeSettersRefuseTheHandleBeforeTheValue) {
  const TSQLTimeStamp badStamp{2024, 13, 1, 0, 0, 0, 0};
  const TSQLTimeStampOffset badOffset{2024, 1, 1, 0, 0, 0, 0, 99, 0};
  const std::pair<const char*, std::function<TDBXResult(TDBXHandle)>> setters[] = {
      {"SetTimeStamp", [&](TDBXHandle h) { return DBXWritableRow_SetTimeStamp(h, 0, badStamp); }},
      {"SetTimeStampOffset", [&](TDBXHandle h) { return DBXWritableRow_SetTimeStampOffset(h, 0, badOffset); }},
      {"SetTime", [](TDBXHandle h) { return DBXWritableRow_SetTime(h, 0, -1); }},
      {"SetDate", [](TDBXHandle h) { return DBXWritableRow_SetDate(h, 0, 0); }},
  };
  int foreign = 0;
  std::vector<TDBXHandle> notCommands{nullptr, &foreign};
  for (THandleKind kind : kAllKinds)
    if (kind != THandleKind::Command) notCommands.push_back(Handle(kind));
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    for (TDBXHandle h : notCommands) EXPECT_EQ(set(h), DBXErrInvalidHandle) << h;
    // On a command the value itself is refused.
    EXPECT_EQ(set(Handle(THandleKind::Command)), DBXErrException);
  }
}

// ---- DBXBase_* ---------------------------------------------------------------

TEST_F(ExportFrame, ErrorMessageComesFromConnectionCommandAndReaderOnly) {
  for (auto& o : Objects) o->Message = u"broken pipe";
  Connection->KeepErrorMessage(u"broken pipe");
  for (THandleKind kind : kAllKinds) {
    std::int64_t length = -1;
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const TDBXResult lr = DBXBase_GetErrorMessageLength(Handle(kind), 0, &length);
    const TDBXResult mr = DBXBase_GetErrorMessage(Handle(kind), 0, buffer);
    switch (kind) {
      case THandleKind::Transaction:
        EXPECT_EQ(lr, DBXErrInvalidHandle);
        EXPECT_EQ(mr, DBXErrInvalidHandle);
        break;
      case THandleKind::Driver:
        EXPECT_EQ(lr, DBXErrNone);
        EXPECT_EQ(length, 0) << int(kind);
        EXPECT_EQ(mr, DBXErrNone);
        EXPECT_EQ(buffer[0], u'#') << "nothing is written for kind " << int(kind);
        break;
      default:
        EXPECT_EQ(lr, DBXErrNone);
        EXPECT_EQ(length, 11) << int(kind);
        EXPECT_EQ(mr, DBXErrNone);
        EXPECT_EQ(std::u16string(buffer, 12), std::u16string(u"broken pipe\0", 12)) << int(kind);
        EXPECT_EQ(buffer[12], u'#');
    }
  }
}

// Fault: the length was kept as a 16-bit count and sign-extended, so a
// message of 40,000 units reported -25,536 and a host sized no buffer.
TEST_F(ExportFrame, LongErrorMessageReportsItsTrueLength) {
  TTestObject& connection = Object(TCRSQLObjectType::otConnection);
  connection.Message.assign(40000, u'e');
  std::int64_t length = 0;
  ASSERT_EQ(DBXBase_GetErrorMessageLength(ToHandle(&connection), 0, &length), DBXErrNone);
  EXPECT_EQ(length, 40000);
  std::u16string buffer(length + 1, u'#');
  ASSERT_EQ(DBXBase_GetErrorMessage(ToHandle(&connection), 0, buffer.data()), DBXErrNone);
  EXPECT_EQ(buffer, connection.Message + u'\0');
}

// Fault: a null message buffer (or length pointer) was written through.
TEST_F(ExportFrame, NullMessageBufferAnswersAnErrorInsteadOfCrashing) {
  Object(TCRSQLObjectType::otCursor).Message = u"x";
  for (THandleKind kind : {THandleKind::Driver, THandleKind::Connection, THandleKind::Cursor}) {
    EXPECT_EQ(DBXBase_GetErrorMessage(Handle(kind), 0, nullptr), DBXErrInvalidLength);
    EXPECT_EQ(DBXBase_GetErrorMessageLength(Handle(kind), 0, nullptr), DBXErrInvalidLength);
  }
}

TEST_F(ExportFrame, CloseFollowsTheDriverReferenceCount) {
  Counters counts;
  auto* driver = new TTestDriver(counts);  // handed to DBXBase_Close, which destroys it
  driver->AddRef();
  driver->AddRef();
  EXPECT_EQ(DBXBase_Close(ToHandle(driver)), DBXErrNone);
  EXPECT_EQ(counts.Destroyed, 0);
  EXPECT_EQ(driver->Refs(), 1);
  EXPECT_EQ(DBXBase_Close(ToHandle(driver)), DBXErrNone);
  EXPECT_EQ(counts.Destroyed, 1);
  EXPECT_EQ(counts.Closes, 0);
  // A destroyed driver is no handle any more: a further close is refused.
  EXPECT_EQ(DBXBase_Close(ToHandle(driver)), DBXErrInvalidHandle);

  // A driver nobody counted (obtained through a dbExpress 3 entry point only)
  // goes with its first close.
  auto* uncounted = new TTestDriver(counts);
  EXPECT_EQ(DBXBase_Close(ToHandle(uncounted)), DBXErrNone);
  EXPECT_EQ(counts.Destroyed, 2);
}

TEST_F(ExportFrame, CloseByKind) {
  struct Case {
    TCRSQLObjectType Type;
    int Closes;
    bool Destroyed;
  } cases[] = {
      {TCRSQLObjectType::otConnection, 1, true},  // disconnected, then destroyed
      {TCRSQLObjectType::otCursor, 1, false},     // closed; its owner destroys it
      {TCRSQLObjectType::otCommand, 0, true},
      {TCRSQLObjectType::otMetaData, 0, true},
  };
  for (const Case& c : cases) {
    Counters counts;
    auto object = std::make_unique<TTestObject>(c.Type, counts);
    const TDBXHandle handle = ToHandle(object.get());
    EXPECT_EQ(DBXBase_Close(handle), DBXErrNone);
    if (c.Destroyed) {
      object.release();  // already destroyed by the close
      EXPECT_EQ(DBXBase_Close(handle), DBXErrInvalidHandle) << int(c.Type) << ": closed twice";
    } else {
      EXPECT_EQ(DBXBase_Close(handle), DBXErrNone) << "a reader may be closed again";
    }
    EXPECT_EQ(counts.Closes, c.Closes * (c.Destroyed ? 1 : 2)) << int(c.Type);
    EXPECT_EQ(counts.Destroyed, c.Destroyed ? 1 : 0) << int(c.Type);
  }
  EXPECT_EQ(DBXBase_Close(Handle(THandleKind::Transaction)), DBXErrInvalidHandle);
}

// Fault: a reader whose close failed (the commit of its work, refused)
// answered 0. Only a reader answers its close's failure: a connection's
// handle goes whatever its disconnect answered.
TEST_F(ExportFrame, AFailedCloseIsAnsweredByAReaderOnly) {
  for (const auto& [type, answer] : {std::pair{TCRSQLObjectType::otCursor, DBXErrException},
                                     std::pair{TCRSQLObjectType::otConnection, DBXErrNone}}) {
    Counters counts;
    auto object = std::make_unique<TTestObject>(type, counts);
    object->CloseAnswer = DBXErrException;
    const TDBXHandle handle = ToHandle(object.get());
    EXPECT_EQ(DBXBase_Close(handle), answer) << int(type);
    if (type == TCRSQLObjectType::otConnection) (void)object.release();  // destroyed by the close
  }
}

// ---- Registry --------------------------------------------------------------------

// Fault to avoid: a thread's remembered look-up outliving the handle, so an
// address reused by an object of another kind still passed as the old kind.
TEST(HandleRegistry, ReusedAddressIsSeenWithItsNewKind) {
  alignas(16) unsigned char storage[32] = {};
  {
    THandleRegistration r(storage, THandleKind::Cursor);
    EXPECT_EQ(dbexp::HandleKind(storage), THandleKind::Cursor);
    EXPECT_EQ(dbexp::HandleKind(storage), THandleKind::Cursor);  // now remembered
  }
  EXPECT_FALSE(dbexp::HandleKind(storage));
  {
    THandleRegistration r(storage, THandleKind::Command);
    EXPECT_EQ(dbexp::HandleKind(storage), THandleKind::Command);
    EXPECT_EQ(FindObject(storage, {THandleKind::Cursor}), nullptr);
  }
  EXPECT_FALSE(dbexp::HandleKind(nullptr));
}

// Faults to avoid: a remembered handle answering for an address near it
// (an unaligned pointer into the object), a live handle whose kind changed
// still answering with the old one, and two handles that share a slot of
// the remembered look-ups answering for each other; in the look-ups of any
// accepted kind and of one kind alike.
TEST(HandleRegistry, RememberedLookUpsAnswerOnlyForTheirOwnAddressAndKind) {
  std::vector<std::uint64_t> storage(4096);
  unsigned char* const base = reinterpret_cast<unsigned char*>(storage.data());
  unsigned char* other = nullptr;  // an aligned address of base's slot
  for (std::size_t i = 1; i < storage.size() && other == nullptr; ++i)
    if (dbexp::HitSlot(base + 8 * i) == dbexp::HitSlot(base)) other = base + 8 * i;
  ASSERT_NE(other, nullptr);
  THandleRegistration a(base, THandleKind::Cursor);
  {
    THandleRegistration b(other, THandleKind::Command);
    for (int round = 0; round < 2; ++round) {  // the second round answers from the slots
      EXPECT_EQ(dbexp::HandleKind(base), THandleKind::Cursor);
      EXPECT_EQ(FindObject(base, {THandleKind::Cursor}), static_cast<void*>(base));
      // base is remembered now: the one-kind look-up answers for it alone.
      EXPECT_EQ(FindRememberedObject(base, THandleKind::Cursor), static_cast<void*>(base));
      for (THandleKind kind : {THandleKind::Command, THandleKind::MetaData, THandleKind::Transaction})
        EXPECT_EQ(FindRememberedObject(base, kind), nullptr) << int(kind);
      for (int offset = 1; offset < 8; ++offset) {
        EXPECT_FALSE(dbexp::HandleKind(base + offset)) << offset;
        EXPECT_EQ(FindObject(base + offset, THandleKinds::AllObjects()), nullptr) << offset;
        EXPECT_EQ(FindRememberedObject(base + offset, THandleKind::Cursor), nullptr) << offset;
      }
      EXPECT_EQ(dbexp::HandleKind(other), THandleKind::Command);
      EXPECT_EQ(FindObject(other, {THandleKind::Cursor}), nullptr);
      EXPECT_EQ(FindRememberedObject(other, THandleKind::Command), static_cast<void*>(other));
      EXPECT_EQ(FindRememberedObject(base, THandleKind::Cursor), nullptr);  // the slot remembers other
      EXPECT_EQ(FindRememberedObject(nullptr, THandleKind::Cursor), nullptr);
    }
  }
  EXPECT_FALSE(dbexp::HandleKind(other));
  EXPECT_EQ(FindRememberedObject(other, THandleKind::Command), nullptr);
  EXPECT_EQ(FindObject(base, {THandleKind::Cursor}), static_cast<void*>(base));
  // The same live address registered again with another kind.
  dbexp::RegisterHandle(base, THandleKind::MetaData);
  EXPECT_EQ(FindRememberedObject(base, THandleKind::Cursor), nullptr);
  EXPECT_EQ(FindObject(base, {THandleKind::Cursor}), nullptr);
  EXPECT_EQ(dbexp::HandleKind(base), THandleKind::MetaData);
  // An unaligned handle is found with its kind on every look-up.
  {
    THandleRegistration odd(other + 3, THandleKind::Connection);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(dbexp::HandleKind(other + 3), THandleKind::Connection);
  }
  EXPECT_FALSE(dbexp::HandleKind(other + 3));
}

// ---- Module routines ------------------------------------------------------------------

TEST(CopyToBuffer, WritesWholeTextOrOnlyANulOrNothing) {
  struct Case {
    std::int64_t MaxLength;
    std::u16string Expected;  // what the buffer starts with; '#' is untouched
    bool Whole;
  } cases[] = {
      {8, std::u16string(u"abc\0#", 5), true},  // 3 characters and the NUL fit exactly
      {6, std::u16string(u"\0##", 3), false},   // they do not: an empty text
      {7, std::u16string(u"\0##", 3), false},   // an odd byte holds no character
      {0, std::u16string(u"abc\0#", 5), true},  // no limit
      {2, std::u16string(u"\0#", 2), false},    // room for the NUL only
      {1, std::u16string(u"##", 2), false},     // not even a NUL fits
      {-4, std::u16string(u"##", 2), false},
  };
  for (const Case& c : cases) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(dbexp::CopyToBuffer(u"abc", buffer, c.MaxLength), c.Whole) << c.MaxLength;
    EXPECT_EQ(std::u16string(buffer, c.Expected.size()), c.Expected) << c.MaxLength;
  }
  EXPECT_FALSE(dbexp::CopyToBuffer(u"abc", nullptr, 0));
  // An empty view without an address gives just the NUL (clean under UBSan).
  char16_t buffer[2] = {u'#', u'#'};
  EXPECT_TRUE(dbexp::CopyToBuffer(std::u16string_view(), buffer, 4));
  EXPECT_EQ(buffer[0], u'\0');
}

TEST(IdeVersion, TakesTheThreeCharactersEndingWithTheZeroOfBpl) {
  struct Case {
    std::u16string Loader;
    std::int32_t Version;
  } cases[] = {
      {u"TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl", 250},
      {u"Borland.Data.DbxCommonDriver,DBXCommonDriver120.bpl", 120},
      {u"", 110},                        // no package loader
      {u"DBXCommonDriver250.BPL", 110},  // the search is case-sensitive
      {u"DBXCommonDriverXY0.bpl", 0},    // not a number
      {u"0.bpl", 0},                     // fewer than three characters
      {u"a100.bpl,b250.bpl", 100},       // the first occurrence decides
  };
  for (const Case& c : cases) EXPECT_EQ(dbexp4::IdeVersionFromPackageLoader(c.Loader), c.Version);
}

}  // namespace
}  // namespace dbx
