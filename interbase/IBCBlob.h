/* IBCBlob: the value of a blob column or parameter kept in an InterBase or
 * Firebird server blob (module IBCClasses).
 *
 *   TIBCBlob          a TCompressedBlob whose bytes live in a server blob
 *                     identified by an 8-byte blob ID; reads and writes it
 *                     in segments or as a stream blob with seek, keeps the
 *                     value in the piece chain (cached mode) or streams it
 *                     (non-cached mode), reads deferred on first use, and
 *                     converts UTF-16 text to and from the server's bytes
 *   IBCClasses::...   the pure parts: the blob parameter buffer (BPB), the
 *                     blob information reply and the segment sizes
 *
 * States of the server blob:
 *   ID     0 (none) --fetch / ID := v / PrepareBlob, WriteBlob--> set
 *          --FreeBlob, Disconnect, Truncate of a stream blob--> 0
 *   handle closed --AllocBlob--> open --CloseBlob, FreeBlob, a full read of
 *          a segmented blob, the end of WriteBlob--> closed
 * A handle given through SetHandle is not the blob's own and is never
 * closed on the server by it.
 *
 * Errors: every client call goes through TGDS's entry points and every
 * failed status through Check, which raises EIBCError; the blob's other
 * refusals are dbx::Exception with the messages below. A close that fails
 * raises where a caller asked for it (CloseBlob, FreeBlob, ID :=, the end
 * of WriteBlob when nothing failed before) and is swallowed only in the
 * destructor.
 *
 * The cells the client library writes (ID, handle, status vector, database
 * and transaction handles) are members of the object, which never moves, so
 * their addresses stay fixed for its life: a parameter's XSQLVAR may point
 * at the ID cell. A blob is used by the thread that uses its connection. */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/MemDataBlob.h"
#include "interbase/IBCClasses.h"

namespace dbx {

class TGDS;

namespace IBCClasses {

// The largest byte count one isc_get_segment request asks for. Over TCP,
// Firebird 3 has been measured answering requests of 64,512 bytes or more
// markedly slower (100 MB in about 2.15 s against 1.3 s), and 64,000 was
// never slower than a larger request; a blob of large segments is read into
// one piece of its length by requests of this size.
constexpr uint16_t BlobSegmentRequest = 64000;
// The largest segment one isc_put_segment sends (the client's 16-bit
// length).
constexpr uint32_t BlobMaxSegment = 65535;

// What a blob parameter buffer asks for; Has... false leaves a clause out.
struct TBPBParams {
  bool HasSubType = false;
  int32_t SubType = 0;
  bool HasConversionSubType = false;
  int32_t ConversionSubType = 0;
  int32_t CharsetID = -1;            // -1: not given
  int32_t ConversionCharsetID = -1;  // -1: not given
  bool Streamed = false;
};

// The BPB: version 1, then source type, target type, source and target
// character set and the stream type, each clause (tag, 1, value) when
// given. Empty when nothing is given (no BPB is passed then).
std::vector<uint8_t> BuildBPB(const TBPBParams& Params);

// The reply to the blob information request (items 4, 5, 6, 7).
struct TBlobInfo {
  uint32_t NumSegments = 0;
  uint16_t MaxSegmentSize = 0;
  uint32_t TotalLength = 0;  // unsigned: a blob of 2 GiB or more is not empty
  bool Streamed = false;     // item 7 is 1
};
// Walks the clusters (item, 16-bit length, little-endian value) up to the
// end item, a truncation mark or the end of Reply. A cluster that claims
// more bytes than Reply holds raises "Malformed information reply".
TBlobInfo ParseBlobInfo(std::span<const uint8_t> Reply);

// Encodes UTF-16LE text held in consecutive byte runs (a code unit may
// straddle two runs) in CodePage (65001: UTF-8) as one stream and hands
// the bytes to Sink chunk by chunk; a chunk never ends between the halves
// of a surrogate pair. An odd final byte is encoded as the unit of that
// value. Characters the code page lacks become '?'.
void EncodeUtf16Runs(std::span<const std::span<const uint8_t>> Runs, uint16_t CodePage,
                     const std::function<void(const std::string&)>& Sink);

// The code page of text blobs on a connection of character set
// ConnectionCharset (a name of the character-set table, any case): UTF-8
// when ForceUtf8, when the name is empty or unknown, or when it maps to
// UTF-8; else the table's Firebird or InterBase code page.
uint16_t TextBlobCodePage(std::u16string_view ConnectionCharset, bool IsFirebird, bool ForceUtf8);

}  // namespace IBCClasses

class TIBCBlob : public TCompressedBlob {
 public:
  // Without connection and transaction: the handles given (may be 0).
  TIBCBlob(TISCHandle DbHandle, TISCHandle TrHandle);
  // Connection and transaction may be null; their handles are copied when
  // both are given. NeedFree is accepted and not used.
  TIBCBlob(TGDSConnection* Connection, TGDSTransaction* Transaction, bool IsUnicode, bool NeedFree);

