/* BindFuzz: libFuzzer target for parameter binding, from the host's
 * setters down to the XSQLDA the client library is handed, with no server.
 *
 * The driver runs as a host drives it, through the exports: it attaches
 * through a stand-in client library (FuzzClient.c) that describes every
 * statement from the input and takes the XSQLDA of the execute as the real
 * client would, checking and reading every byte it would read. On the way
 * run the framework-to-core conversions (parameter types declared, values
 * set with every setter, into every declared type), the binding of the
 * values to XSQLVARs (types, sizes, lengths, nulls, declared against
 * described types), the output parameters read back as a host reads them
 * (texts into their size and a terminator, the size asked for after the
 * execute when none was declared; bytes into the length given) and, for a
 * select, the rows fetched and read with the row getters.
 *
 * Input, read in turn (zeros past its end): the connection (client kind,
 * character set mode, dialect, framework version, options), the statement
 * type, parameter counts and modes; per parameter its declaration, its
 * setter and value; per described XSQLVAR its type, scale, subtype and
 * length. The rest makes the output values and rows the stand-in hands
 * back and, read again from its start, a second round of input values and
 * the getters that read the rows.
 *
 * Checked: nothing aborts, no sanitizer fires (every getter's buffer is
 * exactly the room the host gives, so one byte past it shows), the client
 * is never handed a descriptor it would misread (FuzzClient.c aborts then)
 * nor one that lets it write past an item (AddressSanitizer sees it), and
 * a value the execute reported as sent arrived whole: an ASCII text set
 * into a text parameter, and integers and doubles set into parameters of
 * their own type, reach the client unchanged. */
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbx/dbexp4.h"
#include "dbx/DBXTypeConv.h"
#include "tests/fuzz/FuzzClient.h"

namespace dbx {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "BindFuzz: %s\n", what);
  std::abort();
}

// The input, read byte by byte; zeros once it runs out.
class TReader {
 public:
  TReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint16_t U16() {
    const uint8_t low = Byte();
    return uint16_t(low | Byte() << 8);
  }
  uint64_t U64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t(Byte()) << (8 * k);
    return v;
  }
  template <class T>
  T Pick(std::initializer_list<T> Items) {
    return Items.begin()[Byte() % Items.size()];
  }
  const uint8_t* Rest(size_t& Size) const {
    Size = FSize - FPos;
    return FData + FPos;
  }

 private:
  const uint8_t* FData;
  size_t FSize, FPos = 0;
};

/* ---- The connections ------------------------------------------------------ */

struct TClient {
  const char* Path;
  TFuzzSetScript SetScript = nullptr;
  TFuzzSetDialect SetDialect = nullptr;
};

TClient gClients[] = {{FUZZ_CLIENT_FB}, {FUZZ_CLIENT_IB}};

struct TSetup {
  std::vector<TDBXConnectionHandle> Connections;
  std::vector<TClient*> ClientOf;
};

TDBXDriverHandle Driver(const char16_t* Loader) {
  const char16_t* names[] = {u"GetDriverFunc", u"DriverPackageLoader"};
  const char16_t* values[] = {u"getSQLDriverFirebird", Loader};
  TDBXDriverHandle driver = nullptr;
  if (DBXLoader_GetDriver(2, names, values, nullptr, &driver) != 0) Fail("no driver");
  return driver;
}

