/* BenchRows: the row pairs. Fetching the row table with every column read
 * through its getter, inserting rows one execute per row, and inserting
 * them with one batch execution of the InterBase command; each against the
 * client API doing the same. */
#include <bit>
#include <cstring>
#include <stdexcept>

#include "BenchState.h"
#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"

namespace dbxbench {

using dbxhost::Handle;

namespace {

// Framework type numbers of the columns and parameters used here.
enum : int64_t {
  // Each enumerator is checked against the type numbers that DBXReader_GetColumnMetadata reports,
  // or passed as a type to DBXParameterRow_SetParameterType. Their values have to match the
  // framework's own numbers.
  kString = 1,
  kInt16 = 5,
  kInt32 = 6,
  kDouble = 7,
  kBcd = 8,
  kTimeStamp = 24,
  kFmtBcd = 25,
  kWideString = 26
};

// This is the shared head of all three insert statements. The per-row sides append positional
// markers and the batch side appends named ones, so every side writes the same six columns in the
// same order.
constexpr const char* kInsertColumns = "INSERT INTO BENCH_INS (ID, NAME, AMOUNT, TS, D, FLAG) VALUES ";

// Closes a handle of the exports when it goes.
struct Closing {
  Fixtures::State& S;
  Handle H = nullptr;
  // A null H is skipped. So when the call meant to fill H throws before filling it, as with the
  // reader in DriverFetch, nothing is closed.
  ~Closing() {
    if (H != nullptr) S.Api().DBXBase_Close(H);
  }
};

// The caller owns the returned command. A failed creation throws with the connection's error
// message, so no null handle is returned.
Handle NewCommand(Fixtures::State& S) {
  Handle cmd = nullptr;
  Expect(S, S.Api().DBXConnection_CreateCommand(S.Connection, u"Dbx.SQL", &cmd), S.Connection, "create command");
  return cmd;
}

// A scaled decimal in cents from the framework's BCD, two digits a byte
// and the leading zero bytes skipped, as a host keeping its amounts as
// scaled integers reads them.
int64_t BcdCents(const dbxhost::Bcd& B) {
  // Worked example: Precision 4, Fraction {0x12, 0x34}, 2 places and no sign bit. This gives v =
  // 12, then 1234, and the result is 1234 cents. Leading zero bytes add nothing to v, so skipping
  // them only saves multiplications.
  int64_t v = 0;
  const int whole = B.Precision / 2;
  int i = 0;
  while (i < whole && B.Fraction[i] == 0) ++i;
  for (; i < whole; ++i) v = v * 100 + (B.Fraction[i] >> 4) * 10 + (B.Fraction[i] & 15);
  // With an odd precision, the last digit sits alone in the high nibble of the byte after the
  // whole bytes.
  if (B.Precision % 2 != 0) v = v * 10 + (B.Fraction[whole] >> 4);
  // The place count is brought to exactly 2. With 4 places, 123456 becomes 1234, truncated toward
  // zero before the sign is applied.
  int places = B.SignSpecialPlaces & 63;
  for (; places < 2; ++places) v *= 10;
  for (; places > 2; --places) v /= 10;
  return B.SignSpecialPlaces & 0x80 ? -v : v;
}

// The digits by integer arithmetic (at least three: 0.05 is 005), as a host
// holding its amounts as scaled integers makes them; formatting through
// text would add the host's own work to the driver's side.
dbxhost::Bcd CentsBcd(int64_t Cents) {
  dbxhost::Bcd b{};
  // The magnitude is taken in unsigned arithmetic so that the most negative int64 does not
  // overflow. Twenty digits hold any uint64.
  uint64_t v = Cents < 0 ? 0 - static_cast<uint64_t>(Cents) : static_cast<uint64_t>(Cents);
  uint8_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(v % 10);
    v /= 10;
  } while (v != 0 || n < 3);
  b.Precision = static_cast<uint8_t>(n);
  b.SignSpecialPlaces = static_cast<uint8_t>(2 | (Cents < 0 ? 0x80 : 0));
  // The k-th most significant digit goes into byte k/2, in the high nibble when k is even. For 5
  // cents, Fraction becomes {0x00, 0x50}, and BcdCents reads that back as 5.
  for (int k = 0; k < n; ++k) b.Fraction[k / 2] |= static_cast<uint8_t>(digits[n - 1 - k] << (k % 2 ? 0 : 4));
  return b;
}

// Each byte is widened on its own. This keeps the meaning of the ASCII SQL built in this file.
std::u16string Text16(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

// ---- fetch ----------------------------------------------------------------------

std::string FetchSql(int Rows) {
  // Both fetch sides run this exact statement, so they read the same rows in the same order.
  return "SELECT FIRST " + std::to_string(Rows) + " ID, NAME, AMOUNT, TS, D, FLAG FROM BENCH_ROWS";
}

// A failed getter is reported with the reader's error message. A zero result passes through.
void Got(Fixtures::State& S, dbxhost::Result R, Handle Reader) {
  if (R != 0) Expect(S, R, Reader, "get a column");
}

// One row's NAME through the getter the column's type asks for.
void AddName(Fixtures::State& S, Handle Reader, bool Wide, std::vector<char16_t>& Buffer, RowHash& H) {
  // The hash adds each character and then the length, as RawFetch adds each byte and then the
  // length. A NULL adds ~0 on both sides.
  int32_t isNull = 0;
  if (Wide) {
    Got(S, S.Api().DBXRow_GetWideString(Reader, 1, Buffer.data(), &isNull), Reader);
    if (isNull) return H.Add(~0ULL);
    size_t n = 0;
    for (; Buffer[n] != 0; ++n) H.Add(Buffer[n]);
    return H.Add(n);
  }
  // The narrow getter writes into the same buffer, viewed as chars. This is why one buffer serves
  // both column types.
  char* text = reinterpret_cast<char*>(Buffer.data());
  Got(S, S.Api().DBXRow_GetString(Reader, 1, text, &isNull), Reader);
  if (isNull) return H.Add(~0ULL);
  size_t n = 0;
  for (; text[n] != 0; ++n) H.Add(static_cast<uint8_t>(text[n]));
  H.Add(n);
}

uint64_t DriverFetch(Fixtures::State& S, int Rows) {
  Closing cmd{S, NewCommand(S)};
  Closing reader{S};
  const std::u16string sql = Text16(FetchSql(Rows));
  Expect(S, S.Api().DBXCommand_ExecuteImmediate(cmd.H, sql.c_str(), &reader.H), cmd.H, "query");
  // sub, precision, scale and flags are scratch values overwritten for every column. Only type and
  // length are kept per column.
  int64_t type[6] = {}, sub = 0, length[6] = {}, precision = 0, scale = 0, flags = 0;
  for (int i = 0; i < 6; ++i)
    Expect(S,
           S.Api().DBXReader_GetColumnMetadata(reader.H, i, nullptr, &type[i], &sub, &length[i], &precision,
                                               &scale, &flags),
           reader.H, "column metadata");
  // The checks cover NAME and AMOUNT because those are the columns whose getter choice below
  // depends on the reported type.
  if ((type[1] != kWideString && type[1] != kString) || (type[2] != kBcd && type[2] != kFmtBcd))
    throw std::runtime_error("unexpected column types");
  // The buffer is sized once from NAME's reported length and reused for every row, so the fetch
  // loop does not allocate per row.
  std::vector<char16_t> name(static_cast<size_t>(length[1]) * 4 + 2);
  RowHash h;
  int rows = 0;
  dbxhost::Result r = 0;
  const dbxhost::DriverApi& a = S.Api();
  while ((r = a.DBXReader_Next(reader.H)) == 0) {
    int32_t isNull = 0, id = 0;
    Got(S, a.DBXRow_GetInt32(reader.H, 0, &id, &isNull), reader.H);
    h.Add(static_cast<uint32_t>(id));
    AddName(S, reader.H, type[1] == kWideString, name, h);
    dbxhost::Bcd amount{};
    Got(S, a.DBXRow_GetBcd(reader.H, 2, &amount, &isNull), reader.H);
    // BcdCents turns the amount into cents, the same scaled integer RawFetch hashes after checking
    // the scale -2.
    h.Add(static_cast<uint64_t>(BcdCents(amount)));
    dbxhost::SQLTimeStamp ts{};
    Got(S, a.DBXRow_GetTimeStamp(reader.H, 3, &ts, &isNull), reader.H);
    // The time of day is hashed as milliseconds. For example, 01:02:03 with Fractions 4 gives
    // ((1*60+2)*60+3)*1000+4 = 3723004, to match RawFetch's timestamp_time / 10.
    h.AddTimeStamp({ts.Year, ts.Month, ts.Day},
                   ((ts.Hour * 60u + ts.Minute) * 60u + ts.Second) * 1000u + ts.Fractions);
    double d = 0;
    Got(S, a.DBXRow_GetDouble(reader.H, 4, &d, &isNull), reader.H);
    // The double's exact bits are hashed, so both sides agree only when they read the same value
    // bit for bit.
    h.Add(std::bit_cast<uint64_t>(d));
    int16_t flag = 0;
    Got(S, a.DBXRow_GetInt16(reader.H, 5, &flag, &isNull), reader.H);
    h.Add(static_cast<uint16_t>(flag));
    ++rows;
  }
  // The loop ends on any non-zero result. Only DBXErrEOF counts as the normal end; any other
  // result throws.
  if (r != dbxhost::DBXErrEOF) Expect(S, r, reader.H, "next row");
  // A short table or an early end fails here rather than giving a smaller hash that would still
  // match the raw side.
  if (rows != Rows) throw std::runtime_error("fetched " + std::to_string(rows) + " rows");
  return h.H;
}

template <typename T>
T At(const XSQLVAR& V) {
  // memcpy reads T from sqldata whatever its alignment.
  T v;
  std::memcpy(&v, V.sqldata, sizeof v);
  return v;
}

uint64_t RawFetch(Fixtures::State& S, int Rows) {
  RawStatement st(S.Raw, *S.RawTr, FetchSql(Rows));
  // A scale of -2 means AMOUNT's int64 already holds cents, so it hashes equal to BcdCents on the
  // driver side.
  if (st.Out(2).sqlscale != -2) throw std::runtime_error("AMOUNT is not in cents");
  st.Execute();
  RowHash h;
  int rows = 0;
  while (st.Fetch()) {
    h.Add(static_cast<uint32_t>(At<int32_t>(st.Out(0))));
    // A non-zero indicator marks NULL, which is hashed as ~0 like the driver side's NULL.
    if (*st.Out(1).sqlind != 0) {
      h.Add(~0ULL);
    } else {
      // A VARYING value is a two-byte length followed by that many bytes.
      const auto n = At<uint16_t>(st.Out(1));
      const auto* text = reinterpret_cast<const uint8_t*>(st.Out(1).sqldata + 2);
      for (size_t k = 0; k < n; ++k) h.Add(text[k]);
      h.Add(n);
    }
    h.Add(static_cast<uint64_t>(At<int64_t>(st.Out(2))));
    const auto ts = At<ISC_TIMESTAMP>(st.Out(3));
    // The client's day number goes through CivilFromDays, giving the same year, month and day that
    // the driver side hashes. The time divided by 10 turns its ten-thousandths of a second into
    // milliseconds.
    h.AddTimeStamp(CivilFromDays(int64_t(ts.timestamp_date) - kClientDays1970), ts.timestamp_time / 10);
    h.Add(std::bit_cast<uint64_t>(At<double>(st.Out(4))));
    h.Add(static_cast<uint16_t>(At<int16_t>(st.Out(5))));
    ++rows;
  }
  if (rows != Rows) throw std::runtime_error("fetched " + std::to_string(rows) + " rows");
  return h.H;
}

// ---- insert ---------------------------------------------------------------------

void EmptyInsertTable(Fixtures::State& S) {
  // RECREATE leaves an empty table, committed in a transaction of its own. Each insert run then
  // starts empty and the count check in InsertedAnswer holds.
  RawTransaction tr(S.Raw);
  ExecuteImmediate(S.Raw, tr,
                   "RECREATE TABLE BENCH_INS (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT NUMERIC(18,2), "
                   "TS TIMESTAMP, D DOUBLE PRECISION, FLAG SMALLINT)");
  tr.Commit();
}

// What the inserts left: the count, the sum of the IDs and, per column,
// how many rows differ from the row of their ID. Any difference fails.
uint64_t InsertedAnswer(Fixtures::State& S, uint64_t Inserted) {
  // The result holds the count, the sum of IDs, and then one mismatch count per column, NAME
  // through FLAG. The SQL states the expected value of each column from the ID.
  const std::vector<int64_t> v = QueryBigints(
      S.Raw,
      "SELECT CAST(COUNT(*) AS BIGINT), CAST(SUM(ID) AS BIGINT), "
      "CAST(SUM(IIF(NAME IS NOT DISTINCT FROM IIF(MOD(ID, 100) = 0, NULL, 'name ' || ID), 0, 1)) AS BIGINT), "
      "CAST(SUM(IIF(AMOUNT = ID * 1.25, 0, 1)) AS BIGINT), "
      "CAST(SUM(IIF(TS = DATEADD(ID SECOND TO TIMESTAMP '2020-01-01 00:00:00'), 0, 1)) AS BIGINT), "
      "CAST(SUM(IIF(D = ID / 7.0e0, 0, 1)) AS BIGINT), CAST(SUM(IIF(FLAG = MOD(ID, 3), 0, 1)) AS BIGINT) "
      "FROM BENCH_INS");
  for (size_t i = 2; i < v.size(); ++i)
    if (v[i] != 0)
      throw std::runtime_error(std::to_string(v[i]) + " inserted rows differ in column " + std::to_string(i - 1));
  // Inserted is the side's own tally, its executes or its rows affected, so a miscounting side
  // fails even when the table itself is right.
  if (uint64_t(v[0]) != Inserted) throw std::runtime_error("the table holds " + std::to_string(v[0]) + " rows");
  RowHash h;
  // Every side that inserted correctly gives the same seven values, so their hashes match for
  // Mismatch.
  for (int64_t n : v) h.Add(static_cast<uint64_t>(n));
  return h.H;
}

dbxhost::SQLTimeStamp TimeStampOf(const BenchRow& Row) {
  // Seconds are split into hours, minutes and seconds, with no fraction. For example, 3723 becomes
  // 01:02:03.
  const Civil c = CivilFromDays(kDays2020 + Row.Days);
  return {static_cast<uint16_t>(c.Year),
          static_cast<uint16_t>(c.Month),
          static_cast<uint16_t>(c.Day),
          static_cast<uint16_t>(Row.Seconds / 3600),
          static_cast<uint16_t>(Row.Seconds / 60 % 60),
          static_cast<uint16_t>(Row.Seconds % 60),
          0};
}

// Sets the parameters of one row on the command.
void SetRow(Fixtures::State& S, Handle Cmd, const BenchRow& Row) {
  const dbxhost::DriverApi& a = S.Api();
  // The results are or-ed together so that one Expect covers all six setters. r is non-zero when
  // any setter failed.
  dbxhost::Result r = a.DBXWritableRow_SetInt32(Cmd, 0, Row.Id);
  if (Row.NameNull) {
    r |= a.DBXWritableRow_SetNull(Cmd, 1);
  } else {
    char16_t name[sizeof Row.Name];
    // The loop copies NameLength + 1 bytes, widening each one, so the terminator at
    // Row.Name[NameLength] ends the wide string.
    for (size_t k = 0; k <= Row.NameLength; ++k) name[k] = static_cast<unsigned char>(Row.Name[k]);
    r |= a.DBXWritableRow_SetWideString(Cmd, 1, name);
  }
  r |= a.DBXWritableRow_SetBcd(Cmd, 2, CentsBcd(Row.Cents));
  r |= a.DBXWritableRow_SetTimeStamp(Cmd, 3, TimeStampOf(Row));
  r |= a.DBXWritableRow_SetDouble(Cmd, 4, Row.D);
  r |= a.DBXWritableRow_SetInt16(Cmd, 5, Row.Flag);
  Expect(S, r, Cmd, "set a parameter");
}

// AskRows: the host asks for the rows affected after every execute (and
// the answer adds them up); otherwise it counts its executes.
uint64_t DriverInserts(Fixtures::State& S, bool AskRows) {
  const dbxhost::DriverApi& a = S.Api();
  Handle tx = nullptr;
  Expect(S, a.DBXConnection_BeginTransaction(S.Connection, &tx, 0), S.Connection, "begin");
  uint64_t done = 0;
  {
    Closing cmd{S, NewCommand(S)};
    const std::u16string sql = Text16(std::string(kInsertColumns) + "(?, ?, ?, ?, ?, ?)");
    Expect(S, a.DBXCommand_Prepare(cmd.H, sql.c_str(), 0), cmd.H, "prepare");
    // Each row's four figures are the type and the three size figures passed after the zero
    // subtype. For AMOUNT, 18 and 2 mirror NUMERIC(18,2).
    const int64_t types[6][4] = {{kInt32, 4, 0, 0},      {kWideString, 40, 0, 0}, {kBcd, 34, 18, 2},
                                 {kTimeStamp, 16, 0, 0}, {kDouble, 8, 0, 0},      {kInt16, 2, 0, 0}};
    for (int i = 0; i < 6; ++i)
      Expect(S,
             a.DBXParameterRow_SetParameterType(cmd.H, i, u"p", 0, 1, types[i][0], 0, types[i][1], types[i][2],
                                                types[i][3]),
             cmd.H, "declare a parameter");
    for (int i = 0; i < S.Size.Inserts; ++i) {
      SetRow(S, cmd.H, RowAt(i));
      Handle none = nullptr;
      Expect(S, a.DBXCommand_Execute(cmd.H, &none), cmd.H, "insert");
      // rows starts at 1, so without AskRows every execute counts as one row.
      int64_t rows = 1;
      if (AskRows) Expect(S, a.DBXCommand_GetRowsAffected(cmd.H, &rows), cmd.H, "rows affected");
      done += static_cast<uint64_t>(rows);
    }
  }
  // The commit comes after the block so the command is already closed by Closing.
  Expect(S, a.DBXConnection_Commit(S.Connection, tx), S.Connection, "commit");
  return done;
}

void RawSetRow(RawStatement& St, const BenchRow& Row) {
  // The values are written straight into the prepared statement's input buffers, so the statement
  // is reused for every row without copying a descriptor.
  std::memcpy(St.In(0).sqldata, &Row.Id, sizeof Row.Id);
  *St.In(1).sqlind = Row.NameNull ? -1 : 0;
  // The name bytes and length are copied even for a NULL name. The -1 indicator is what makes the
  // server store NULL.
  const uint16_t n = Row.NameLength;
  std::memcpy(St.In(1).sqldata, &n, sizeof n);
  std::memcpy(St.In(1).sqldata + 2, Row.Name, n);
  std::memcpy(St.In(2).sqldata, &Row.Cents, sizeof Row.Cents);
  // The date is the client's day number and the time is counted in ten-thousandths of a second.
  // For example, Seconds 3723 becomes 37230000.
  const ISC_TIMESTAMP ts{static_cast<ISC_DATE>(kClientDays1970 + kDays2020 + Row.Days),
                         static_cast<ISC_TIME>(Row.Seconds) * 10000u};
  std::memcpy(St.In(3).sqldata, &ts, sizeof ts);
  std::memcpy(St.In(4).sqldata, &Row.D, sizeof Row.D);
  std::memcpy(St.In(5).sqldata, &Row.Flag, sizeof Row.Flag);
}

// Rows affected by the statement's last execution, as a host that asks
// for them after every execute gets them.
uint64_t RawRowsAffected(RawStatement& St) {
  const ISC_SCHAR items[] = {isc_info_sql_records};
  ISC_SCHAR reply[64];
  St.Info(items, sizeof items, reply, sizeof reply);
  uint64_t rows = 0;
  if (reply[0] != isc_info_sql_records) throw std::runtime_error("no row counts");
  // Parsing skips the outer item byte and its two-byte length. Each sub-item is a byte, a two-byte
  // length n and an n-byte count, so an insert count with n = 4 advances the position by 7. Only
  // the insert, update and delete counts are added.
  for (size_t at = 3; at < sizeof reply && reply[at] != isc_info_end;) {
    const auto item = static_cast<uint8_t>(reply[at]);
    const auto n = static_cast<short>(isc_vax_integer(reply + at + 1, 2));
    if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
        item == isc_info_req_delete_count)
      rows += static_cast<uint64_t>(isc_vax_integer(reply + at + 3, n));
    at += 3 + static_cast<size_t>(n);
  }
  return rows;
}

// CountRows: ask the rows affected after every execute, as the driver does
// for a host that asks (the same work); without, the client's plain one
// round trip per row.
uint64_t RawInserts(Fixtures::State& S, bool CountRows) {
  RawTransaction tr(S.Raw);
  uint64_t done = 0;
  {
    RawStatement st(S.Raw, tr, std::string(kInsertColumns) + "(?, ?, ?, ?, ?, ?)");
    // Masking off the low bit drops the nullable flag, so a nullable VARCHAR still compares equal
    // to SQL_VARYING.
    if (st.In(2).sqlscale != -2 || (st.In(1).sqltype & ~1) != SQL_VARYING)
      throw std::runtime_error("unexpected parameter types");
    for (int i = 0; i < S.Size.Inserts; ++i) {
      RawSetRow(st, RowAt(i));
      st.Execute();
      // Without CountRows, every execute counts as one row, matching DriverInserts without
      // AskRows.
      done += CountRows ? RawRowsAffected(st) : 1;
    }
  }
  tr.Commit();
  return done;
}

// ---- insert in a batch ----------------------------------------------------------

dbx::TParamDesc& BatchParam(dbx::TGDSCommand& Cmd, const char16_t* Name, uint16_t Type, int32_t Items) {
  // Each parameter is looked up by the name used in the SQL's :NAME markers and is given one item
  // per row through its array size.
  dbx::TParamDesc& p = *Cmd.Params().ParamByName(Name);
  p.SetParamType(dbx::pdInput);
  p.SetDataType(Type);
  p.SetArraySize(Items);
  return p;
}

uint64_t DriverBatch(Fixtures::State& S) {
  const int32_t n = S.Size.Inserts;
  dbx::TGDSTransaction tr;
  tr.AddConnection(S.Conn.get());
  tr.StartTransaction();
  uint64_t done = 0;
  {
    auto cmd = dbx::TCRCommand::New<dbx::TGDSCommand>();
    cmd->SetConnection(S.Conn.get());
    cmd->SetTransaction(&tr);
    cmd->SetSQL(dbx::FromUtf8(std::string(kInsertColumns) + "(:ID, :NAME, :AMOUNT, :TS, :D, :FLAG)"));
    dbx::TParamDesc& id = BatchParam(*cmd, u"ID", dbx::dtInt32, n);
    dbx::TParamDesc& name = BatchParam(*cmd, u"NAME", dbx::dtWideString, n);
    name.SetSize(40);
    dbx::TParamDesc& amount = BatchParam(*cmd, u"AMOUNT", dbx::dtCurrency, n);
    amount.SetScale(2);
    dbx::TParamDesc& ts = BatchParam(*cmd, u"TS", dbx::dtSQLTimeStamp, n);
    dbx::TParamDesc& d = BatchParam(*cmd, u"D", dbx::dtFloat, n);
    dbx::TParamDesc& flag = BatchParam(*cmd, u"FLAG", dbx::dtInt16, n);
    for (int32_t i = 0; i < n; ++i) {
      const BenchRow row = RowAt(i);
      id.SetItemValue(i, dbx::Variant(row.Id));
      if (row.NameNull)
        name.SetItemNull(i, true);
      else
        name.SetItemValue(i, dbx::Variant(std::u16string(row.Name, row.Name + row.NameLength)));
      // FromScaled is given Cents * 100. InsertedAnswer's AMOUNT check fails if this does not land
      // on the row's amount.
      amount.SetItemValue(i, dbx::Variant(dbx::Currency::FromScaled(row.Cents * 100)));
      const dbxhost::SQLTimeStamp t = TimeStampOf(row);
      ts.SetItemValue(i, dbx::Variant(dbx::TSQLTimeStamp{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, 0}));
      d.SetItemValue(i, dbx::Variant(row.D));
      flag.SetItemValue(i, dbx::Variant(row.Flag));
    }
    // One batch execution sends all n rows. The answer is the driver's own rows-affected figure,
    // which InsertedAnswer then checks against the table.
    cmd->ExecuteBatch(n, 0);
    done = static_cast<uint64_t>(cmd->RowsAffected());
  }
  tr.Commit();
  // The transaction is detached from the shared S->Conn after the commit, so the next run can
  // attach a new one.
  tr.RemoveConnection(S.Conn.get());
  return done;
}

std::string Thousands(int N) {
  const std::string digits = std::to_string(N);
  std::string s;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes before every digit that has a multiple of three digits after it. For example,
    // 1234567 becomes 1,234,567.
    if (k > 0 && (digits.size() - k) % 3 == 0) s += ',';
    s += digits[k];
  }
  return s;
}

}  // namespace

