/* IBCCall: the loaded client library, its typed entry points, the client
 * version, and the client's character sets and string conversions.
 *
 * The driver never links against the InterBase/Firebird client library. A
 * `TGDS` opens one library file with dlopen, binds every client-API entry
 * point by name into a typed field named after it, and reads and parses the
 * client version, which decides what gets bound (the version gates). The
 * process-wide `IBCCall::GDSList` holds one `TGDS` per file name and owns
 * them; a library once opened is never closed. Every object that keeps a
 * `TGDS` pointer registers a release notification and forgets the record
 * when told (see `TGDSList`). A file that lacks the client's essential
 * entry points is refused and never listed.
 *
 * Every call into the client library goes through a `TEntryPoint` field of
 * a `TGDS`. A field that its library or a gate left unbound raises
 * "GDS function is not linked" when called; nothing is ever called through
 * a pointer of the wrong type.
 *
 * The second half of the module is the character-set table (`CharsetTable`,
 * id -> code page) and the routines that move text between the system's
 * UTF-16 strings and the byte strings of the client library: a
 * connection's statement texts, names and server messages in its code page
 * (EncodeClientText, DecodeClientText), other client strings in UTF-8 or
 * the system code page. The system code page is the locale's character set
 * (UTF-8 when the locale names none); other code pages are converted with
 * iconv.
 *
 * This header shows the client API's types (ibase.h). Headers that the core
 * and the driver layer include forward-declare `TGDS` instead. */
#pragma once

#include <ibase.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCCharScan.h"

namespace dbx {

class TGDS;

namespace IBCCall {
// Raises the general exception "GDS function is not linked".
[[noreturn]] void GDSNotLinked();

// Set while a test has a fault armed (see the fault injection below); the
// call operator reads it with one relaxed load and nothing else otherwise.
inline std::atomic<bool> FaultsArmed{false};
// Called by the call operator only while FaultsArmed: 0 when this call of
// the client function Name goes through; otherwise the armed error number,
// and Status (when not null) holds the armed status vector.
// ReachClient is set when the failed call must still reach the client
// (a statement release under a lost connection, see TFaultPlan).
ISC_STATUS TakeFault(const char* Name, ISC_STATUS* Status, bool& ReachClient) noexcept;
// Runs Call and then puts back the status vector it may have overwritten.
template <typename F>
void CallKeepingStatus(ISC_STATUS* Status, F&& Call) {
  ISC_STATUS saved[ISC_STATUS_LENGTH];
  if (Status) std::copy(Status, Status + ISC_STATUS_LENGTH, saved);
  Call();
  if (Status) std::copy(saved, saved + ISC_STATUS_LENGTH, Status);
}

// True for a client function that reports through a status vector: it
// returns ISC_STATUS and takes the vector as its first argument. Only these
// can be made to fail.
template <typename R, typename... A>
inline constexpr bool IsStatusCall =
    std::is_same_v<R, ISC_STATUS> &&
    sizeof...(A) > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<A..., void>>, ISC_STATUS*>;
}  // namespace IBCCall

/* ---- Typed entry points ------------------------------------------------ */

// The untyped part of an entry point: the bound address or none.
class TEntryPointBase {
 public:
  TEntryPointBase() = default;
  TEntryPointBase(const TEntryPointBase&) = delete;
  TEntryPointBase& operator=(const TEntryPointBase&) = delete;

  // True when an entry point of the library is bound to this field.
  bool IsLinked() const noexcept { return FAddress != nullptr; }
  // The bound address (nullptr when unbound); for comparison only.
  void* Address() const noexcept { return FAddress; }
  // The client function's name as bound ("isc_dsql_fetch"); empty before
  // binding.
  const char* Name() const noexcept { return FName; }

 protected:
  void* FAddress = nullptr;
  const char* FName = "";

