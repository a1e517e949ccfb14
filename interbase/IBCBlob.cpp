/* IBCBlob: TIBCBlob and the blob parameter buffer and information reply;
 * see IBCBlob.h. */
#include "interbase/IBCBlob.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Exceptions.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"

namespace dbx {

namespace {

static_assert(isc_bpb_version1 == 1 && isc_bpb_source_type == 1 && isc_bpb_target_type == 2);
static_assert(isc_bpb_type == 3 && isc_bpb_source_interp == 4 && isc_bpb_target_interp == 5);
static_assert(isc_bpb_type_stream == 1);
static_assert(isc_info_blob_num_segments == 4 && isc_info_blob_max_segment == 5);
static_assert(isc_info_blob_total_length == 6 && isc_info_blob_type == 7);
static_assert(sizeof(ISC_QUAD) == sizeof(int64_t));
static_assert(sizeof(isc_blob_handle) == sizeof(TISCHandle));

constexpr ISC_STATUS kSegment = isc_segment;       // partial segment: more follows
constexpr ISC_STATUS kSegstrEof = isc_segstr_eof;  // end of blob
constexpr uint8_t kBlobInfoItems[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                                      isc_info_blob_total_length, isc_info_blob_type};
constexpr size_t kBlobInfoBuffer = 32;

[[noreturn]] void Malformed() { IBCError::RaiseError(u"Malformed information reply"); }

// Unsigned little-endian integer of n bytes at p.
uint64_t UnsignedLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

/* Piece access of the core blob storage. */
uint8_t* PieceData(TPieceHeader* Piece) { return TCRBlobData::PieceData(Piece); }

}  // namespace

/* ---- Pure parts ------------------------------------------------------------- */

namespace IBCClasses {

std::vector<uint8_t> BuildBPB(const TBPBParams& Params) {
  std::vector<uint8_t> bpb;
  auto clause = [&bpb](uint8_t Tag, int32_t Value) {
    bpb.insert(bpb.end(), {Tag, 1, static_cast<uint8_t>(Value & 0xFF)});
  };
  if (Params.HasSubType) clause(isc_bpb_source_type, Params.SubType);
  if (Params.HasConversionSubType) clause(isc_bpb_target_type, Params.ConversionSubType);
  if (Params.CharsetID >= 0) clause(isc_bpb_source_interp, Params.CharsetID);
  if (Params.ConversionCharsetID >= 0) clause(isc_bpb_target_interp, Params.ConversionCharsetID);
  if (Params.Streamed) clause(isc_bpb_type, isc_bpb_type_stream);
  if (!bpb.empty()) bpb.insert(bpb.begin(), isc_bpb_version1);
  return bpb;
}

TBlobInfo ParseBlobInfo(std::span<const uint8_t> Reply) {
  TBlobInfo info;
  size_t off = 0;
  while (off < Reply.size()) {
    const uint8_t item = Reply[off];
    if (item == isc_info_end || item == isc_info_truncated) break;
    if (off + 3 > Reply.size()) Malformed();
    const size_t len = UnsignedLE(&Reply[off + 1], 2);
    if (off + 3 + len > Reply.size()) Malformed();
    const uint64_t value = UnsignedLE(&Reply[off + 3], len);
    switch (item) {
      case isc_info_blob_num_segments: info.NumSegments = static_cast<uint32_t>(value); break;
      case isc_info_blob_max_segment: info.MaxSegmentSize = static_cast<uint16_t>(value); break;
      case isc_info_blob_total_length: info.TotalLength = static_cast<uint32_t>(value); break;
      case isc_info_blob_type: info.Streamed = value == 1; break;
      default: break;
    }
    off += 3 + len;
  }
  return info;
}

}  // namespace IBCClasses

/* ---- Construction ----------------------------------------------------------- */

TIBCBlob::TIBCBlob(TISCHandle DbHandle, TISCHandle TrHandle) : TCompressedBlob(false) { Init(DbHandle, TrHandle); }

TIBCBlob::TIBCBlob(TGDSConnection* Connection, TGDSTransaction* Transaction, bool IsUnicode, bool /*NeedFree*/)
    : TCompressedBlob(IsUnicode), FConnection(Connection), FTransaction(Transaction) {
  if (Connection && Transaction)
    Init(Connection->GetDatabaseHandle(), Transaction->TransactionHandle());
  else
    Init(0, 0);
}

void TIBCBlob::Init(TISCHandle DbHandle, TISCHandle TrHandle) {
  FID = 0;
  FHandle = 0;
  FDbHandle = DbHandle;
  FTrHandle = TrHandle;
  FDbHandleChecked = FTrHandleChecked = false;
  FCharsetID = FConversionCharsetID = -1;
  FCached = FParamsChanged = true;
  FIsPrepared = FForceEncodeToUtf8 = false;
}

TIBCBlob::~TIBCBlob() {
  CloseBlobQuietly();  // a destructor reports nothing
}

TBlob* TIBCBlob::CreateClone() {
  auto* clone = new TIBCBlob(FConnection, FTransaction, false, false);
  clone->SetIsUnicode(IsUnicode());
  clone->FCached = FCached;
  clone->FStreamed = FStreamed;
  clone->FSubType = FSubType;
  clone->FConversionSubType = FConversionSubType;
  clone->FCharsetID = FCharsetID;
  clone->FConversionCharsetID = FConversionCharsetID;
  return clone;
}

void TIBCBlob::Disconnect() { FreeBlob(); }

void TIBCBlob::FreeBlob() {
  CloseBlob();
  FID = 0;
}

/* ---- Properties --------------------------------------------------------------- */

void TIBCBlob::SetID(int64_t Value) {
  FreeBlob();
  FID = Value;
}

void TIBCBlob::SetHandle(TISCHandle Value) {
  FreeBlob();
  FHandle = Value;
  FNativeHandle = false;
}

void TIBCBlob::SetConnection(TGDSConnection* Value) {
  FConnection = Value;
  if (Value) FDbHandle = Value->GetDatabaseHandle();
}

void TIBCBlob::SetTransaction(TGDSTransaction* Value) {
  FTransaction = Value;
  if (Value) FTrHandle = Value->TransactionHandle();
}

TGDS& TIBCBlob::GDS() const {
  if (FConnection && FConnection->GDS()) return *FConnection->GDS();
  return *IBCCall::GDSList.GetGDS(u"");
}

void TIBCBlob::SetSubType(int32_t Value) {
  FSubType = Value;
  FSubTypeChanged = FParamsChanged = true;
}

void TIBCBlob::SetCharsetID(int32_t Value) {
  FCharsetID = Value;
  FParamsChanged = true;
}

void TIBCBlob::SetConversionSubType(int32_t Value) {
  FConversionSubType = Value;
  FConversionSubTypeChanged = FParamsChanged = true;
}

void TIBCBlob::SetConversionCharsetID(int32_t Value) {
  FConversionCharsetID = Value;
  FParamsChanged = true;
}

void TIBCBlob::SetForceEncodeToUtf8(bool Value) {
  FForceEncodeToUtf8 = Value;
  FParamsChanged = true;
}

void TIBCBlob::SetStreamed(bool Value) {
  if (Value == FStreamed) return;
  if (!Value && FHandle != 0) IBCError::RaiseError(u"Can't change Streamed mode with non-cached BLOB");
  FStreamed = Value;
  FParamsChanged = true;
  FInfoReaded = false;
}

void TIBCBlob::SetCached(bool Value) {
  if (Value == FCached) return;
  if (Value) {
    FCached = true;
    ReadBlob();
  } else {
    if (FirstPiece() != nullptr) IBCError::RaiseError(u"Can't disable BLOB cache");
    FCached = false;
  }
}

/* ---- Handles and errors -------------------------------------------------------- */

void TIBCBlob::CheckDatabase() {
  if (FConnection && !FDbHandleChecked) {
    FDbHandle = FConnection->GetDatabaseHandle();
    FDbHandleChecked = true;
  }
}

void TIBCBlob::CheckTransaction() {
  if (FTransaction && !FTrHandleChecked) {
    FTrHandle = FTransaction->TransactionHandle();
    FTrHandleChecked = true;
  }
}

// The server's texts come in the connection's set, as its own errors do.
void TIBCBlob::Check(intptr_t Status) {
  if (Status > 0)
    throw IBCClasses::StatusError(GDS(), FStatusVector, false,
                                  FConnection ? FConnection->LearnedTextCodePage() : 0);
}

void TIBCBlob::CheckAlloc() const {
  if (FHandle == 0) IBCError::RaiseError(u"BLOB is not allocated");
}

/* ---- Open, create, information, close ------------------------------------------- */

void TIBCBlob::CreateBPB() {
  IBCClasses::TBPBParams p;
  p.HasSubType = FSubTypeChanged;
  p.SubType = FSubType;
  p.HasConversionSubType = FConversionSubTypeChanged;
  p.ConversionSubType = FConversionSubType;
  p.CharsetID = FCharsetID;
  p.ConversionCharsetID = FConversionCharsetID;
  p.Streamed = FStreamed;
  FBPB = IBCClasses::BuildBPB(p);
}

void TIBCBlob::AllocBlob(bool Read) {
  if (FHandle == 0) OpenOrCreate(Read);
  if (Read && !FInfoReaded) GetBlobInfo();
}

void TIBCBlob::OpenOrCreate(bool Read) {
  CheckDatabase();
  CheckTransaction();
  if (FParamsChanged) {
    CreateBPB();
    FParamsChanged = false;
  }
  if (Read && FID == 0) IBCError::RaiseError(u"Invalid BLOB ID");
  if (!Read) FID = 0;
  TGDS& gds = GDS();
  auto* id = reinterpret_cast<ISC_QUAD*>(&FID);
  const auto bpbLength = static_cast<short>(FBPB.size());
  const auto* bpb = FBPB.empty() ? nullptr : reinterpret_cast<const ISC_UCHAR*>(FBPB.data());
  const ISC_STATUS status =
      Read ? gds.isc_open_blob2(FStatusVector.data(), &FDbHandle, &FTrHandle, &FHandle, id, bpbLength, bpb)
           : gds.isc_create_blob2(FStatusVector.data(), &FDbHandle, &FTrHandle, &FHandle, id, bpbLength,
                                  reinterpret_cast<const ISC_SCHAR*>(bpb));
  Check(status);
  FNativeHandle = true;
  FReadPosition = 0;
}

void TIBCBlob::GetBlobInfo() {
  uint8_t reply[kBlobInfoBuffer] = {};
  TGDS& gds = GDS();
  const ISC_STATUS status = gds.isc_blob_info(FStatusVector.data(), &FHandle, sizeof kBlobInfoItems,
                                              reinterpret_cast<const ISC_SCHAR*>(kBlobInfoItems), sizeof reply,
                                              reinterpret_cast<ISC_SCHAR*>(reply));
  Check(status);
  const IBCClasses::TBlobInfo info = IBCClasses::ParseBlobInfo(reply);
  FNumSegments = info.NumSegments;
  FMaxSegmentSize = info.MaxSegmentSize;
  FBlobLength = info.TotalLength;
  FStreamed = info.Streamed;
  FInfoReaded = true;
}

void TIBCBlob::CheckInfo() {
  if (!FInfoReaded) AllocBlob(true);
}

void TIBCBlob::CloseBlob() {
  if (FHandle == 0) return;
  if (FNativeHandle) {
    TGDS& gds = GDS();
    const ISC_STATUS status = gds.isc_close_blob(FStatusVector.data(), &FHandle);
    Check(status);
  }
  FHandle = 0;
  FInfoReaded = false;
  FNativeHandle = false;
}

void TIBCBlob::CloseBlobQuietly() noexcept {
  try {
    CloseBlob();
  } catch (...) {
    // The handle is the client library's to release with its attachment.
    FHandle = 0;
  }
}

uint32_t TIBCBlob::LengthBlob() {
  CheckDatabase();
  CheckTransaction();
  if (FID != 0) {
    CheckInfo();
    if (FBlobLength != 0) return FBlobLength;
  }
  FNeedReadBlob = false;
  return 0;
}

/* ---- Reading ------------------------------------------------------------------- */

bool TIBCBlob::GetSegment(uint8_t* Dest, uint32_t Room, uint32_t& Got) {
  const auto request = static_cast<unsigned short>(std::min<uint32_t>(Room, IBCClasses::BlobSegmentRequest));
  unsigned short actual = 0;
  TGDS& gds = GDS();
  const ISC_STATUS status =
      gds.isc_get_segment(FStatusVector.data(), &FHandle, &actual, request, reinterpret_cast<ISC_SCHAR*>(Dest));
  Got = actual;
  FReadPosition += actual;
  if (status == kSegstrEof || (status != 0 && FStatusVector[1] == kSegstrEof)) return false;
  if (status != 0 && status != kSegment && FStatusVector[1] != kSegment) Check(status);
  return true;
}

void TIBCBlob::Seek(uint32_t Position) {
  ISC_LONG result = 0;
  TGDS& gds = GDS();
  const ISC_STATUS status =
      gds.isc_seek_blob(FStatusVector.data(), &FHandle, 0, static_cast<ISC_LONG>(Position), &result);
  Check(status);
  if (static_cast<uint32_t>(result) != Position) IBCError::RaiseError(u"Can't set BLOB read position");
  FReadPosition = Position;
}

void TIBCBlob::ReadPieces(uint32_t Length) {
  // Segments smaller than a piece fill a piece each. Larger ones go to one
  // piece of the blob's length: a piece that ended inside a segment would
  // cost a request more for the segment's rest, and the blob is read with
  // the requests of a caller reading it into one buffer of its length.
  const uint32_t pieceSize = static_cast<uint32_t>(PieceSize());
  const uint32_t maxPiece = (FMaxSegmentSize != 0 && FMaxSegmentSize < pieceSize) ? FMaxSegmentSize : Length;
  uint32_t read = 0;
  bool more = true;
  while (more && read < Length) {
    TPieceHeader* piece = nullptr;
    AllocPiece(piece, static_cast<int32_t>(std::min(Length - read, maxPiece)));
    more = FillPiece(piece);
    read += static_cast<uint32_t>(piece->Used);
    if (piece->Used == 0) {
      FreePiece(piece);
    } else {
      CompressPiece(piece);
      AppendPiece(piece);
    }
  }
}

uint32_t TIBCBlob::ReadToEnd() {
  // Pieces of at most one request: a request never stops at a piece's end
  // that the blob's next bytes would have filled, so the blob is read with
  // the requests of a caller reading it into one buffer.
  const auto pieceSize = static_cast<uint32_t>(std::min<int32_t>(PieceSize(), IBCClasses::BlobSegmentRequest));
  uint32_t read = 0;
  bool more = true;
  while (more) {
    const uint32_t room = std::min(pieceSize, UINT32_MAX - read);
    if (room == 0) IBCError::RaiseError(u"BLOB size exceeds 4 GB");
    TPieceHeader* piece = nullptr;
    AllocPiece(piece, static_cast<int32_t>(room));
    more = FillPiece(piece);
    read += static_cast<uint32_t>(piece->Used);
    FitPiece(piece);
    if (piece) AppendPiece(piece);
  }
  return read;
}

bool TIBCBlob::FillPiece(TPieceHeader* Piece) {
  bool more = true;
  try {
    while (more && Piece->Used < Piece->Size) {
      uint32_t got = 0;
      more = GetSegment(PieceData(Piece) + Piece->Used, static_cast<uint32_t>(Piece->Size - Piece->Used), got);
      Piece->Used += static_cast<int32_t>(got);
    }
  } catch (...) {
    FreePiece(Piece);
    throw;
  }
  return more;
}

void TIBCBlob::ReadBlob() {
  CheckDatabase();
  CheckTransaction();
  GetData()->Clear();
  if (FID != 0) {
    // A blob just opened is read from its start as it is: a seek is asked
    // for only when it was read part of the way (Firebird answers a seek
    // on a blob it converts to another character set with wrong bytes).
    if (FHandle != 0 && FReadPosition != 0) {
      // A segmented blob cannot go back: open it anew rather than keep
      // only its rest.
      if (FStreamed)
        Seek(0);
      else
        CloseBlob();
    }
    // A value read whole into memory and closed needs no information
    // request: its length is known once it is read. A blob that may stay
    // open for reads by range asks for it (the server says whether it is a
    // stream blob), and information already at hand sizes the pieces.
    if (FHandle == 0 && FCached)
      OpenOrCreate(true);
    else
      AllocBlob(true);
    bool any = false;
    if (FInfoReaded) {
      const uint32_t length = LengthBlob();
      if (length > 0) ReadPieces(length);
      any = length > 0;
    } else {
      any = ReadToEnd() > 0;
    }
    if (any) {
      if (IsUnicode()) ConvertReadText();
      if (!FStreamed) FCached = true;
    }
    if (FCached || !FStreamed) CloseBlob();
  }
  FNeedReadBlob = false;
}

uint32_t TIBCBlob::ReadSegments(uint8_t* Dest, uint32_t Count) {
  uint32_t read = 0;
  while (read < Count) {
    uint32_t got = 0;
    const bool more = GetSegment(Dest + read, std::min<uint32_t>(Count - read, PieceSize()), got);
    read += got;
    if (!more) {
      if (!FStreamed) CloseBlob();
      break;
    }
  }
  return read;
}

uint32_t TIBCBlob::Read(uint32_t Position, uint32_t Count, void* Dest) {
  if (FCached || FHandle == 0) return TCompressedBlob::Read(Position, Count, Dest);
  CheckAlloc();
  CheckDatabase();
  CheckTransaction();
  if (FID == 0) return 0;
  if (Position != FReadPosition) {
    // A segmented blob reads only onwards from where it is; a stream blob
    // is sought only when it is elsewhere (see ReadBlob).
    if (!FStreamed) IBCError::RaiseError(u"Can't set BLOB read position");
    Seek(Position);
  }
  return ReadSegments(static_cast<uint8_t*>(Dest), Count);
}

/* ---- Writing ------------------------------------------------------------------- */

void TIBCBlob::PrepareBlob() {
  CheckDatabase();
  CheckTransaction();
  CloseBlob();
  AllocBlob(false);
  FIsPrepared = true;
}

void TIBCBlob::WritePieceBlob(uint16_t Size, const void* Ptr) {
  TGDS& gds = GDS();
  const ISC_STATUS status =
      gds.isc_put_segment(FStatusVector.data(), &FHandle, Size, static_cast<const ISC_SCHAR*>(Ptr));
  Check(status);
}

void TIBCBlob::WriteBytes(const uint8_t* Data, uint32_t Count) {
  // One segment holds at most 65,535 bytes: larger writes go in several.
  for (uint32_t done = 0; done < Count;) {
    const uint32_t n = std::min(Count - done, IBCClasses::BlobMaxSegment);
    WritePieceBlob(static_cast<uint16_t>(n), Data + done);
    done += n;
  }
}

void TIBCBlob::Write(uint32_t Position, uint32_t Count, const void* Source) {
  if (FCached || FForceCachedMode || !FIsPrepared) {
    if (FForceCachedMode || !FIsPrepared) FCached = FForceCachedMode = true;
    TCompressedBlob::Write(Position, Count, Source);
    return;
  }
  if (FStreamed) Seek(Position);
  WriteBytes(static_cast<const uint8_t*>(Source), Count);
}

void TIBCBlob::WriteChain() {
  const uint32_t pieceSize = static_cast<uint32_t>(PieceSize());
  for (TPieceHeader* p = FirstPiece(); p != nullptr; p = p->Next) {
    const uint8_t* data = PieceData(p);
    for (uint32_t done = 0, used = static_cast<uint32_t>(p->Used); done < used;) {
      const uint32_t n = std::min({used - done, pieceSize, IBCClasses::BlobMaxSegment});
      WritePieceBlob(static_cast<uint16_t>(n), data + done);
      done += n;
    }
  }
}

void TIBCBlob::WriteBlob() {
  PrepareBlob();
  try {
    if (IsUnicode())
      WriteChainAsText();
    else
      WriteChain();
    CheckInfo();
    FBlobLength = GetData()->GetSize();
  } catch (...) {
    CloseBlobQuietly();  // the first failure is the one reported
    throw;
  }
  CloseBlob();
}

/* ---- Overrides of the value operations ----------------------------------------- */

void TIBCBlob::CheckValue() {
  if (FNeedReadBlob) ReadBlob();
}

uint32_t TIBCBlob::GetSize() {
  if (FNeedReadBlob && IsUnicode()) ReadBlob();
  if (FNeedReadBlob) return LengthBlob();
  return TCompressedBlob::GetSize();
}

uint32_t TIBCBlob::GetSizeAnsi() {
  DBX_ASSERT(IsUnicode(), u"TIBCBlob.GetSizeAnsi on an 8-bit blob");
  if (FNeedReadBlob) ReadBlob();
  return TCompressedBlob::GetSizeAnsi();
}

void TIBCBlob::Clear() {
  FNeedReadBlob = false;
  TCompressedBlob::Clear();
}

void TIBCBlob::Truncate(uint32_t NewSize) {
  if (NewSize > 0)
    CheckValue();
  else
    FNeedReadBlob = false;
  TCompressedBlob::Truncate(NewSize);
  if (FStreamed) FID = 0;
}

}  // namespace dbx