// Every combination of client, character set mode, dialect, framework
// version and options, each connected once.
const TSetup& Setup() {
  static const TSetup setup = [] {
    TSetup s;
    for (TClient& c : gClients) {
      void* lib = dlopen(c.Path, RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) Fail(dlerror());
      c.SetScript = reinterpret_cast<TFuzzSetScript>(dlsym(lib, "fuzz_set_script"));
      c.SetDialect = reinterpret_cast<TFuzzSetDialect>(dlsym(lib, "fuzz_set_dialect"));
      if (c.SetScript == nullptr || c.SetDialect == nullptr) Fail("the stand-in client lacks its controls");
    }
    for (const char16_t* loader : {u"dbxfb250.bpl", u"dbxfb.bpl"}) {
      TDBXDriverHandle driver = Driver(loader);
      for (TClient& client : gClients)
        for (int mode = 0; mode < 8; ++mode) {
          const bool unicode = mode & 1, dialect1 = mode & 2, options = mode & 4;
          const std::u16string lib(client.Path, client.Path + std::strlen(client.Path));
          std::vector<std::pair<const char16_t*, std::u16string>> props = {
              {u"Database", u"fuzz.fdb"},
              {u"User_Name", u"SYSDBA"},
              {u"Password", u"masterkey"},
              {u"VendorLib", lib},
              {u"UseUnicode", unicode ? u"True" : u"False"},
              {u"CharLength", unicode ? u"4" : u"1"},
              {u"Charset", unicode ? u"UTF8" : u"NONE"}};
          if (dialect1) props.push_back({u"SqlDialect", u"1"});
          if (options)
            for (const char16_t* o : {u"EnableBCD", u"TrimFixedChar", u"TrimVarChar", u"NullForZeroDelphiDate",
                                      u"EnableLargeint", u"LongStrings"})
              props.push_back({o, u"True"});
          std::vector<const char16_t*> names, values;
          for (const auto& [n, v] : props) names.push_back(n), values.push_back(v.c_str());
          TDBXConnectionHandle conn = nullptr;
          if (DBXDriver_CreateConnection(driver, &conn) != 0) Fail("no connection");
          client.SetScript(nullptr);
          client.SetDialect(dialect1 ? 1 : 3);
          if (DBXConnection_Connect(conn, int64_t(names.size()), names.data(), values.data()) != 0)
            Fail("the stand-in client did not connect");
          // One transaction for all runs: no start and commit around each.
          TDBXTransactionHandle tr = nullptr;
          if (DBXConnection_BeginTransaction(conn, &tr, 0) != 0) Fail("no transaction");
          s.Connections.push_back(conn);
          s.ClientOf.push_back(&client);
        }
    }
    return s;
  }();
  return setup;
}

/* ---- Parameters ------------------------------------------------------------- */

enum TSetter : uint8_t {
  sNull,
  sString,
  sWideString,
  sBoolean,
  sUInt8,
  sInt8,
  sInt16,
  sInt32,
  sInt64,
  sDouble,
  sSingle,
  sBcd,
  sTimeStamp,
  sTime,
  sDate,
  sBytes,
  kSetterCount
};

// The setter a host uses for a framework type.
TSetter NaturalSetter(int64_t Type) {
  switch (Type) {
    case fldZSTRING: return sString;
    case fldWIDESTRING: return sWideString;
    case fldDATE: return sDate;
    case fldBOOL: return sBoolean;
    case fldINT16:
    case fldUINT16: return sInt16;
    case fldINT32:
    case fldUINT32: return sInt32;
    case fldINT64: return sInt64;
    case fldFLOAT: return sDouble;
    case fldSINGLE: return sSingle;
    case fldBCD:
    case fldFMTBCD: return sBcd;
    case fldTIME: return sTime;
    case fldTIMESTAMP:
    case fldDATETIME: return sTimeStamp;
    case fldINT8: return sInt8;
    case fldUINT8: return sUInt8;
    default: return sBytes;
  }
}

// Texts (in characters) up to past the 16-bit range, described text
// lengths (in bytes) up to what an XSQLVAR carries: every 16-bit boundary
// of binding is crossed.
constexpr size_t kMaxText = 70000;
constexpr uint16_t kMaxDescribedText = 32767;

struct TParam {
  int64_t Type = 0, SubType = 0, Size = 0, Precision = 0, Scale = 0, Direction = paramIN;
  TSetter Setter = sNull;
  std::string Text;     // sString, sBytes
  std::u16string Wide;  // sWideString
  uint64_t Bits = 0;    // the numeric setters
  bool Ascii = false;   // the text holds only printable ASCII
};