 private:
  friend class TGDS;  // binds and unbinds
};

template <typename Sig>
class TEntryPoint;

// One client-API function of signature R(A...). Calling an unbound entry
// point raises "GDS function is not linked". This call operator is the
// single place through which the driver reaches the client library, and
// where a test's armed fault (IBCCall::ArmFault) takes the place of a
// status-vector call: the client is not called, the armed vector is written
// to the caller's status vector and its error number returned.
template <typename R, typename... A>
class TEntryPoint<R(A...)> : public TEntryPointBase {
 public:
  R operator()(A... Args) const {
    if (!FAddress) IBCCall::GDSNotLinked();
    if constexpr (IBCCall::IsStatusCall<R, A...>) {
      if (IBCCall::FaultsArmed.load(std::memory_order_relaxed)) [[unlikely]] {
        ISC_STATUS* status = std::get<0>(std::forward_as_tuple(Args...));
        bool reachClient = false;
        if (const ISC_STATUS fault = IBCCall::TakeFault(FName, status, reachClient)) {
          if (reachClient)
            IBCCall::CallKeepingStatus(status, [&] { reinterpret_cast<R (*)(A...)>(FAddress)(Args...); });
          return fault;
        }
      }
    }
    return reinterpret_cast<R (*)(A...)>(FAddress)(Args...);
  }
};

// The same for a function with a variable argument list.
template <typename R, typename... A>
class TEntryPoint<R(A..., ...)> : public TEntryPointBase {
 public:
  template <typename... V>
  R operator()(A... Args, V... Rest) const {
    if (!FAddress) IBCCall::GDSNotLinked();
    return reinterpret_cast<R (*)(A..., ...)>(FAddress)(Args..., Rest...);
  }
};

/* Signatures of the InterBase-only entry points, which Firebird's header
 * does not declare. Descriptor arguments of the second generation are
 * passed as the caller's descriptor buffer. */
namespace IBCCall {
using TBlobDefaultDesc2 = void(void* Desc, const ISC_UCHAR* Table, const ISC_UCHAR* Column);
using TBlobGenBpb2 = ISC_STATUS(ISC_STATUS* Status, const void* ToDesc, const void* FromDesc,
                                ISC_USHORT BufferLength, ISC_UCHAR* Buffer, ISC_USHORT* Length);
using TBlobLookupDesc2 = ISC_STATUS(ISC_STATUS* Status, isc_db_handle* Db, isc_tr_handle* Tr,
                                    const ISC_UCHAR* Table, const ISC_UCHAR* Column, void* Desc,
                                    ISC_UCHAR* Global);
using TBlobSetDesc2 = ISC_STATUS(ISC_STATUS* Status, const ISC_UCHAR* Table, const ISC_UCHAR* Column,
                                 short SubType, short Charset, short SegmentSize, void* Desc);
using TSavepoint = ISC_STATUS(ISC_STATUS* Status, isc_tr_handle* Tr, const ISC_SCHAR* Name);
using TRollbackSavepoint = ISC_STATUS(ISC_STATUS* Status, isc_tr_handle* Tr, const ISC_SCHAR* Name,
                                      ISC_USHORT Option);
using TBatchExecuteImmed = ISC_STATUS(ISC_STATUS* Status, isc_db_handle* Db, isc_tr_handle* Tr, ISC_USHORT Dialect,
                                      ISC_ULONG Count, ISC_SCHAR** Statements, ISC_ULONG* RowsAffected);
using TBatchExecute = ISC_STATUS(ISC_STATUS* Status, isc_tr_handle* Tr, isc_stmt_handle* Stmt, ISC_USHORT Dialect,
                                 XSQLDA* InDA, ISC_USHORT Rows, XSQLVAR** BatchVars, ISC_ULONG* RowsAffected);
using TXmlFetch = ISC_STATUS(ISC_STATUS* Status, isc_stmt_handle* Stmt, ISC_USHORT DAVersion, XSQLDA* OutDA,
                             void* XmlDA);
using TXmlBufferFetch = int(ISC_STATUS* Status, isc_stmt_handle* Stmt, ISC_SCHAR* Buffer, int BufferSize,
                            ISC_USHORT DAVersion, XSQLDA* OutDA, void* XmlDA);
}  // namespace IBCCall

/* ---- Client version ---------------------------------------------------- */

// A client version number in fixed point with four decimal places
// (2.5 is 25000, 7.1 is 71000).
constexpr int64_t FixedVersion(int Whole, int Tenths = 0) {
  return int64_t{Whole} * 10000 + int64_t{Tenths} * 1000;
}

// What the client library says about its version.
struct TClientVersion {
  bool IsFirebird = false;      // the version text names Firebird
  std::u16string PlatformCode;  // first two characters of the text ("li")
  char16_t Distribution = 0;    // fourth character of the text
  std::u16string VersionStr;    // "5"/"6" from the gates; "major.minor"; or Firebird's number
  int64_t Version = 0;          // the number the gates compare, see FixedVersion
  int32_t Major = 0, Minor = 0, MinorMinor = 0, Build = 0;  // digit groups of the text
};

// The client's own major and minor version numbers.
struct TClientMajorMinor {
  int Major = 0;
  int Minor = 0;
};

/* ---- Release notifications --------------------------------------------- */

// Run when a client library record goes away; identified by Data (the
// registering object), not by Code.
struct TGDSNotificationEvent {
  std::function<void()> Code;
  const void* Data = nullptr;
};

/* ---- TGDS -------------------------------------------------------------- */

/* One loaded client library: the dlopen handle, the client version and one
 * typed field per client-API entry point. Created by `TGDSList::GetGDS`,
 * which shares it among all connections of the process; lives until the list
 * is cleared, retired or destroyed. The fields are written only while the
 * library is bound (under the list lock) and when it is released or
 * disabled. */
class TGDS {
 public:
  // Opens LibFile (trimmed of characters <= U+0020; empty: the default
  // name, then the runtime name) and binds it. Raises "Cannot load client
  // library: <name> (<the loader's reason>)" naming each file tried, and "Cannot
  // load client library: <name> is not a client library (<entry point> is
  // missing)" when the file lacks one of the entry points every client has.
  explicit TGDS(std::u16string_view LibFile);
  TGDS(const TGDS&) = delete;
  TGDS& operator=(const TGDS&) = delete;
  // Runs every release notification, last registered first, then releases
  // the library record. Never closes the library. Never throws.
  ~TGDS();