void RegisterRowPairs(Fixtures::State& S, int Repetitions, std::vector<Pair>& Pairs) {
  // The full row count and a tenth of it make two pairs. The tag keeps their benchmark names
  // apart.
  for (const int rows : {S.Size.Rows, S.Size.Rows / 10}) {
    const std::string tag = rows == S.Size.Rows ? "fetch" : "fetch-tenth";
    Pairs.push_back({"fetch " + Thousands(rows) + " rows, every column through its getter",
                     "at most 1.03, CPU at most 1.05",
                     tag + "/driver",
                     {tag + "/raw"}});
    Side(S, tag + "/driver", Repetitions, {nullptr, [&S, rows] { return DriverFetch(S, rows); }, nullptr});
    Side(S, tag + "/raw", Repetitions, {nullptr, [&S, rows] { return RawFetch(S, rows); }, nullptr});
  }
  const std::string inserts = Thousands(S.Size.Inserts);
  // As the Setup step, the table is recreated before the timed loop of each run, so recreation is
  // not timed and every run inserts into an empty table.
  auto empty = [&S] { EmptyInsertTable(S); };
  // As the Verify step, the side's tally is replaced by the table's checked hash, so the driver
  // and raw sides of a pair compare on what was stored.
  auto answer = [&S](uint64_t Done) { return InsertedAnswer(S, Done); };
  Pairs.push_back({"insert " + inserts + " rows, one execute per row, host not asking for rows affected",
                   "at most 1.05",
                   "insert/driver",
                   {"insert/raw"}});
  Pairs.push_back({"insert " + inserts + " rows, one execute per row, host asking for rows affected",
                   "at most 1.05",
                   "insert-counted/driver",
                   {"insert-counted/raw"}});
  Side(S, "insert/driver", Repetitions, {empty, [&S] { return DriverInserts(S, false); }, answer});
  Side(S, "insert/raw", Repetitions, {empty, [&S] { return RawInserts(S, false); }, answer});
  Side(S, "insert-counted/driver", Repetitions, {empty, [&S] { return DriverInserts(S, true); }, answer});
  Side(S, "insert-counted/raw", Repetitions, {empty, [&S] { return RawInserts(S, true); }, answer});
  // The batch side reuses insert/raw as its raw side, so the batch is timed against the per-row
  // loop that does not ask for row counts.
  Pairs.push_back({"insert " + inserts + " rows, ExecuteBatch against raw one per row without the row count",
                   "at most 0.2 (5 times faster)",
                   "batch/driver",
                   {"insert/raw"}});
  Side(S, "batch/driver", Repetitions, {empty, [&S] { return DriverBatch(S); }, answer});
}

}  // namespace dbxbench