// A text of the input's characters, repeated to a length that may pass
// every 16-bit boundary.
void ReadText(TReader& in, TParam& p) {
  const uint8_t head = in.Byte();
  size_t length = head & 0x7F;
  if (head & 0x80) length = std::min<size_t>(size_t(in.U16()) * 2 + length, kMaxText);
  const uint8_t unit = in.Byte() % 8 + 1;
  std::string pattern;
  for (uint8_t k = 0; k < unit; ++k) pattern += char(in.Byte());
  std::replace(pattern.begin(), pattern.end(), '\0', 'z');
  p.Ascii = std::all_of(pattern.begin(), pattern.end(), [](char c) { return c >= 32 && c < 127; });
  for (size_t k = 0; k < length; ++k) p.Text += pattern[k % pattern.size()];
  if (p.Setter == sWideString) {
    for (size_t k = 0; k < length; ++k) {
      const auto b = uint8_t(pattern[k % pattern.size()]);
      // Bytes above 0x7F stand for other planes: Latin, Cyrillic, CJK and
      // surrogates, paired or not.
      p.Wide += b < 0x80 ? char16_t(b) : char16_t(0x80 + b * ((b & 3) == 0 ? 1 : (b & 3) == 1 ? 4 : 220));
    }
  }
}

TParam ReadParam(TReader& in, bool Output) {
  TParam p;
  p.Type =
      in.Pick<int64_t>({fldZSTRING, fldZSTRING, fldWIDESTRING, fldWIDESTRING, fldDATE,     fldBLOB,   fldBOOL,
                        fldINT16,   fldINT32,   fldFLOAT,      fldBCD,        fldBYTES,    fldTIME,   fldTIMESTAMP,
                        fldUINT16,  fldUINT32,  fldVARBYTES,   fldINT64,      fldDATETIME, fldFMTBCD, fldSINGLE,
                        fldINT8,    fldUINT8,   fldUNKNOWN,    fldVARIANT,    fldARRAY,    fldCURSOR});
  const uint8_t flags = in.Byte();
  p.SubType = flags & 1 ? in.Pick<int64_t>({fldstMONEY, fldstMEMO, fldstBINARY, fldstFIXED, fldstWIDEMEMO}) : 0;
  p.Size = flags & 2 ? in.Pick<int64_t>({1, 2, 4, 8, 10, 16, 34, 255, 8191, 32765, 32767, 32768, 65535, 65536})
                     : in.Byte();
  if (flags & 4) p.Precision = in.Byte() % 40, p.Scale = in.Byte() % 20;
  p.Direction = Output ? (flags & 8 ? paramRET : paramOUT) : (flags & 8 ? paramINOUT : paramIN);
  p.Setter = flags & 16 ? TSetter(in.Byte() % kSetterCount) : NaturalSetter(p.Type);
  if (flags & 32) p.Setter = sNull;
  if (p.Setter == sString || p.Setter == sWideString || p.Setter == sBytes) ReadText(in, p);
  p.Bits = in.U64();
  return p;
}

TBcd ToBcd(uint64_t Bits) {
  TBcd b{};
  b.Precision = uint8_t(Bits % 65);
  b.SignSpecialPlaces = uint8_t((Bits >> 8) & 0xBF);
  for (size_t k = 0; k < sizeof b.Fraction; ++k) b.Fraction[k] = uint8_t(0x12 * (k + 1) + (Bits >> (16 + k % 40)));
  return b;
}