  // Adds Event unless one with the same Data is registered.
  void RegisterNotification(const TGDSNotificationEvent& Event);
  // Removes the first registration with this Data; nothing when none.
  void UnRegisterNotification(const void* Data);
  // Number of registrations (for checks).
  int NotificationCount() const;

  // Stops every further call into the client library: all entry points
  // become unbound and AlerterFatalError is set, so owners that release
  // server resources skip their client calls. Used when the process tears
  // down its statics, when the client library may have shut itself down.
  void DisableClientCalls() noexcept;
  // Runs every release notification, last registered first, unregistering
  // each. Never throws.
  void RunNotifications() noexcept;

  // Set by DisableClientCalls: detach, commit, rollback and statement
  // release skip their client calls.
  bool AlerterFatalError() const noexcept { return FAlerterFatalError; }

  // Turns a status vector into texts. ErrorNumber := the low 32 bits of
  // status word 1; SQLErrorMsg := the client's text for the SQL code
  // ErrorCode (isc_sqlcode of the vector); ErrorMsg := one line per status
  // cluster, joined by a lone carriage return (no trailing one; empty when
  // the vector holds no cluster). Texts are read in CodePage (0: the
  // system's) by IBCCall::DecodeClientText, each at most 4095 bytes: the
  // server writes the names in its messages in the attachment's set.
  // StatusVector must be a well-formed vector (ending in isc_arg_end); it
  // is not changed.
  void GetIBError(int32_t ErrorCode, uint16_t CodePage, int32_t& ErrorNumber, const ISC_STATUS* StatusVector,
                  std::u16string& ErrorMsg, std::u16string& SQLErrorMsg);

  const TClientVersion& ClientVersion() const noexcept { return FClientVersion; }
  // The option that cancelling a running statement passes: 3 when the
  // client has fb_cancel_operation, else 4 (and cancel is unsupported).
  ISC_USHORT CancelOption() const noexcept { return FCancelOption; }
  // The file name opened (trimmed; the default name when none was given).
  const std::u16string& GDSDLL() const noexcept { return FGDSDLL; }
  void* hIBCLib() const noexcept { return FhIBCLib; }

