/* Server tests of TIBCBlob: empty and NULL blobs, segmented and stream
 * blobs written and read in every mode, direct reads with and without
 * seek, text blobs in UTF-8 and WIN1252 read and written as UTF-16, a
 * close that fails, and a failed call's texts read in the connection's
 * set. Rows get their blob IDs straight through the client
 * library (the command classes are not used). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TBlobPtr = TSharedRef<TIBCBlob>;
using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

std::vector<int32_t> PieceSizes(TIBCBlob& b) {
  std::vector<int32_t> sizes;
  for (TPieceHeader* p = b.FirstPiece(); p; p = p->Next) sizes.push_back(p->Used);
  return sizes;
}

class BlobTest : public ServerTest {
 protected:
  void Open(const std::string& DbCharset = "UTF8", const std::u16string& ConnCharset = u"UTF8") {
    Db = std::make_unique<TestDatabase>(GetParam(), TestDatabase::Options{DbCharset, 3});
    Db->Execute("CREATE TABLE T (ID INTEGER, B BLOB, M BLOB SUB_TYPE TEXT)");
    Conn = NewConnection(*Db);
    Conn->SetProp(prCharset, Variant(ConnCharset));
    Conn->Connect(u"");
    Tr.AddConnection(Conn.get());
    Tr.StartTransaction();
  }
  void TearDown() override {
    if (Tr.GetInTransaction()) Tr.Rollback();
    if (Conn) Tr.RemoveConnection(Conn.get());
  }
  TBlobPtr NewBlob(bool Unicode = false) { return TBlobPtr::Adopt(new TIBCBlob(Conn.get(), &Tr, Unicode, false)); }
  // A blob of this row's column read back from the server (deferred).
  TBlobPtr Fetch(const std::string& Column, int Id, bool Unicode = false) {
    TBlobPtr b = NewBlob(Unicode);
    b->SetID(SelectBlobId(*Conn, Tr, "SELECT " + Column + " FROM T WHERE ID = " + std::to_string(Id)));
    b->SetNeedReadBlob(true);
    return b;
  }
  void Store(const std::string& Column, int Id, int64_t BlobId) {
    InsertBlob(*Conn, Tr, "INSERT INTO T (ID, " + Column + ") VALUES (" + std::to_string(Id) + ", ?)", BlobId);
  }
  int64_t Query(const std::string& sql) { return QueryInt(*Conn, Tr, sql); }
  // Row 1's B written from a cached value in one new server blob.
  void StoreBytes(const Bytes& Data, bool Streamed = false) {
    TBlobPtr w = NewBlob();
    w->SetStreamed(Streamed);
    w->SetAsBytes(Data);
    w->WriteBlob();
    Store("B", 1, w->ID());
  }
  // Row 1's B opened for direct reading (non-cached).
  TBlobPtr OpenDirect() {
    TBlobPtr r = Fetch("B", 1);
    r->SetNeedReadBlob(false);
    r->SetCached(false);
    r->AllocBlob(true);
    return r;
  }

  std::unique_ptr<TestDatabase> Db;
  TConnPtr Conn;
  TGDSTransaction Tr;
};
DBX_SERVER_TARGETS(BlobTest);

TEST_P(BlobTest, EmptyAndNullBlobs) {
  Open();
  TBlobPtr empty = NewBlob();
  empty->WriteBlob();  // an empty chain makes a zero-length server blob
  ASSERT_NE(empty->ID(), 0);
  Store("B", 1, empty->ID());
  Store("B", 2, 0);
  EXPECT_EQ(Query("SELECT OCTET_LENGTH(B) FROM T WHERE ID = 1"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM T WHERE ID = 2 AND B IS NULL"), 1);

  TBlobPtr zero = Fetch("B", 1);
  EXPECT_EQ(zero->LengthBlob(), 0u);
  EXPECT_FALSE(zero->NeedReadBlob());
  TBlobPtr null = Fetch("B", 2);
  EXPECT_EQ(null->ID(), 0);
  EXPECT_EQ(null->GetSize(), 0u);
  null->ReadBlob();
  EXPECT_EQ(null->FirstPiece(), nullptr);
  EXPECT_FALSE(null->NeedReadBlob());
}

TEST_P(BlobTest, SegmentsOfAThousandBytesAreReadIntoPiecesOfThatSize) {
  Open();
  const Bytes data = Pattern(2500);
  TBlobPtr w = NewBlob();
  w->PrepareBlob();
  for (size_t at = 0; at < data.size(); at += 1000)
    w->WritePieceBlob(static_cast<uint16_t>(std::min<size_t>(1000, data.size() - at)), &data[at]);
  w->CloseBlob();
  Store("B", 1, w->ID());

  TBlobPtr r = Fetch("B", 1);
  EXPECT_EQ(r->GetSize(), 2500u);  // from the server's information, no read
  EXPECT_TRUE(r->NeedReadBlob());
  EXPECT_EQ(r->MaxSegmentSize(), 1000);
  EXPECT_EQ(r->NumSegments(), 3u);
  r->ReadBlob();
  EXPECT_EQ(PieceSizes(*r), (std::vector<int32_t>{1000, 1000, 500}));
  EXPECT_EQ(r->AsBytes(), data);
  EXPECT_EQ(r->Handle(), 0u);  // a segmented blob is closed after the read
}

// A whole read makes the requests of a caller reading the blob into one
// buffer: 64,000 bytes, the first segment's rest, the second segment, and
// the call that answers the end of the blob; no information request (the
// length is known once the blob is read) and no request more for a
// segment that a piece boundary cut.
TEST_P(BlobTest, LargeSegmentsAreReadWithTheRequestsOfOneBuffer) {
  Open();
  const Bytes data = Pattern(102400);
  TBlobPtr w = NewBlob();
  w->SetCached(false);
  w->PrepareBlob();
  w->Write(0, static_cast<uint32_t>(data.size()), data.data());  // segments of 65,535 and 36,865
  w->CloseBlob();
  Store("B", 1, w->ID());

  TBlobPtr r = Fetch("B", 1);
  IBCCall::ArmFault({"", 0, false, {}});  // counts every call, fails none
  r->ReadBlob();
  const std::vector<std::string> calls = IBCCall::FaultCallNames();
  IBCCall::DisarmFaults();
  EXPECT_EQ(calls, (std::vector<std::string>{"isc_open_blob2", "isc_get_segment", "isc_get_segment",
                                             "isc_get_segment", "isc_get_segment", "isc_close_blob"}));
  EXPECT_EQ(r->AsBytes(), data);
  EXPECT_EQ(r->Handle(), 0u);
  EXPECT_FALSE(r->NeedReadBlob());
}

// A whole read does not know the length before the end of the blob: every
// size must come back byte for byte, whatever the segments, around the
// request size (64,000), half of it and the segment sizes, and as far as
// 10 MB; and the same when the length was asked first (a deferred read
// whose length the host asked), which sizes the pieces by the information.
TEST_P(BlobTest, WholeReadsOfEverySizeAndSegmentComeBackByteForByte) {
  Open();
  struct TCase {
    uint32_t Size;
    uint16_t Segment;
  };
  const TCase cases[] = {{0, 1000},
                         {1, 1000},
                         {999, 1000},
                         {2500, 1000},
                         {31999, 65535},
                         {32000, 65535},
                         {32001, 65535},
                         {63999, 65535},
                         {64000, 65535},
                         {64001, 65535},
                         {65535, 65535},
                         {65536, 65535},
                         {128000, 65535},
                         {128001, 65535},
                         {64001, 64000},
                         {192000, 64000},
                         {100000, 32767},
                         {150000, 1000},
                         {(10u << 20) + 7, 65506}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + " bytes in segments of " + std::to_string(c.Segment));
    const Bytes data = Pattern(c.Size);
    TBlobPtr w = NewBlob();
    w->PrepareBlob();
    for (size_t at = 0; at < data.size(); at += c.Segment)
      w->WritePieceBlob(static_cast<uint16_t>(std::min<size_t>(c.Segment, data.size() - at)), &data[at]);
    w->CloseBlob();
    Store("B", 1, w->ID());
    for (const bool lengthFirst : {false, true}) {
      SCOPED_TRACE(lengthFirst ? "length asked first" : "read whole");
      TBlobPtr r = Fetch("B", 1);
      if (lengthFirst) {
        ASSERT_EQ(r->GetSize(), c.Size);
      }
      r->ReadBlob();
      EXPECT_FALSE(r->NeedReadBlob());
      EXPECT_EQ(r->Handle(), 0u);
      ASSERT_EQ(r->GetSize(), c.Size);
      EXPECT_TRUE(r->AsBytes() == data);
    }
    Exec(*Conn, Tr, "DELETE FROM T");
  }
}

// Fault: a direct write of more than 65,535 bytes was cut by the 16-bit
// segment length and reported as success.
TEST_P(BlobTest, DirectWriteOfThreeHundredKilobytesIsSplitIntoSegments) {
  Open();
  const Bytes data = Pattern(300 * 1024);
  TBlobPtr w = NewBlob();
  w->SetCached(false);
  w->PrepareBlob();
  w->Write(0, static_cast<uint32_t>(data.size()), data.data());
  w->CloseBlob();
  Store("B", 1, w->ID());
  EXPECT_EQ(Query("SELECT OCTET_LENGTH(B) FROM T"), 300 * 1024);

  TBlobPtr r = Fetch("B", 1);
  EXPECT_EQ(r->AsBytes(), data);
  EXPECT_EQ(r->NumSegments(), 5u);  // 4 x 65,535 + 45,060
  EXPECT_EQ(r->MaxSegmentSize(), 65535);
}

TEST_P(BlobTest, CachedValueIsWrittenAsANewServerBlob) {
  Open();
  const Bytes data = Pattern(200000);
  TBlobPtr w = NewBlob();
  w->Write(0, static_cast<uint32_t>(data.size()), data.data());  // goes to memory
  EXPECT_TRUE(w->ForceCachedMode());
  EXPECT_EQ(w->ID(), 0);
  w->WriteBlob();
  EXPECT_NE(w->ID(), 0);
  EXPECT_EQ(w->Handle(), 0u);  // closed after writing
  Store("B", 1, w->ID());
  EXPECT_EQ(Fetch("B", 1)->AsBytes(), data);
}

TEST_P(BlobTest, StreamBlobIsReadDirectlyWithSeek) {
  Open();
  const Bytes data = Pattern(150000);
  StoreBytes(data, true);
  TBlobPtr r = OpenDirect();
  EXPECT_TRUE(r->Streamed());  // from the server's information
  Bytes buf(100);
  for (uint32_t pos : {10u, 0u, 140000u, 70000u}) {
    ASSERT_EQ(r->Read(pos, 100, buf.data()), 100u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + pos)) << pos;
  }
  Bytes tail(1000);
  EXPECT_EQ(r->Read(149900, 1000, tail.data()), 100u);  // up to the end
  EXPECT_NE(r->Handle(), 0u);                           // a stream blob stays open
  // Switching the stream mode off while the blob is open is refused.
  EXPECT_THROW(r->SetStreamed(false), Exception);
}

// Fault: a segmented blob read at another position than the current one
// answered the bytes at the current position.
TEST_P(BlobTest, SegmentedBlobReadsOnlyOnwards) {
  Open();
  const Bytes data = Pattern(100000);
  StoreBytes(data);
  TBlobPtr r = OpenDirect();
  Bytes buf(70000);
  ASSERT_EQ(r->Read(0, 70000, buf.data()), 70000u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
  EXPECT_THROW(r->Read(10, 100, buf.data()), Exception);
  ASSERT_EQ(r->Read(70000, 70000, buf.data()), 30000u);  // the rest, then closed
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 30000, data.begin() + 70000));
  EXPECT_EQ(r->Handle(), 0u);

  // Caching a blob read part of the way gets the whole value, not its rest.
  TBlobPtr part = OpenDirect();
  ASSERT_EQ(part->Read(0, 1000, buf.data()), 1000u);
  part->SetCached(true);
  EXPECT_EQ(part->AsBytes(), data);
}

// Fault: pieces were converted one by one, splitting characters at piece
// boundaries.
TEST_P(BlobTest, Utf8TextWithFourByteCharactersAcrossPieces) {
  Open();
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += i % 3 ? u"\U0001F600\u00E9" : u"x\U00010348";
  TBlobPtr w = NewBlob(true);
  w->SetPieceSize(1001);  // odd pieces: units and pairs straddle their ends
  w->SetAsWideString(text);
  ASSERT_GT(PieceSizes(*w).size(), 10u);
  w->WriteBlob();
  Store("M", 1, w->ID());
  EXPECT_EQ(Query("SELECT OCTET_LENGTH(M) FROM T"), static_cast<int64_t>(ToUtf8(text).size()));
  EXPECT_EQ(Query("SELECT CHAR_LENGTH(M) FROM T"), 5000 * 2);

  TBlobPtr r = Fetch("M", 1, true);
  EXPECT_EQ(r->AsWideString(), text);
  TBlobPtr bytes = Fetch("M", 1, false);
  EXPECT_EQ(bytes->AsAnsiString(), ToUtf8(text));
}

TEST_P(BlobTest, Win1252TextIsReadAndWrittenAsUtf16) {
  Open("WIN1252", u"WIN1252");
  Exec(*Conn, Tr, "INSERT INTO T (ID, M) VALUES (1, 'caf\xE9 \x80 \x9C')");
  EXPECT_EQ(Fetch("M", 1, true)->AsWideString(), u"caf\u00E9 \u20AC \u0153");
  TBlobPtr raw = Fetch("M", 1, false);
  EXPECT_EQ(raw->AsBytes(), (Bytes{'c', 'a', 'f', 0xE9, ' ', 0x80, ' ', 0x9C}));

  TBlobPtr w = NewBlob(true);
  w->SetAsWideString(u"\u20AC\u00FF");
  w->WriteBlob();
  Store("M", 2, w->ID());
  EXPECT_EQ(Query("SELECT OCTET_LENGTH(M) FROM T WHERE ID = 2"), 2);
  EXPECT_EQ(Fetch("M", 2, true)->AsWideString(), u"\u20AC\u00FF");
}

// Fault: a stream text blob that the server converts to the connection's
// character set, read deferred once its length was asked (which opens it),
// was sought to its start before its first byte was read, and Firebird
// answers such a seek with wrong bytes of the right length. A blob just
// opened is read from its start without a seek, whole or by range.
TEST_P(BlobTest, ConvertedStreamTextReadDeferredComesBackByteForByte) {
  Open("UTF8", u"WIN1252");
  // U+00E9 U+20AC: five bytes of UTF-8 stored, two of WIN1252 read.
  for (const int times : {1, 3200, 20000}) {
    SCOPED_TRACE(std::to_string(times * 5) + " bytes stored");
    Bytes utf8, win1252;
    for (int i = 0; i < times; ++i) {
      utf8.insert(utf8.end(), {0xC3, 0xA9, 0xE2, 0x82, 0xAC});
      win1252.insert(win1252.end(), {0xE9, 0x80});
    }
    TBlobPtr w = NewBlob();
    w->SetStreamed(true);
    w->SetAsBytes(win1252);
    w->WriteBlob();
    Store("M", times, w->ID());
    ASSERT_EQ(Query("SELECT OCTET_LENGTH(M) FROM T WHERE ID = " + std::to_string(times)),
              static_cast<int64_t>(utf8.size()));
    for (const bool lengthFirst : {false, true}) {
      SCOPED_TRACE(lengthFirst ? "length asked first" : "read whole");
      // As the record set keeps a text column's blob.
      TBlobPtr r = Fetch("M", times);
      r->SetCharsetID(csUTF8);
      if (lengthFirst) {
        EXPECT_GT(r->GetSize(), 0u);
        EXPECT_TRUE(r->Streamed());
      }
      IBCCall::ArmFault({"", 0, false, {}});  // counts every call, fails none
      r->ReadBlob();
      const std::vector<std::string> calls = IBCCall::FaultCallNames();
      IBCCall::DisarmFaults();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "isc_seek_blob"), 0);
      EXPECT_TRUE(r->AsBytes() == win1252);
    }
    TBlobPtr direct = Fetch("M", times);
    direct->SetCharsetID(csUTF8);
    direct->SetNeedReadBlob(false);
    direct->SetCached(false);
    direct->AllocBlob(true);
    // Read by range on from its start.
    Bytes part(2);
    for (uint32_t pos = 0; pos < std::min<uint32_t>(6, static_cast<uint32_t>(win1252.size())); pos += 2) {
      ASSERT_EQ(direct->Read(pos, 2, part.data()), 2u);
      EXPECT_TRUE(part == (Bytes{0xE9, 0x80})) << pos;
    }
  }
}

// Fault: the texts of a failed blob call were read in the system's code
// page, so a name the server sent in the connection's set (here WIN1252,
// given through the client call's fault) came out as U+FFFD. They are read
// in the connection's set, as the connection's own errors are.
TEST_P(BlobTest, AFailedCallsTextsAreReadInTheConnectionsSet) {
  Open("WIN1252", u"WIN1252");
  ASSERT_EQ(Conn->CharsetId(), 53);          // learned, as a statement's prepare learns it
  static const char kName[] = "T\xC9L\xC9";  // TÉLÉ in WIN1252
  const std::vector<ISC_STATUS> status = {isc_arg_gds, isc_random, isc_arg_string,
                                          reinterpret_cast<ISC_STATUS>(kName), isc_arg_end};
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  IBCCall::ArmFault({"isc_create_blob2", 1, false, status});
  TBlobPtr w = NewBlob();
  try {
    w->WriteBlob();
    ADD_FAILURE() << "the blob was created";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), isc_random);
    EXPECT_EQ(e.Message(), u"T\u00C9L\u00C9") << e.what();
  }
}

// A close that fails raises where it is asked for and is swallowed by the
// destructor.
TEST_P(BlobTest, FailedCloseRaisesExceptInTheDestructor) {
  Open();
  StoreBytes(Pattern(10));
  TBlobPtr r = OpenDirect();
  Tr.Rollback();  // the server releases the open blob with its transaction
  EXPECT_THROW(r->CloseBlob(), EIBCError);
  EXPECT_NE(r->Handle(), 0u);  // kept for another try
  r = TBlobPtr();              // the destructor swallows the same failure
  Tr.StartTransaction();
}

}  // namespace
}  // namespace dbx::test