TDBXResult Set(TDBXCommandHandle cmd, int64_t ordinal, const TParam& p) {
  const uint64_t b = p.Bits;
  double d;
  std::memcpy(&d, &b, sizeof d);
  switch (p.Setter) {
    case sNull: return DBXWritableRow_SetNull(cmd, ordinal);
    case sString: return DBXWritableRow_SetString(cmd, ordinal, p.Text.c_str());
    case sWideString: return DBXWritableRow_SetWideString(cmd, ordinal, p.Wide.c_str());
    case sBoolean: return DBXWritableRow_SetBoolean(cmd, ordinal, int32_t(b));
    case sUInt8: return DBXWritableRow_SetUInt8(cmd, ordinal, uint8_t(b));
    case sInt8: return DBXWritableRow_SetInt8(cmd, ordinal, int8_t(b));
    case sInt16: return DBXWritableRow_SetInt16(cmd, ordinal, int16_t(b));
    case sInt32: return DBXWritableRow_SetInt32(cmd, ordinal, int32_t(b));
    case sInt64: return DBXWritableRow_SetInt64(cmd, ordinal, int64_t(b));
    case sDouble: return DBXWritableRow_SetDouble(cmd, ordinal, d);
    case sSingle: return DBXWritableRow_SetSingle(cmd, ordinal, float(int32_t(b)) / 7.0f);
    case sBcd: return DBXWritableRow_SetBcd(cmd, ordinal, ToBcd(b));
    case sTimeStamp: {
      TSQLTimeStamp ts{uint16_t(b % 10001),       uint16_t((b >> 14) % 14), uint16_t((b >> 18) % 33),
                       uint16_t((b >> 24) % 25),  uint16_t((b >> 30) % 61), uint16_t((b >> 36) % 61),
                       uint32_t((b >> 42) % 1001)};
      return DBXWritableRow_SetTimeStamp(cmd, ordinal, ts);
    }
    case sTime: return DBXWritableRow_SetTime(cmd, ordinal, int32_t(b % 86400000));
    case sDate: return DBXWritableRow_SetDate(cmd, ordinal, int32_t(b % 3652060));
    case sBytes:
      return DBXWritableRow_SetBytes(cmd, ordinal, 0, reinterpret_cast<const uint8_t*>(p.Text.data()),
                                     int64_t(p.Text.size()), 0, int64_t(p.Text.size()));
    default: return 0;
  }
}

/* ---- The check of what arrived -------------------------------------------------- */

// The bytes a value must arrive as, when the check knows them: ASCII
// texts into text parameters, integers and doubles into their own type.
bool ExpectedBytes(const TParam& p, std::string& out) {
  if (p.Direction != paramIN) return false;
  const uint64_t b = p.Bits;
  auto raw = [&](auto v) {
    out.assign(reinterpret_cast<const char*>(&v), sizeof v);
    return true;
  };
  const bool wideType = p.Type == fldWIDESTRING || (p.Type == fldZSTRING && p.SubType == fldstWIDEMEMO);
  switch (p.Setter) {
    case sString:
      if (p.Type != fldZSTRING || wideType || !p.Ascii) return false;
      out = p.Text;
      return true;
    case sWideString:
      if (!wideType || !p.Ascii) return false;
      out = p.Text;
      return true;
    case sInt16: return p.Type == fldINT16 && raw(int16_t(b));
    case sInt32: return p.Type == fldINT32 && raw(int32_t(b));
    case sInt64: return p.Type == fldINT64 && raw(int64_t(b));
    case sDouble: {
      double d;
      std::memcpy(&d, &b, sizeof d);
      return p.Type == fldFLOAT && p.SubType == 0 && (p.Size == 0 || p.Size == 8) && !std::isnan(d) && raw(d);
    }
    default: return false;
  }
}

void CheckArrived(const TFuzzScript& script, const std::vector<TParam>& inputs) {
  if (script.received_count != int(inputs.size())) return;  // not every input was bound
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string expected;
    if (!ExpectedBytes(inputs[i], expected)) continue;
    const TFuzzReceived& r = script.received[i];
    if (r.is_null) Fail("a value set arrived as NULL");
    std::string got(reinterpret_cast<const char*>(script.received_bytes) + r.offset, r.length);
    const int type = r.sqltype & ~1;
    if (type == 448 && got.size() >= 2) {
      uint16_t n;
      std::memcpy(&n, got.data(), 2);
      got = got.substr(2, n);
    } else if (type != 452 && expected.size() != got.size()) {
      continue;  // sent in another type's form
    }
    if (got != expected)
      Fail(got.size() < expected.size() ? "a text was cut on its way to the client"
                                        : "a value changed on its way to the client");
  }
}

/* ---- Reading back ------------------------------------------------------------ */