  // Client-API entry points, one field per function, named after it.
  // With a client of version 7.0 or later the six isc_array_* fields hold
  // the functions of the second descriptor generation (isc_array_*2): the
  // caller then passes a descriptor buffer of that form in the
  // ISC_ARRAY_DESC* argument, as the array descriptor accessor does.
  TEntryPoint<decltype(::isc_attach_database)> isc_attach_database;
  TEntryPoint<decltype(::isc_array_gen_sdl)> isc_array_gen_sdl;
  TEntryPoint<decltype(::isc_array_get_slice)> isc_array_get_slice;
  TEntryPoint<decltype(::isc_array_lookup_bounds)> isc_array_lookup_bounds;
  TEntryPoint<decltype(::isc_array_lookup_desc)> isc_array_lookup_desc;
  TEntryPoint<decltype(::isc_array_set_desc)> isc_array_set_desc;
  TEntryPoint<decltype(::isc_array_put_slice)> isc_array_put_slice;
  TEntryPoint<decltype(::isc_blob_default_desc)> isc_blob_default_desc;
  TEntryPoint<IBCCall::TBlobDefaultDesc2> isc_blob_default_desc2;
  TEntryPoint<decltype(::isc_blob_gen_bpb)> isc_blob_gen_bpb;
  TEntryPoint<IBCCall::TBlobGenBpb2> isc_blob_gen_bpb2;
  TEntryPoint<decltype(::isc_blob_info)> isc_blob_info;
  TEntryPoint<decltype(::isc_blob_lookup_desc)> isc_blob_lookup_desc;
  TEntryPoint<IBCCall::TBlobLookupDesc2> isc_blob_lookup_desc2;
  TEntryPoint<decltype(::isc_blob_set_desc)> isc_blob_set_desc;
  TEntryPoint<IBCCall::TBlobSetDesc2> isc_blob_set_desc2;
  TEntryPoint<decltype(::isc_cancel_blob)> isc_cancel_blob;
  TEntryPoint<decltype(::isc_cancel_events)> isc_cancel_events;
  TEntryPoint<decltype(::isc_close_blob)> isc_close_blob;
  TEntryPoint<decltype(::isc_commit_retaining)> isc_commit_retaining;
  TEntryPoint<decltype(::isc_commit_transaction)> isc_commit_transaction;
  TEntryPoint<decltype(::isc_create_blob2)> isc_create_blob2;
  TEntryPoint<decltype(::isc_database_info)> isc_database_info;
  TEntryPoint<decltype(::isc_decode_date)> isc_decode_date;
  TEntryPoint<decltype(::isc_decode_sql_date)> isc_decode_sql_date;
  TEntryPoint<decltype(::isc_decode_sql_time)> isc_decode_sql_time;
  TEntryPoint<decltype(::isc_detach_database)> isc_detach_database;
  TEntryPoint<decltype(::isc_drop_database)> isc_drop_database;
  TEntryPoint<decltype(::isc_dsql_alloc_statement2)> isc_dsql_alloc_statement2;
  TEntryPoint<decltype(::isc_dsql_describe)> isc_dsql_describe;
  TEntryPoint<decltype(::isc_dsql_describe_bind)> isc_dsql_describe_bind;
  TEntryPoint<decltype(::isc_dsql_execute)> isc_dsql_execute;
  TEntryPoint<decltype(::isc_dsql_execute2)> isc_dsql_execute2;
  TEntryPoint<decltype(::isc_dsql_execute_immediate)> isc_dsql_execute_immediate;
  TEntryPoint<decltype(::isc_dsql_exec_immed2)> isc_dsql_exec_immed2;
  TEntryPoint<decltype(::isc_dsql_fetch)> isc_dsql_fetch;
  TEntryPoint<decltype(::isc_dsql_free_statement)> isc_dsql_free_statement;
  TEntryPoint<decltype(::isc_dsql_prepare)> isc_dsql_prepare;
  TEntryPoint<decltype(::isc_dsql_set_cursor_name)> isc_dsql_set_cursor_name;
  TEntryPoint<decltype(::isc_dsql_sql_info)> isc_dsql_sql_info;
  TEntryPoint<decltype(::isc_encode_date)> isc_encode_date;
  TEntryPoint<decltype(::isc_encode_sql_date)> isc_encode_sql_date;
  TEntryPoint<decltype(::isc_encode_sql_time)> isc_encode_sql_time;
  TEntryPoint<decltype(::isc_seek_blob)> isc_seek_blob;
  // Firebird marks isc_interprete deprecated; the driver still uses it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  TEntryPoint<decltype(::isc_interprete)> isc_interprete;
#pragma GCC diagnostic pop
  TEntryPoint<decltype(::isc_open_blob2)> isc_open_blob2;
  TEntryPoint<IBCCall::TSavepoint> isc_release_savepoint;
  TEntryPoint<decltype(::isc_rollback_retaining)> isc_rollback_retaining;
  TEntryPoint<IBCCall::TRollbackSavepoint> isc_rollback_savepoint;
  TEntryPoint<decltype(::isc_rollback_transaction)> isc_rollback_transaction;
  TEntryPoint<decltype(::isc_prepare_transaction)> isc_prepare_transaction;
  TEntryPoint<decltype(::isc_prepare_transaction2)> isc_prepare_transaction2;
  TEntryPoint<decltype(::isc_transaction_info)> isc_transaction_info;
  TEntryPoint<decltype(::isc_put_segment)> isc_put_segment;
  TEntryPoint<decltype(::isc_get_segment)> isc_get_segment;
  TEntryPoint<decltype(::isc_que_events)> isc_que_events;
  TEntryPoint<decltype(::isc_event_counts)> isc_event_counts;
  TEntryPoint<decltype(::isc_event_block)> isc_event_block;
  TEntryPoint<decltype(::isc_free)> isc_free;
  TEntryPoint<decltype(::isc_start_multiple)> isc_start_multiple;
  TEntryPoint<IBCCall::TSavepoint> isc_start_savepoint;
  TEntryPoint<decltype(::isc_sqlcode)> isc_sqlcode;
  TEntryPoint<decltype(::isc_sql_interprete)> isc_sql_interprete;
  TEntryPoint<decltype(::isc_get_client_version)> isc_get_client_version;
  TEntryPoint<decltype(::isc_get_client_major_version)> isc_get_client_major_version;
  TEntryPoint<decltype(::isc_get_client_minor_version)> isc_get_client_minor_version;
  TEntryPoint<IBCCall::TBatchExecuteImmed> isc_dsql_batch_execute_immed;
  TEntryPoint<IBCCall::TBatchExecute> isc_dsql_batch_execute;
  TEntryPoint<IBCCall::TXmlFetch> isc_dsql_xml_fetch;
  TEntryPoint<IBCCall::TXmlFetch> isc_dsql_xml_fetch_all;
  TEntryPoint<IBCCall::TXmlBufferFetch> isc_dsql_xml_buffer_fetch;
  TEntryPoint<decltype(::isc_service_attach)> isc_service_attach;
  TEntryPoint<decltype(::isc_service_detach)> isc_service_detach;
  TEntryPoint<decltype(::isc_service_query)> isc_service_query;
  TEntryPoint<decltype(::isc_service_start)> isc_service_start;
  // Unbound (cancel unsupported) when the client has no fb_cancel_operation.
  TEntryPoint<decltype(::fb_cancel_operation)> fb_cancel_operation;
  TEntryPoint<decltype(::fb_shutdown)> fb_shutdown;
  TEntryPoint<decltype(::isc_vax_integer)> isc_vax_integer;
  // The size-bounded form of isc_interprete, used by GetIBError; unbound in
  // a client that lacks it (InterBase).
  TEntryPoint<decltype(::fb_interpret)> fb_interpret;

