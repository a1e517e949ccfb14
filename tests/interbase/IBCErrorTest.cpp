// Server errors: the exception, the lost-connection numbers, and status
// vectors turned into texts by the real Firebird client (no server needed).
#include <gtest/gtest.h>
#include <ibase.h>

#include <string>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"

namespace dbx {
namespace {

// The exception is thrown and caught as its base ECRError, so the codes and texts are checked
// after being handled through the base type.
TEST(EIBCError, CarriesCodesAndTexts) {
  try {
    throw EIBCError(-902, 335544721, u"Unable to complete network request", u"SQL text");
  } catch (const ECRError& e) {
    // dynamic_cast recovers the derived type; ASSERT stops the test before a null ib is
    // dereferenced.
    const auto* ib = dynamic_cast<const EIBCError*>(&e);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(e.ErrorCode(), -902);
    EXPECT_EQ(ib->ErrorNumber(), 335544721);
    EXPECT_EQ(e.Message(), u"Unable to complete network request");
    EXPECT_EQ(ib->SQLErrorMsg(), u"SQL text");
    EXPECT_EQ(ib->Sender(), nullptr);
  }
}

TEST(EIBCError, IsFatalErrorOnlyForLostConnectionNumbers) {
  struct Case {
    int32_t number;
    bool fatal;
  } cases[] = {
      {335544528, true},  {335544648, true},  {335544721, true},  {335544726, true}, {335544727, true},
      {335544741, true},  {335544856, true},  {335544472, false},  // failed login
      {335544720, false}, {335544722, false}, {335544857, false}, {0, false},        {-1, false},
  };
  // Streaming the number into the failure names the case that failed; zero and negative numbers
  // must also count as not fatal.
  for (const auto& c : cases) EXPECT_EQ(EIBCError::IsFatalError(c.number), c.fatal) << c.number;
}

// RaiseError must throw the general Exception, not the server error: the ECRError handler comes
// first and fails the test, and FAIL after the call catches a call that throws nothing.
TEST(IBCError, RaiseErrorThrowsTheGeneralException) {
  try {
    IBCError::RaiseError(u"GDS function is not linked");
    FAIL();
  } catch (const ECRError&) {
    FAIL() << "not the general exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"GDS function is not linked");
  }
}


// ---- Status vectors to texts ---------------------------------------------

class GetIBError : public ::testing::Test {
 protected:
  TGDSList FList;
  // FGDS is taken from FList during member initialization, which works only because FList is
  // declared first and so is built first.
  TGDS* FGDS = FList.GetGDS(u"libfbclient.so");
};

// Status vectors carry string arguments as pointers cast to ISC_STATUS, so each text must outlive
// the vector; longArg and file are kept alive across the whole loop for that reason.
ISC_STATUS Arg(const char* text) { return reinterpret_cast<ISC_STATUS>(text); }

TEST_F(GetIBError, JoinsOneLinePerClusterWithCarriageReturns) {
  // 8000 bytes is more than the client's line buffer: the expected text is 4092 x's plus three
  // dots, 4095 bytes in all.
  const std::string longArg(8000, 'x');
  // Read with code page 65001 these bytes decode as UTF-8; with code page 0 the expected text goes
  // through AnsiToString, so it follows the system's set.
  const std::string file = "/db/\xC3\xA9.fdb";  // UTF-8
  struct Case {
    std::vector<ISC_STATUS> vector;
    uint16_t codePage;  // 0: the system's
    int32_t number;
    std::u16string message;
  } cases[] = {
      {{isc_arg_gds, isc_random, isc_arg_string, Arg("first"), isc_arg_gds, isc_random, isc_arg_string,
        Arg("second"), isc_arg_gds, isc_random, isc_arg_string, Arg("third"), isc_arg_end},
       65001,
       isc_random,
       u"first\rsecond\rthird"},
      {{isc_arg_gds, isc_io_error, isc_arg_string, Arg("open"), isc_arg_string, Arg(file.c_str()), isc_arg_gds,
        isc_io_open_err, isc_arg_end},
       65001,
       isc_io_error,
       u"I/O error during \"open\" operation for file \"/db/\u00e9.fdb\"\r"
       u"Error while trying to open file"},
      {{isc_arg_gds, isc_io_error, isc_arg_string, Arg("open"), isc_arg_string, Arg(file.c_str()), isc_arg_end},
       0,
       isc_io_error,
       u"I/O error during \"open\" operation for file \"" + IBCCall::AnsiToString(file) + u"\""},
      // The server names things in the attachment's set: here WIN1252.
      {{isc_arg_gds, isc_random, isc_arg_string,
        Arg("T\xE2"
            "ble"),
        isc_arg_end},
       1252,
       isc_random,
       u"T\u00E2ble"},
      // No cluster: no text.
      {{isc_arg_end, 0}, 65001, 0, u""},
      // An argument longer than the buffer: the client cuts the line to
      // 4095 bytes (marking the cut), never writing past the buffer.
      {{isc_arg_gds, isc_random, isc_arg_string, Arg(longArg.c_str()), isc_arg_end},
       65001,
       isc_random,
       std::u16string(4092, u'x') + u"..."},
  };
  for (const auto& c : cases) {
    // number and message start with values no case expects, so a GetIBError that left them
    // untouched fails; the empty vector must reset them to 0 and an empty text.
    int32_t number = -1;
    std::u16string message = u"old", sqlText;
    // Every case passes SQL code -104 and expects the same sqlText, so that text comes from the
    // SQL code, not from the vector.
    FGDS->GetIBError(-104, c.codePage, number, c.vector.data(), message, sqlText);
    EXPECT_EQ(number, c.number);
    // Only the first 200 characters are printed, so the long case does not flood the output.
    EXPECT_TRUE(message == c.message) << ToUtf8(message.substr(0, 200));
    EXPECT_EQ(sqlText, u"Invalid token");
  }
}

// Attaching to a path in a missing directory fails in the client itself, giving a real status
// vector with no server.
TEST_F(GetIBError, TextsOfARealFailedAttach) {
  const std::string path = "/nonexistent-dbx-dir/missing.fdb";
  ISC_STATUS_ARRAY status = {};
  isc_db_handle db = 0;
  // A nonzero result means the attach failed, and the handle must stay zero.
  ASSERT_NE(FGDS->isc_attach_database(status, 0, path.c_str(), &db, 0, nullptr), 0);
  EXPECT_EQ(db, 0u);

  const int32_t sqlCode = FGDS->isc_sqlcode(status);
  int32_t number = 0;
  std::u16string message, sqlText;
  FGDS->GetIBError(sqlCode, 0, number, status, message, sqlText);
  EXPECT_EQ(sqlCode, -902);
  EXPECT_EQ(number, isc_io_error);
  // The I/O error is not a lost-connection number, so a failed attach is not fatal.
  EXPECT_FALSE(EIBCError::IsFatalError(number));
  EXPECT_EQ(sqlText,
            u"Unsuccessful execution caused by a system error that precludes successful "
            u"execution of subsequent statements");
  const std::u16string head = u"I/O error during \"open\" operation for file \"" + FromUtf8(path) +
                              u"\"\rError while trying to open file\r";
  EXPECT_TRUE(message.starts_with(head)) << ToUtf8(message);
  EXPECT_GT(message.size(), head.size());  // the system's reason follows
  // Lines are joined by a carriage return only between them: no line feed anywhere and none at the
  // end.
  EXPECT_EQ(message.find(u'\n'), std::u16string::npos);
  EXPECT_FALSE(message.ends_with(u'\r'));
}

}  // namespace
}  // namespace dbx