// A text a getter reported as written ends within its room.
template <class Ch>
void CheckTerminated(TDBXResult result, int32_t isNull, const std::vector<Ch>& text) {
  if (result == 0 && isNull == 0 && std::find(text.begin(), text.end(), Ch{}) == text.end())
    Fail("a text getter wrote no terminator within the room it was given");
}

// Reads ordinal of a row (a reader's column or a command's output
// parameter) with the getter the input picks. A text getter gets a buffer
// of exactly Chars characters of its width, the room the host gives.
void Get(TDBXRowHandle row, int64_t ordinal, int64_t chars, uint8_t getter) {
  int32_t isNull = 0;
  union {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f;
    double d;
    TBcd bcd;
    TSQLTimeStamp ts;
  } v;
  const size_t room = size_t(std::max<int64_t>(chars, 1));
  switch (getter % 13) {
    case 0: {
      std::vector<char> text(room, 'x');
      CheckTerminated(DBXRow_GetString(row, ordinal, text.data(), &isNull), isNull, text);
      break;
    }
    case 1: {
      std::vector<char16_t> text(room, u'x');
      CheckTerminated(DBXRow_GetWideString(row, ordinal, text.data(), &isNull), isNull, text);
      break;
    }
    case 2: DBXRow_GetBoolean(row, ordinal, &v.i32, &isNull); break;
    case 3: DBXRow_GetUInt8(row, ordinal, &v.u8, &isNull); break;
    case 4: DBXRow_GetInt16(row, ordinal, &v.i16, &isNull); break;
    case 5: DBXRow_GetInt32(row, ordinal, &v.i32, &isNull); break;
    case 6: DBXRow_GetInt64(row, ordinal, &v.i64, &isNull); break;
    case 7: DBXRow_GetDouble(row, ordinal, &v.d, &isNull); break;
    case 8: DBXRow_GetBcd(row, ordinal, &v.bcd, &isNull); break;
    case 9: DBXRow_GetTimeStamp(row, ordinal, &v.ts, &isNull); break;
    case 10: DBXRow_GetTime(row, ordinal, &v.i32, &isNull); break;
    case 11: DBXRow_GetDate(row, ordinal, &v.i32, &isNull); break;
    default: {
      int64_t length = 0;
      DBXRow_GetByteLength(row, ordinal, &length, &isNull);
      break;
    }
  }
}

// Reads output parameter Ordinal as a host does: a text declared with a
// size into Size + 1 characters; one declared without a size into its
// described size + 1, which the host learns after the execute; bytes into
// a buffer of exactly the length asked for.
void GetOutput(TDBXCommandHandle cmd, int64_t ordinal, const TParam& p) {
  int64_t size = p.Size;
  if (size == 0) {
    int64_t type = 0, sub = 0, precision = 0, scale = 0;
    int32_t nullable = 0;
    if (DBXCommand_GetParameterType(cmd, ordinal, &type, &sub, &size, &precision, &scale, &nullable) != 0)
      size = 0;
  }
  const auto getter = uint8_t(p.Bits);
  if (getter % 2 == 1 && (p.Bits >> 8) % 4 == 0) {
    // Bytes: a blob from an offset, other values whole.
    const auto length = int64_t((p.Bits >> 16) % 300);
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(length, 1)));
    int64_t got = 0;
    int32_t isNull = 0;
    DBXRow_GetBytes(cmd, ordinal, int64_t((p.Bits >> 32) % 4), bytes.data(), 0, 0, length, &got, &isNull);
    return;
  }
  Get(cmd, ordinal, std::max<int64_t>(size, 0) + 1, getter);
}

/* ---- One run ------------------------------------------------------------------- */

// With BINDFUZZ_TRACE set, each run is described on stderr (to read what a
// failing input does).
const bool kTrace = std::getenv("BINDFUZZ_TRACE") != nullptr;