  // Server operations.
  // Opens (Read) or creates the server blob, unless one is open; reading
  // also fetches the blob information once per handle. "Invalid BLOB ID"
  // when opening without an ID.
  void AllocBlob(bool Read);
  // Closes any open blob and creates a new one for writing.
  void PrepareBlob();
  // One isc_put_segment of Size bytes.
  void WritePieceBlob(uint16_t Size, const void* Ptr);
  // Closes the blob's own open handle (a borrowed one is only forgotten).
  // A failed close raises and keeps the handle.
  void CloseBlob();
  bool IsInit() const noexcept { return FID != 0; }
  void CheckInfo();
  // The server's length (0 without an ID or for an empty blob, which also
  // ends a deferred read).
  uint32_t LengthBlob();
  // Reads the whole server blob into the piece chain. A blob that is
  // opened here and kept in memory (Cached) is read to its end without an
  // information request; otherwise the information is read first.
  void ReadBlob();
  // Writes the piece chain as a new server blob and closes it.
  void WriteBlob();
  void CheckAlloc() const;
  void CheckDatabase();
  void CheckTransaction();
  // Raises EIBCError when Status > 0.
  void Check(intptr_t Status);

  // Overrides of TBlob.
  void Disconnect() override;
  TBlob* CreateClone() override;
  void CheckValue() override;
  uint32_t GetSize() override;
  uint32_t GetSizeAnsi() override;
  void FreeBlob() override;
  uint32_t Read(uint32_t Position, uint32_t Count, void* Dest) override;
  void Write(uint32_t Position, uint32_t Count, const void* Source) override;
  // Also ends a deferred read.
  void Clear() override;
  void Truncate(uint32_t NewSize) override;

  // Properties.
  int64_t ID() const noexcept { return FID; }
  // FreeBlob, then the new ID.
  void SetID(int64_t Value);
  TISCHandle Handle() const noexcept { return FHandle; }
  // FreeBlob, then adopts Value as a borrowed handle.
  void SetHandle(TISCHandle Value);
  TISCHandle DbHandle() const noexcept { return FDbHandle; }
  void SetDbHandle(TISCHandle Value) noexcept { FDbHandle = Value; }
  TISCHandle TrHandle() const noexcept { return FTrHandle; }
  void SetTrHandle(TISCHandle Value) noexcept { FTrHandle = Value; }
  TGDSConnection* Connection() const noexcept { return FConnection; }
  void SetConnection(TGDSConnection* Value);
  TGDSTransaction* Transaction() const noexcept { return FTransaction; }
  void SetTransaction(TGDSTransaction* Value);
  // The connection's client library, or the default one.
  TGDS& GDS() const;
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t Value);
  // Stores the column's subtype without asking the server to convert.
  void SetColumnSubType(int32_t Value) noexcept { FSubType = Value; }
  int32_t CharsetID() const noexcept { return FCharsetID; }
  void SetCharsetID(int32_t Value);
  int32_t ConversionSubType() const noexcept { return FConversionSubType; }
  void SetConversionSubType(int32_t Value);
  int32_t ConversionCharsetID() const noexcept { return FConversionCharsetID; }
  void SetConversionCharsetID(int32_t Value);
  uint32_t NumSegments() const noexcept { return FNumSegments; }
  uint16_t MaxSegmentSize() const noexcept { return FMaxSegmentSize; }
  bool Streamed() const noexcept { return FStreamed; }
  // Changing it while a blob is open raises "Can't change Streamed mode
  // with non-cached BLOB".
  void SetStreamed(bool Value);
  bool Cached() const noexcept { return FCached; }
  // True reads the value when it was False; False with data in memory
  // raises "Can't disable BLOB cache".
  void SetCached(bool Value);
  bool ForceEncodeToUtf8() const noexcept { return FForceEncodeToUtf8; }
  void SetForceEncodeToUtf8(bool Value);
  bool ForceCachedMode() const noexcept { return FForceCachedMode; }
  bool NeedReadBlob() const noexcept { return FNeedReadBlob; }
  void SetNeedReadBlob(bool Value) noexcept { FNeedReadBlob = Value; }
  // The code page a text blob's bytes are in on the server's side where
  // its owner knows it better than the connection's character set tells
  // (a connection of character set NONE gives and takes a column's text in
  // the column's own set); nothing: the connection's (TextCodePage). A
  // Unicode blob is converted from it when read and to it when written,
  // and AsText decodes an 8-bit blob from it.
  void SetColumnCodePage(std::optional<uint16_t> Value) noexcept { FColumnCodePage = Value; }
  // The value as UTF-16 text: a Unicode blob's units, an 8-bit blob's
  // bytes decoded from the set they were read in (malformed bytes become
  // U+FFFD). Reads a blob not yet read, as AsBytes does.
  std::u16string AsText();
  bool IsPrepared() const noexcept { return FIsPrepared; }
  // The current BPB (empty: none).
  const std::vector<uint8_t>& BPB() const noexcept { return FBPB; }
  // The cells the client library writes.
  int64_t* IDCell() noexcept { return &FID; }
  TStatusVector& StatusVector() noexcept { return FStatusVector; }

