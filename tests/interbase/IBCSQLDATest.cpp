/* Unit tests of the XSQLDA accessors (both layouts, checked against the
 * client header's own structures) and of the client's date, time and
 * timestamp formats. */
#include <gtest/gtest.h>
#include <ibase.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/Exceptions.h"
#include "interbase/IBCSQLDA.h"

namespace dbx {
namespace {

using namespace IBCClasses;

// Checks the vtGDS accessor against the client header's own XSQLVAR. Every setter's write is
// compared with the header's field, so a wrong offset in the accessor shows up as a mismatch.
TEST(SQLDATest, FirebirdLayoutMatchesTheClientHeader) {
  TSQLDA da(nullptr, vtGDS);
  da.AllocSQLDA(2);
  // Casting the raw buffer to the header's XSQLDA makes the expected offsets come from ibase.h
  // rather than from the accessor's own layout.
  auto* x = static_cast<::XSQLDA*>(da.XSQLDA());
  EXPECT_EQ(x->version, SQLDA_VERSION1);
  EXPECT_EQ(x->sqln, 2);
  EXPECT_EQ(x->sqld, 2);
  int16_t ind = 0;
  char data[8];
  TSQLVARAccessor& v = da.GetSQLVars(1);
  EXPECT_EQ(v.XSQLVAR(), &x->sqlvar[1]);
  // The low bit is the nullable flag: sqltype() strips it to SQL_LONG and IsNullable() reports it.
  v.Setsqltype(SQL_LONG | 1);
  v.Setsqlscale(-2);
  v.Setsqlsubtype(1);
  // 40000 does not fit a signed 16-bit field, so the raw field is compared as uint16_t, and
  // sqllen() must also read it unsigned to give back 40000.
  v.Setsqllen(40000);
  v.Setsqldata(data);
  v.Setsqlind(&ind);
  v.Setsqlprecision(9);  // no such field here: nothing is written
  const ::XSQLVAR& raw = x->sqlvar[1];
  EXPECT_EQ(raw.sqltype, SQL_LONG | 1);
  EXPECT_EQ(raw.sqlscale, -2);
  EXPECT_EQ(raw.sqlsubtype, 1);
  EXPECT_EQ(static_cast<uint16_t>(raw.sqllen), 40000);
  EXPECT_EQ(raw.sqldata, data);
  EXPECT_EQ(raw.sqlind, &ind);
  EXPECT_EQ(v.sqltype(), SQL_LONG);
  EXPECT_TRUE(v.IsNullable());
  EXPECT_EQ(v.sqllen(), 40000);
  EXPECT_EQ(v.sqlprecision(), 0);  // offsets 4-5 hold sqlsubtype (1)

  // Names as the client writes them.
  ::XSQLVAR& w = x->sqlvar[0];
  // The length says 2 while four bytes are written, so sqlname() must stop at the length and
  // return "ID", not "IDxx".
  w.sqlname_length = 2;
  std::memcpy(w.sqlname, "IDxx", 4);
  w.relname_length = 1;
  w.relname[0] = 'T';
  w.ownname_length = 6;
  std::memcpy(w.ownname, "SYSDBA", 6);
  w.aliasname_length = 5;
  std::memcpy(w.aliasname, "ALIAS", 5);
  TSQLVARAccessor& n = da.GetSQLVars(0);
  EXPECT_EQ(n.sqlname(), u"ID");
  EXPECT_EQ(n.relname(), u"T");
  EXPECT_EQ(n.ownname(), u"SYSDBA");
  EXPECT_EQ(n.aliasname(), u"ALIAS");
}

// In the vtGDS7 layout the header is 24 bytes and each XSQLVAR is 312. Inside a var: sqltype at 0,
// sqlscale at 2, sqlprecision at 4, sqlsubtype at 6, sqllen at 8, sqldata at 16, sqlind at 24.
TEST(SQLDATest, InterBase7LayoutHasItsOwnOffsets) {
  TSQLDA da(nullptr, vtGDS7);
  da.AllocSQLDA(2);
  // 24 + 2 * 312 = 648 bytes for two vars.
  EXPECT_EQ(TSQLDA::GetXSQLDALength(2, vtGDS7), 24 + 2 * 312);
  EXPECT_EQ(da.Version(), 2);
  auto* base = static_cast<uint8_t*>(da.XSQLDA());
  TSQLVARAccessor& v = da.GetSQLVars(1);
  // Var 1 starts one var past the header, at base + 336.
  uint8_t* p = base + 24 + 312;
  EXPECT_EQ(v.XSQLVAR(), p);
  int16_t ind = 0;
  v.Setsqltype(SQL_INT64 | 1);
  v.Setsqlscale(-4);
  v.Setsqlprecision(18);
  v.Setsqlsubtype(2);
  v.Setsqllen(8);
  v.Setsqldata(base);
  v.Setsqlind(&ind);
  // memcpy reads the raw bytes without relying on alignment or on the field's declared type. The
  // pointer reader assumes 8-byte pointers.
  auto at16 = [&](int off) {
    int16_t r;
    std::memcpy(&r, p + off, 2);
    return r;
  };
  auto atPtr = [&](int off) {
    void* r;
    std::memcpy(&r, p + off, 8);
    return r;
  };
  EXPECT_EQ(at16(0), SQL_INT64 | 1);
  EXPECT_EQ(at16(2), -4);
  EXPECT_EQ(at16(4), 18);
  EXPECT_EQ(at16(6), 2);
  EXPECT_EQ(at16(8), 8);
  EXPECT_EQ(atPtr(16), base);
  EXPECT_EQ(atPtr(24), &ind);
  EXPECT_EQ(v.sqlprecision(), 18);
  // Names: length at 32 / 102 / 172 / 242, text 68 bytes behind each.
  const int16_t len = 4;
  std::memcpy(p + 242, &len, 2);
  std::memcpy(p + 244, "NAME", 4);
  std::memcpy(p + 102, &len, 2);
  std::memcpy(p + 104, "RELN", 4);
  EXPECT_EQ(v.aliasname(), u"NAME");
  EXPECT_EQ(v.relname(), u"RELN");
  EXPECT_EQ(v.aliasname_length(), 4);
}

TEST(SQLDATest, AllocationKeepsOrRenewsTheBuffer) {
  TSQLDA da(nullptr, vtGDS);
  // Before any allocation there is no buffer and the count reads 0.
  EXPECT_EQ(da.XSQLDA(), nullptr);
  EXPECT_EQ(da.Sqln(), 0);
  // A count of zero still allocates a header, with version 1 for this layout.
  da.AllocSQLDA(0);
  ASSERT_NE(da.XSQLDA(), nullptr);
  EXPECT_EQ(da.Sqln(), 0);
  EXPECT_EQ(da.Sqld(), 0);
  EXPECT_EQ(da.Version(), 1);
  da.AllocSQLDA(3);
  da.GetSQLVars(2).Setsqltype(SQL_TEXT);
  void* buffer = da.XSQLDA();
  da.AllocSQLDA(3);  // same count: buffer and contents kept
  EXPECT_EQ(da.XSQLDA(), buffer);
  EXPECT_EQ(da.GetSQLVars(2).sqltype(), SQL_TEXT);
  da.AllocSQLDA(-1);  // ignored
  EXPECT_EQ(da.Sqln(), 3);
  da.AllocSQLDA(1);  // a new, cleared buffer
  EXPECT_EQ(da.GetSQLVars(0).sqltype(), 0);
  da.FreeSQLDA();
  EXPECT_EQ(da.XSQLDA(), nullptr);
  // 40000 does not fit the header's 16-bit sqln, so it is refused with ERangeError.
  EXPECT_THROW(da.AllocSQLDA(40000), ERangeError);
}

// Fault: an XSQLVAR index was not checked, and the client's sqld (the
// statement's count, possibly above sqln) led past the buffer.
TEST(SQLDATest, XSQLVARAccessIsBoundedBySqlnAndSqld) {
  // The usable index range is 0 up to VarCount() - 1, where VarCount() is min(sqln, sqld).
  TSQLDA da(nullptr, vtGDS);
  da.AllocSQLDA(2);
  EXPECT_THROW(da.GetSQLVars(-1), ERangeError);
  EXPECT_THROW(da.GetSQLVars(2), ERangeError);
  da.SetSqld(5);  // a describe of a statement with five columns
  // min(2, 5) = 2: the five columns of the describe do not extend access past the two allocated
  // vars.
  EXPECT_EQ(da.VarCount(), 2);
  EXPECT_NO_THROW(da.GetSQLVars(1));
  EXPECT_THROW(da.GetSQLVars(2), ERangeError);
  da.SetSqld(1);  // fewer in use than allocated
  // min(2, 1) = 1, so index 1 is refused even though its memory exists.
  EXPECT_THROW(da.GetSQLVars(1), ERangeError);
  EXPECT_NO_THROW(da.GetSQLVars(0));
}

// Fault: a name length written by the client was used as it came.
TEST(SQLDATest, NameLengthsAreClampedToTheirFields) {
  for (TXSQLVARType layout : {vtGDS, vtGDS7}) {
    TSQLDA da(nullptr, layout);
    da.AllocSQLDA(2);
    auto* p = static_cast<uint8_t*>(da.GetSQLVars(0).XSQLVAR());
    // The name field is 32 bytes after a length at 24 in vtGDS, and 68 bytes after a length at 32
    // in vtGDS7.
    const int size = layout == vtGDS ? 32 : 68;
    const int off = layout == vtGDS ? 26 : 34;
    std::memset(p + off, 'A', size);
    const int16_t tooLong = 30000, negative = -5;
    // A length of 30000 is cut to the field size, giving all `size` letters. A negative length
    // gives an empty string.
    std::memcpy(p + off - 2, &tooLong, 2);
    EXPECT_EQ(da.GetSQLVars(0).sqlname(), std::u16string(size, u'A'));
    std::memcpy(p + off - 2, &negative, 2);
    EXPECT_EQ(da.GetSQLVars(0).sqlname(), u"");
  }
}

TEST(ClientValueFormatsTest, DateTimeToClientAndBack) {
  // Client dates count days with 1899-12-30 as 15018, and times count 1/10000 s units. For
  // example, 0.5 day is 43200 s, which is 432000000 units. A negative TDateTime such as -1.25
  // means day -1 at 06:00, giving 15017 and 216000000. When rounding carries into the next day,
  // only the timestamp's date takes the carry, not DateTimeToIBCDate.
  struct Case {
    const char* Name;
    TDateTime Value;
    int32_t Date, Time;  // DateTimeToIBCTimeStamp
    int32_t DateOnly;    // DateTimeToIBCDate
    int32_t TimeOnly;    // DateTimeToIBCTime
  } cases[] = {
      {"day 0", 0.0, 15018, 0, 15018, 0},
      {"noon", 0.5, 15018, 432000000, 15018, 432000000},
      {"before 1899-12-30", -1.25, 15017, 216000000, 15017, 216000000},
      {"2024-02-29 12:34:56.7891", 45351 + (12 * 3600 + 34 * 60 + 56.7891) / 86400.0, 60369, 452967891, 60369,
       452967891},
      // 23:59:59.99995 rounds (half to even) to 24:00: the next day at 00:00.
      {"23:59:59.99995", 86399.99995 / 86400.0, 15019, 0, 15018, 0},
      {"rounds up to midnight", 45351 + 86399.99996 / 86400.0, 60370, 0, 60369, 0},
      {"negative rounds up to midnight", -2 - 86399.99996 / 86400.0, 15017, 0, 15016, 0},
      {"last unit of the day", 86399.9999 / 86400.0, 15018, 863999999, 15018, 863999999},
      // Half a unit rounds to even.
      {"half to even", 0.5 / 864000000.0, 15018, 0, 15018, 0},
      {"one and a half", 1.5 / 864000000.0, 15018, 2, 15018, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // Starting each output at -1 catches a conversion that leaves its output unwritten.
    int32_t d = -1, t = -1, dateOnly = -1, timeOnly = -1;
    DateTimeToIBCTimeStamp(k.Value, d, t);
    DateTimeToIBCDate(k.Value, dateOnly);
    DateTimeToIBCTime(k.Value, timeOnly);
    EXPECT_EQ(d, k.Date);
    EXPECT_EQ(t, k.Time);
    EXPECT_EQ(dateOnly, k.DateOnly);
    EXPECT_EQ(timeOnly, k.TimeOnly);
  }
  EXPECT_DOUBLE_EQ(IBCTimeStampToDateTime(15017, 216000000), -1.25);
  EXPECT_DOUBLE_EQ(IBCTimeStampToDateTime(15018, 432000000), 0.5);
  EXPECT_DOUBLE_EQ(IBCDateToDateTime(60369), 45351.0);
  EXPECT_DOUBLE_EQ(IBCTimeToDateTime(216000000), 0.25);
  int32_t d = 0;
  // A NaN and a day count of 1e12 are both outside what a client date can hold, and both throw
  // EConvertError.
  EXPECT_THROW(DateTimeToIBCDate(std::numeric_limits<double>::quiet_NaN(), d), EConvertError);
  EXPECT_THROW(DateTimeToIBCDate(1e12, d), EConvertError);
}

}  // namespace
}  // namespace dbx