void Trace(const char* what, const TParam& p) {
  if (kTrace)
    std::fprintf(stderr, "%s: type %lld/%lld size %lld prec %lld scale %lld dir %lld setter %d text %zu/%zu\n",
                 what, (long long)p.Type, (long long)p.SubType, (long long)p.Size, (long long)p.Precision,
                 (long long)p.Scale, (long long)p.Direction, int(p.Setter), p.Text.size(), p.Wide.size());
}

void Trace(const char* what, const TFuzzVar& v) {
  if (kTrace)
    std::fprintf(stderr, "%s: sqltype %d scale %d subtype %d len %d prec %d\n", what, v.sqltype, v.sqlscale,
                 v.sqlsubtype, v.sqllen, v.sqlprecision);
}

TFuzzVar ReadVar(TReader& in, bool interbase) {
  TFuzzVar v{};
  const uint8_t kind = in.Byte();
  const int16_t types[] = {452, 448, 500, 496, 580, 482,
                           480, 510, 570, 560, 520, int16_t(interbase ? 590 : 32764)};
  const int16_t sizes[] = {0, 0, 2, 4, 8, 4, 8, 8, 4, 4, 8, int16_t(interbase ? 2 : 1)};
  const size_t t = kind % std::size(types);
  v.sqltype = int16_t(types[t] | (kind >> 7));
  v.sqllen = sizes[t];
  const uint8_t more = in.Byte();
  if (types[t] == 452 || types[t] == 448) {
    v.sqllen = more & 1 ? int16_t(in.U16() % (kMaxDescribedText + 1)) : int16_t(in.Byte());
    v.sqlsubtype = in.Pick<int16_t>({0, 0, 1, 3, 4, 0x104, 21});
  } else if (types[t] == 520) {
    v.sqlsubtype = in.Pick<int16_t>({0, 1, 2});
  } else if (types[t] == 500 || types[t] == 496 || types[t] == 580) {
    v.sqlscale = more & 1 ? -int16_t(in.Byte() % 19) : 0;
    v.sqlsubtype = int16_t((more >> 1) % 3);
    v.sqlprecision = int16_t(in.Byte() % 19);
  }
  return v;
}

// SQL of the statement type with Markers parameter markers.
std::u16string StatementText(int type, int markers) {
  std::u16string list;
  for (int k = 0; k < markers; ++k) list += k ? u", ?" : u"?";
  switch (type) {
    case 1:
    case 12: return u"select * from T where X in (" + (markers ? list : u"1") + u")";
    case 2: return u"insert into T values (" + list + u")";
    case 3: return u"update T set A = coalesce(" + (markers ? list : u"A") + u")";
    case 4: return u"delete from T where X in (" + (markers ? list : u"1") + u")";
    default: return u"execute procedure P" + (markers ? u" " + list : u"");
  }
}

// One run as the input describes it.
struct TRun {
  size_t Connection = 0;
  std::vector<TParam> Inputs, Outputs;
  int Rounds = 1;
};

// Reads the run and the script of the stand-in client from the input.
TRun ReadRun(TReader& in, TFuzzScript& script) {
  const TSetup& setup = Setup();
  TRun run;
  run.Connection = in.Byte() % setup.Connections.size();
  const bool interbase = setup.ClientOf[run.Connection] == &gClients[1];
  script.values_pos = 0;
  script.executed = 0;
  script.received_count = 0;
  script.received_used = 0;
  script.stmt_type = in.Pick<int>({8, 8, 8, 2, 3, 4, 1, 12, 5});
  const bool select = script.stmt_type == 1 || script.stmt_type == 12;
  const uint8_t counts = in.Byte(), modes = in.Byte();
  const int nIn = counts % 7, nOut = select ? 0 : (counts >> 3) % 6;
  script.rows = modes % 3;
  for (int k = 0; k < nIn; ++k) run.Inputs.push_back(ReadParam(in, false));
  for (int k = 0; k < nOut; ++k) run.Outputs.push_back(ReadParam(in, true));
  // The server's description: as many XSQLVARs as parameters, or one more
  // or less now and then.
  const int described = (modes & 8) ? ((modes & 16) ? 1 : -1) : 0;
  script.in_count = std::clamp(nIn + described, 0, FUZZ_MAX_VARS);
  script.out_count = select ? in.Byte() % 5 : nOut;
  for (int k = 0; k < script.in_count; ++k) script.in[k] = ReadVar(in, interbase);
  for (int k = 0; k < script.out_count; ++k) script.out[k] = ReadVar(in, interbase);
  run.Rounds = (modes & 4) ? 2 : 1;
  script.values = in.Rest(script.values_size);
  if (kTrace) std::fprintf(stderr, "connection %zu, statement type %d\n", run.Connection, script.stmt_type);
  for (const TParam& p : run.Inputs) Trace("input", p);
  for (const TParam& p : run.Outputs) Trace("output", p);
  for (int k = 0; k < script.in_count; ++k) Trace("described input", script.in[k]);
  for (int k = 0; k < script.out_count; ++k) Trace("described output", script.out[k]);
  return run;
}