 protected:
  ~TIBCBlob() override;

 private:
  void Init(TISCHandle DbHandle, TISCHandle TrHandle);
  void CreateBPB();
  // Opens (Read) or creates the server blob; asks for no information.
  void OpenOrCreate(bool Read);
  void GetBlobInfo();
  void Seek(uint32_t Position);
  // Fills Dest with up to Count bytes from the open blob; stops at its end
  // (closing a segmented blob there).
  uint32_t ReadSegments(uint8_t* Dest, uint32_t Count);
  // One isc_get_segment of at most Room bytes into Dest; false at the end.
  bool GetSegment(uint8_t* Dest, uint32_t Room, uint32_t& Got);
  // Reads Length bytes (the server's length) from the open blob into
  // pieces sized by its information.
  void ReadPieces(uint32_t Length);
  // Reads the open blob to its end into pieces; answers the bytes read.
  // A blob of 4 GiB - 1 bytes or more raises "BLOB size exceeds 4 GB" and
  // keeps the pieces read.
  uint32_t ReadToEnd();
  // Fills the free room of an unlinked piece from the open blob; false once
  // the blob has ended. A failed request frees the piece and raises.
  bool FillPiece(TPieceHeader* Piece);
  void ConvertReadText();
  void WriteBytes(const uint8_t* Data, uint32_t Count);
  void WriteChain();
  void WriteChainAsText();
  // The code page of the server's side of the text: the column's where its
  // owner set one (SetColumnCodePage), else UTF-8 (65001) or the
  // connection character set's code page.
  uint16_t TextCodePage() const;
  // CloseBlob without raising (destructor, cleanup after another failure).
  void CloseBlobQuietly() noexcept;

  int64_t FID = 0;
  TISCHandle FHandle = 0;
  TStatusVector FStatusVector{};
  TISCHandle FDbHandle = 0;
  TISCHandle FTrHandle = 0;
  TGDSConnection* FConnection = nullptr;
  TGDSTransaction* FTransaction = nullptr;
  bool FDbHandleChecked = false;
  bool FTrHandleChecked = false;
  bool FInfoReaded = false;
  uint32_t FBlobLength = 0;
  uint32_t FNumSegments = 0;
  uint16_t FMaxSegmentSize = 0;
  bool FNativeHandle = false;
  std::vector<uint8_t> FBPB;
  bool FParamsChanged = true;
  bool FCached = true;
  bool FStreamed = false;
  bool FIsPrepared = false;
  bool FForceCachedMode = false;
  bool FSubTypeChanged = false;
  bool FConversionSubTypeChanged = false;
  int32_t FSubType = 0;
  int32_t FCharsetID = -1;
  int32_t FConversionSubType = 0;
  int32_t FConversionCharsetID = -1;
  bool FForceEncodeToUtf8 = false;
  bool FNeedReadBlob = false;
  std::optional<uint16_t> FColumnCodePage;
  // Where the open handle reads next (the bytes read since it was opened
  // or sought): a segmented blob can only be read on from there, and a
  // stream blob is sought only to read elsewhere.
  uint32_t FReadPosition = 0;
};

}  // namespace dbx