 private:
  void LoadClientLibrary();
  void UnloadClientLibrary() noexcept;
  void BindEntryPoints();
  void BindVersionGates();
  void ReadClientVersion();
  // Binds Field to the library's Name; unbound when the library lacks it.
  void Bind(TEntryPointBase& Field, const char* Name);
  static void Unbind(TEntryPointBase& Field) noexcept { Field.FAddress = nullptr; }
  // Raises unless the entry points every client has are bound.
  void CheckIsClientLibrary() const;
  // Every entry-point field, for unbinding them all.
  std::array<TEntryPointBase*, 79> AllEntryPoints() noexcept;

  void* FhIBCLib = nullptr;
  std::atomic<bool> FAlerterFatalError{false};
  std::vector<TGDSNotificationEvent> FNotifications;
  TClientVersion FClientVersion;
  ISC_USHORT FCancelOption = 4;
  std::u16string FGDSDLL;
};

/* ---- TGDSList ---------------------------------------------------------- */

/* The locked list of loaded client libraries, one `TGDS` per file name,
 * owned. `GetGDS` holds the lock while a new library is opened and bound, so
 * threads asking for the same new library at once load it once.
 *
 * States: open --Retire--> retired. Retiring disables every library (no
 * further client call), then frees every record, which runs its release
 * notifications: every object that keeps a `TGDS` pointer (connections,
 * transactions) registers one and forgets the record when told. A retired
 * list loads nothing more. */
class TGDSList {
 public:
  TGDSList() = default;
  TGDSList(const TGDSList&) = delete;
  TGDSList& operator=(const TGDSList&) = delete;
  // Releases every library without calling into any of them (see
  // TGDS::DisableClientCalls): the list is destroyed with the process's
  // statics, after the client library may have shut down.
  ~TGDSList();