// Reads the output parameters and the rows of the reader, if any, each
// column into the room a host gives it: its length, or a blob's byte length
// and a terminator.
void ReadResults(TReader& in, TDBXCommandHandle cmd, const TRun& run, TDBXReaderHandle reader) {
  for (size_t k = 0; k < run.Outputs.size(); ++k) GetOutput(cmd, int64_t(run.Inputs.size() + k), run.Outputs[k]);
  if (reader == nullptr) return;
  int64_t columns = 0;
  DBXReader_GetColumnCount(reader, &columns);
  while (DBXReader_Next(reader) == 0)
    for (int64_t c = 0; c < columns; ++c) {
      int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      DBXReader_GetColumnMetadata(reader, c, nullptr, &type, &sub, &length, &precision, &scale, &flags);
      // A blob's text is read in room for as many characters as the bytes
      // its row holds, which a host asks for first, and the terminator.
      int32_t isNull = 0;
      if (type == fldBLOB) length = DBXRow_GetByteLength(reader, c, &length, &isNull) == 0 ? length + 1 : 0;
      Get(reader, c, length, in.Byte());
    }
  DBXBase_Close(reader);
}

void Run(TReader& in) {
  // Large (it keeps a megabyte of received bytes): made once, its fields
  // set for each run.
  static TFuzzScript script;
  TRun run = ReadRun(in, script);
  const TSetup& setup = Setup();
  TClient& client = *setup.ClientOf[run.Connection];
  client.SetScript(&script);
  TDBXCommandHandle cmd = nullptr;
  if (DBXConnection_CreateCommand(setup.Connections[run.Connection], u"Dbx.SQL", &cmd) != 0) Fail("no command");
  int64_t ordinal = 0;
  for (auto* list : {&run.Inputs, &run.Outputs})
    for (const TParam& p : *list)
      DBXParameterRow_SetParameterType(cmd, ordinal++, u"P", 0, p.Direction, p.Type, p.SubType, p.Size,
                                       p.Precision, p.Scale);
  const std::u16string sql = StatementText(script.stmt_type, int(run.Inputs.size()));
  const int rounds = DBXCommand_Prepare(cmd, sql.c_str(), 0) == 0 ? run.Rounds : 0;
  for (int round = 0; round < rounds; ++round) {
    if (round == 1)  // new values into the same declarations
      for (TParam& p : run.Inputs) {
        const TParam next = ReadParam(in, false);
        p.Setter = next.Setter, p.Text = next.Text, p.Wide = next.Wide, p.Bits = next.Bits, p.Ascii = next.Ascii;
      }
    bool allSet = true;
    for (size_t k = 0; k < run.Inputs.size(); ++k) allSet = Set(cmd, int64_t(k), run.Inputs[k]) == 0 && allSet;
    script.executed = 0;
    TDBXReaderHandle reader = nullptr;
    if (DBXCommand_Execute(cmd, &reader) != 0) continue;
    if (allSet && script.executed) CheckArrived(script, run.Inputs);
    ReadResults(in, cmd, run, reader);
  }
  DBXBase_Close(cmd);
  client.SetScript(nullptr);
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dbx::TReader in(data, size);
  dbx::Run(in);
  return 0;
}