  // The entry whose file name equals LibFile (trimmed; compared without
  // regard to letter case); with an empty name the first entry, whatever
  // library it is; nullptr when none.
  TGDS* FindGDS(std::u16string_view LibFile);
  // FindGDS, else a new TGDS for LibFile appended to the list. Raises the
  // load failure, a library that failed to load or bind is not added; on a
  // retired list raises "The client libraries are released: the driver is
  // being unloaded".
  TGDS* GetGDS(std::u16string_view LibFile);
  // Destroys every entry (running its notifications) and empties the list.
  void Clear();
  // Disables every library and frees the records (see the states above).
  // Idempotent; never throws.
  void Retire() noexcept;
  bool Retired();
  int Count();

 private:
  TGDS* FindLocked(std::u16string_view Trimmed);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TGDS>> FList;
  bool FRetired = false;
};

/* ---- Fault injection (tests only) -------------------------------------- */

namespace IBCCall {

/* What a test arms: which status-vector call fails and what it reports.
 * Calls are counted per plan: every status-vector call whose client
 * function matches EntryPoint (any, when empty) counts, in the order the
 * process makes them. Call number FailAt fails (with FailOnwards, every
 * matching call from it on); FailAt 0 fails nothing and only counts, for a
 * first pass that learns how many calls a path makes. A failing call does
 * not reach the client, with one exception: with FailOnwards (a lost
 * connection) a statement release still reaches it before the armed status
 * is reported, as a client whose connection died still frees its local
 * statement; a statement left open in the client while its attachment
 * lives on would otherwise crash the client's own shutdown at exit. */
struct TFaultPlan {
  std::string EntryPoint;
  uint64_t FailAt = 0;
  bool FailOnwards = false;
  // The status vector the failing call hands back: isc_arg_gds, a nonzero
  // error number, further clusters, isc_arg_end; at most
  // ISC_STATUS_LENGTH words. Strings it points to must outlive the plan.
  std::vector<ISC_STATUS> Status;
};

// The status vector of one error number without arguments.
std::vector<ISC_STATUS> ErrorStatus(ISC_STATUS ErrorNumber);
// A lost connection: isc_network_error naming the host "faulted".
std::vector<ISC_STATUS> NetworkErrorStatus();

// Arms Plan in place of any armed one and restarts the count. Raises
// EAssertionFailed for a status vector that is not well formed. Safe to call
// from any thread while others call the client.
void ArmFault(TFaultPlan Plan);
// Disarms: every call reaches the client again. Never throws.
void DisarmFaults() noexcept;
// The matching calls counted since ArmFault (the failed ones included), and
// their client functions' names in call order (the first 1024).
uint64_t FaultCallCount();
std::vector<std::string> FaultCallNames();

}  // namespace IBCCall

/* ---- Module state and routines: loading -------------------------------- */

namespace IBCCall {

// The process-wide list of loaded client libraries. It is never destroyed:
// when the library's statics are torn down it is retired (TGDSList::Retire),
// and a late caller gets an error, never a destroyed list.
extern TGDSList& GDSList;

// Selects the default client library name; set by a connection before it
// asks for its library.
inline std::atomic<bool> FirebirdDatabaseDetected{false};
// Default file names by FirebirdDatabaseDetected (false, true).
inline constexpr std::array<std::u16string_view, 2> DefaultClientLibraries = {u"libfbclient.so",
                                                                              u"libfbclient.so"};
// Tried when no default name loads: the runtime client's own file name (a
// system with only the runtime client has no "libfbclient.so").
inline constexpr std::u16string_view RuntimeClientLibrary = u"libfbclient.so.2";

// The names a connection that names no library tries, in order: the
// default names by FirebirdDetected, then the runtime name.
std::array<std::u16string_view, 3> ClientLibraryNames(bool FirebirdDetected) noexcept;

// A library opened by OpenFirstLibrary and the name that opened it.
struct TOpenedLibrary {
  void* Handle;
  std::u16string Name;
};
// Opens the first of Names that loads (each name goes to dlopen as it is).
// Raises "Cannot load client library: <name> (<the loader's reason>)",
// every name tried in turn, separated by "; ", when none loads.
TOpenedLibrary OpenFirstLibrary(std::span<const std::u16string_view> Names);

// The library's address of Name; nullptr when the library has none.
void* GetEntryPoint(const TGDS& GDS, std::string_view Name);

// Parses a lower-cased client version text ("li-v3.0.7.3 firebird 3.0").
// MajorMinor is consulted only for a text that does not name Firebird.
// Raises EConvertError for a Firebird version number that is not a decimal
// number or a digit group too large for 32 bits. Independent of the locale;
// reads the text whole (no trailing character is dropped).
TClientVersion ParseClientVersion(std::string_view Text, const std::function<TClientMajorMinor()>& MajorMinor);
// The same with the major and minor version entry points of GDS.
TClientVersion ParseClientVersion(const TGDS& GDS, std::string_view Text);

/* ---- Character sets ---------------------------------------------------- */

}  // namespace IBCCall

// One row of the character-set table: the id as a Firebird server numbers
// it (its RDB$BYTES_PER_CHARACTER, code page and scan) and as an
// InterBase server does, which counts some ids otherwise. A code page of
// 0 means no conversion (raw bytes); 65001 is UTF-8. A width of 0 marks an
// id the server kind does not name.
struct TCharsetMap {
  uint16_t CharsetID;
  std::u16string_view CharSetName;
  int32_t CharSetWidth;  // bytes per character, with a Firebird server
  uint16_t FBCodePage;   // with a Firebird server
  uint16_t IBCodePage;   // with an InterBase server
  TCharScan FBScan;      // with a Firebird server
  int32_t IBWidth;       // bytes per character, with an InterBase server
  TCharScan IBScan;      // with an InterBase server
};

// The character-set ids this layer names (the server's RDB$CHARACTER_SET_ID;
// row i of IBCCall::CharsetTable describes id i, and the table is checked
// against these names). Firebird's public header does not define them.
enum TIBCCharsetId : uint16_t {
  csNone = 0,
  csOctets = 1,
  csAscii = 2,
  csUnicodeFSS = 3,
  csUTF8 = 4,
  csSJIS0208 = 5,
  csEUCJ0208 = 6,
  csIBUnicode8 = 8,  // an InterBase id, unnamed in Firebird
  csKSC5601 = 44,
  csBig5 = 56,
  csGB2312 = 57,
  csWin1256 = 59,  // UTF-8 (four bytes per character) on InterBase servers
  csKOI8U = 64,    // likewise two bytes on InterBase servers
  csGBK = 67,
  csCP943C = 68,
  csGB18030 = 69,
};

namespace IBCCall {

// Row i holds character set id i.
extern const std::array<TCharsetMap, 71> CharsetTable;

// The code page of character set CharsetId for a Firebird (IsFirebird) or
// InterBase server; False when the id is not in the table.
bool GetCharsetCodePage(int CharsetId, uint16_t& CodePage, bool IsFirebird);

// How character set CharsetId counts its characters on a Firebird
// (IsFirebird) or InterBase server: its most bytes a character (at least
// 1) and its scan. An id outside the table takes a byte a character.
struct TCharsetWidth {
  int32_t BytesPerChar = 1;
  TCharScan Scan = TCharScan::None;
};
TCharsetWidth GetCharsetWidth(int CharsetId, bool IsFirebird) noexcept;
// True when the two server kinds count character set CharsetId apart: only
// then does its width need the server kind.
bool CharsetWidthNeedsServerKind(int CharsetId) noexcept;

/* ---- Code pages -------------------------------------------------------- */

// The iconv name of the system code page: the locale's character set, UTF-8
// when the locale names none (the core's ANSI encoding).
const char* SystemCodePage();
// The iconv name of a code page of the character-set table; 0 gives the
// system code page; nullptr for a code page the driver does not know.
const char* CodePageCharset(uint16_t CodePage);
// The code page of UTF-8.
inline constexpr uint16_t kUtf8CodePage = 65001;
// True when the code page's character set (as CodePageCharset names it) is
// UTF-8: StringToCodePage then makes the text's UTF-8 form.
bool IsUtf8CodePage(uint16_t CodePage);

// Text to bytes in CodePage. Raises EConvertError for a character the
// code page cannot hold ("Character U+6F22 at unit offset 1 has no code in
// character set CP1252"), for a lone surrogate and for an unknown code
// page: a text is stored as given or not at all. ASCII text on a code
// page whose ASCII is itself (AsciiIsItself) goes as it is, unconverted.
std::string StringToCodePage(std::u16string_view S, uint16_t CodePage);
// Bytes in CodePage to text; malformed bytes become U+FFFD. Raises
// EConvertError for an unknown code page.
std::u16string CodePageToString(std::string_view Bytes, uint16_t CodePage);
// The same in the system code page (the core's ANSI encoding). With
// `Refuse` a lone surrogate in S raises EConvertError instead of becoming a
// replacement.
std::string StringToAnsi(std::u16string_view S, TTextErrors Errors = TTextErrors::Replace);
std::u16string AnsiToString(std::string_view Bytes);

/* ---- Texts of a connection --------------------------------------------- */

// A connection's statement texts, the names the driver hands the client
// library for it, and the names and messages the client hands back travel
// in one code page, the connection's (TGDSConnection::TextCodePage; 0 is
// the system's), by the code page's table (iconv's, with the corrections
// of the server's), on every set and whether the text is ASCII or not.
// One exception keeps a statement's syntax: an ASCII character that no
// code of the set reads back as itself goes as its ASCII byte, which the
// server's parser takes as syntax ("~=" on SJIS_0208, whose server reads
// 0x7E as U+203E; '%' on DOS864, which reads 0x25 as U+066A). So SJIS_0208
// sends '\' as 0x815F, which its server reads as '\', in every text.
//
// True when code page CodePage reads each ASCII code (0x01-0x7F) as that
// character and writes each ASCII character as that code: ASCII text is
// then its own bytes, both ways. Decided once per code page, from its
// table: for 0 the system code page's (a Shift-JIS locale's reads 0x5C as
// U+00A5), true for UTF-8, false for a code page the driver does not know.
bool AsciiIsItself(uint16_t CodePage);
// S as the bytes of a statement text or name in CodePage, by the rule
// above: on a code page whose ASCII is itself, ASCII text as it is without
// converting; other text by the code page's table. Raises EConvertError
// for a character that has no code there (other than the ASCII exception),
// for a lone surrogate and for an unknown code page, so that a text goes
// as given or not at all.
std::string EncodeClientText(std::u16string_view S, uint16_t CodePage);
// Bytes in CodePage as text, by the code page's table (ASCII as it is
// where AsciiIsItself), or AnsiToString for 0; malformed ones become
// U+FFFD. Raises EConvertError for a code page the driver does not know.
std::u16string DecodeClientText(std::string_view Bytes, uint16_t CodePage);

/* ---- Client string conversions ----------------------------------------- */

// Decodes UTF-8 into UTF-16 as core/TextConv.h groups it and returns the
// bytes written to Dest, terminator included. Stops at a zero byte, at the
// end of Source, or when the next character does not fit. With AddNull a
// zero unit follows; when Dest is full it replaces the last character.
// Never writes past DestBytes. Malformed UTF-8 raises EAssertionFailed
// ("Utf8ToWs: ...").
int Utf8ToWs(const void* Source, int SourceBytes, void* Dest, int DestBytes, bool AddNull);

// A secret (a password) as a client string: UTF-8 when UseUnicode, else
// the system code page (characters it cannot hold become
// '?', lone surrogates U+FFFD in UTF-8; with `Refuse` either raises
// EConvertError, as StringToCodePage does). The bytes are written straight
// into one buffer sized up front, never through a growing or intermediate
// copy, and that buffer is wiped when the object goes, also when the
// constructor raises. Move-only.
class TSecretCBuf {
 public:
  TSecretCBuf(std::u16string_view S, bool UseUnicode, TTextErrors Errors = TTextErrors::Replace);
  TSecretCBuf(TSecretCBuf&& Other) noexcept;
  TSecretCBuf& operator=(TSecretCBuf&&) = delete;
  TSecretCBuf(const TSecretCBuf&) = delete;
  TSecretCBuf& operator=(const TSecretCBuf&) = delete;
  ~TSecretCBuf();

  std::string_view Bytes() const noexcept { return {FData.get(), FLength}; }
  // The whole buffer, for checks that nothing else is left in it.
  size_t Capacity() const noexcept { return FCapacity; }

 private:
  std::unique_ptr<char[]> FData;
  size_t FCapacity = 0;
  size_t FLength = 0;
};

// Decodes at most DestChars - 1 characters of UTF-8, converts them to the
// system code page and copies at most DestChars - 1 bytes, never half a
// character, followed by a zero byte. Returns the bytes copied + 1; 0 (and
// nothing written) when DestChars < 1.
int Utf8ToAnsiBuf(const void* Source, int SourceBytes, void* Dest, int DestChars);
// The UTF-8 form of the zero-terminated Source, at most DestBytes bytes and
// never half a sequence, no terminator. Returns the bytes copied; 0 for
// nullptr. A lone surrogate anywhere in Source raises EConvertError.
int WideToUtf8Buf(const char16_t* Source, void* Dest, int DestBytes);
// The same for zero-terminated text in the system code page; when that is
// UTF-8, malformed UTF-8 anywhere in Source raises EConvertError.
int AnsiToUtf8Buf(const char* Source, void* Dest, int DestBytes);

}  // namespace IBCCall
}  // namespace dbx
