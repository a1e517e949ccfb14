/* IBCCall: loading and binding the client library, the client version, the
 * character-set table and the client string conversions (see IBCCall.h). */
#include "interbase/IBCCall.h"

#include <dlfcn.h>
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "core/CLRClasses.h"
#include "core/CRFunctions.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "core/Unicode.h"

namespace dbx {

namespace {

// Guards every notification list of every TGDS. Defined before GDSList so
// that it outlives the list's destruction.
std::recursive_mutex NotificationLock;

// dlopen of a file name in the system code page, lazy binding. A name with
// a zero character cannot name a file and opens nothing. When nothing
// opens, Why gets the loader's reason (without the file name it may start
// with).
void* OpenLibrary(std::u16string_view Name, std::u16string& Why) {
  if (Name.find(u'\0') != std::u16string_view::npos) {
    Why = u"the name holds a zero character";
    return nullptr;
  }
  const std::string file = IBCCall::StringToAnsi(Name);
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_LAZY);
  if (!handle) {
    const char* error = dlerror();  // also clears the loader's error state
    std::string_view reason = error ? error : "unknown reason";
    if (reason.starts_with(file + ": ")) reason.remove_prefix(file.size() + 2);
    Why = IBCCall::AnsiToString(reason);
  }
  return handle;
}

}  // namespace

/* ---- TGDS -------------------------------------------------------------- */

std::array<std::u16string_view, 3> IBCCall::ClientLibraryNames(bool FirebirdDetected) noexcept {
  const size_t first = FirebirdDetected ? 1 : 0;
  return {DefaultClientLibraries[first], DefaultClientLibraries[1 - first], RuntimeClientLibrary};
}

IBCCall::TOpenedLibrary IBCCall::OpenFirstLibrary(std::span<const std::u16string_view> Names) {
  std::u16string tried;
  for (auto it = Names.begin(); it != Names.end(); ++it) {
    const std::u16string_view name = *it;
    if (std::find(Names.begin(), it, name) != it) continue;  // tried already
    std::u16string why;
    if (void* handle = OpenLibrary(name, why)) return {handle, std::u16string(name)};
    if (!tried.empty()) tried += u"; ";
    tried += std::u16string(name) + u" (" + why + u")";
  }
  throw Exception(u"Cannot load client library: " + tried);
}

void IBCCall::GDSNotLinked() { throw Exception(u"GDS function is not linked"); }

/* ---- Fault injection --------------------------------------------------- */

/* The armed plan and its count live behind one lock; the call operator
 * takes it only while FaultsArmed is set, so unarmed calls never touch it.
 * A call that read FaultsArmed just before a disarm finds no plan here and
 * goes through. */
namespace {
constexpr size_t MaxFaultCallNames = 1024;

struct TFaultState {
  std::mutex Lock;
  bool Armed = false;
  IBCCall::TFaultPlan Plan;
  uint64_t Count = 0;
  std::vector<std::string> Names;
};

TFaultState& FaultState() {
  static TFaultState state;
  return state;
}

// isc_arg_gds, a nonzero number, whole clusters, isc_arg_end, within the
// client's vector length.
bool WellFormedStatus(const std::vector<ISC_STATUS>& Status) {
  if (Status.size() < 3 || Status.size() > ISC_STATUS_LENGTH) return false;
  if (Status[0] != isc_arg_gds || Status[1] == 0) return false;
  size_t i = 2;
  while (i < Status.size() && Status[i] != isc_arg_end) i += 2;
  return i == Status.size() - 1;
}
}  // namespace

std::vector<ISC_STATUS> IBCCall::ErrorStatus(ISC_STATUS ErrorNumber) {
  return {isc_arg_gds, ErrorNumber, isc_arg_end};
}

std::vector<ISC_STATUS> IBCCall::NetworkErrorStatus() {
  static const char host[] = "faulted";
  return {isc_arg_gds, isc_network_error, isc_arg_string, reinterpret_cast<ISC_STATUS>(host), isc_arg_end};
}

void IBCCall::ArmFault(TFaultPlan Plan) {
  DBX_ASSERT(Plan.FailAt == 0 || WellFormedStatus(Plan.Status), u"ArmFault: malformed status vector");
  TFaultState& state = FaultState();
  const std::lock_guard lock(state.Lock);
  state.Plan = std::move(Plan);
  state.Count = 0;
  state.Names.clear();
  state.Armed = true;
  FaultsArmed.store(true, std::memory_order_relaxed);
}

void IBCCall::DisarmFaults() noexcept {
  TFaultState& state = FaultState();
  const std::lock_guard lock(state.Lock);
  FaultsArmed.store(false, std::memory_order_relaxed);
  state.Armed = false;
}

uint64_t IBCCall::FaultCallCount() {
  TFaultState& state = FaultState();
  const std::lock_guard lock(state.Lock);
  return state.Count;
}

std::vector<std::string> IBCCall::FaultCallNames() {
  TFaultState& state = FaultState();
  const std::lock_guard lock(state.Lock);
  return state.Names;
}

ISC_STATUS IBCCall::TakeFault(const char* Name, ISC_STATUS* Status, bool& ReachClient) noexcept {
  TFaultState& state = FaultState();
  const std::lock_guard lock(state.Lock);
  const TFaultPlan& plan = state.Plan;
  if (!state.Armed || (!plan.EntryPoint.empty() && plan.EntryPoint != Name)) return 0;
  const uint64_t n = ++state.Count;
  if (state.Names.size() < MaxFaultCallNames) {
    try {
      state.Names.emplace_back(Name);
    } catch (...) {
      // the name log is for messages only
    }
  }
  if (plan.FailAt == 0 || n < plan.FailAt || (n > plan.FailAt && !plan.FailOnwards)) return 0;
  if (Status) std::copy(plan.Status.begin(), plan.Status.end(), Status);
  ReachClient = plan.FailOnwards && std::string_view(Name) == "isc_dsql_free_statement";
  return plan.Status[1];
}

TGDS::TGDS(std::u16string_view LibFile) : FGDSDLL(CRFunctions::Trim(LibFile)) { LoadClientLibrary(); }

TGDS::~TGDS() {
  RunNotifications();
  UnloadClientLibrary();
}

/* The file name is the host's "VendorLib" setting, used as given, or, when
 * the host names none, the default name and then the runtime client's name
 * (a system with only the runtime client has no development name). A name
 * that does not load is reported with the loader's reason. Choosing which library is loaded is the feature, and
 * the setting is a trusted setting of the host: the name goes to dlopen unchanged, with no search path,
 * environment or registry look-up beyond what dlopen itself does. Keep it that way. */
void TGDS::LoadClientLibrary() {
  if (FGDSDLL.empty()) {
    IBCCall::TOpenedLibrary opened =
        IBCCall::OpenFirstLibrary(IBCCall::ClientLibraryNames(IBCCall::FirebirdDatabaseDetected));
    FhIBCLib = opened.Handle;
    FGDSDLL = std::move(opened.Name);
  } else {
    const std::u16string_view name[] = {FGDSDLL};
    FhIBCLib = IBCCall::OpenFirstLibrary(name).Handle;
  }
  BindEntryPoints();
}

// The library stays mapped until the process ends: never dlclose.
void TGDS::UnloadClientLibrary() noexcept {
  for (TEntryPointBase* field : AllEntryPoints()) Unbind(*field);
  FhIBCLib = nullptr;
  FClientVersion.VersionStr.clear();
  FClientVersion.Version = 0;
}

void TGDS::DisableClientCalls() noexcept {
  FAlerterFatalError = true;
  for (TEntryPointBase* field : AllEntryPoints()) Unbind(*field);
}

void TGDS::Bind(TEntryPointBase& Field, const char* Name) {
  Field.FAddress = IBCCall::GetEntryPoint(*this, Name);
  Field.FName = Name;
}

void TGDS::BindEntryPoints() {
  Bind(isc_sqlcode, "isc_sqlcode");
  Bind(isc_sql_interprete, "isc_sql_interprete");
  Bind(isc_interprete, "isc_interprete");
  Bind(fb_interpret, "fb_interpret");
  Bind(isc_blob_info, "isc_blob_info");
  Bind(isc_open_blob2, "isc_open_blob2");
  Bind(isc_close_blob, "isc_close_blob");
  Bind(isc_seek_blob, "isc_seek_blob");
  Bind(isc_create_blob2, "isc_create_blob2");
  Bind(isc_cancel_blob, "isc_cancel_blob");
  Bind(isc_get_segment, "isc_get_segment");
  Bind(isc_put_segment, "isc_put_segment");
  Bind(isc_array_gen_sdl, "isc_array_gen_sdl");
  Bind(isc_array_get_slice, "isc_array_get_slice");
  Bind(isc_array_lookup_bounds, "isc_array_lookup_bounds");
  Bind(isc_array_lookup_desc, "isc_array_lookup_desc");
  Bind(isc_array_set_desc, "isc_array_set_desc");
  Bind(isc_array_put_slice, "isc_array_put_slice");
  Bind(isc_blob_default_desc, "isc_blob_default_desc");
  Bind(isc_blob_gen_bpb, "isc_blob_gen_bpb");
  Bind(isc_blob_lookup_desc, "isc_blob_lookup_desc");
  Bind(isc_blob_set_desc, "isc_blob_set_desc");
  Bind(isc_decode_date, "isc_decode_date");
  Bind(isc_encode_date, "isc_encode_date");
  Bind(isc_dsql_free_statement, "isc_dsql_free_statement");
  Bind(isc_dsql_execute2, "isc_dsql_execute2");
  Bind(isc_dsql_execute, "isc_dsql_execute");
  Bind(isc_dsql_set_cursor_name, "isc_dsql_set_cursor_name");
  Bind(isc_dsql_fetch, "isc_dsql_fetch");
  Bind(isc_dsql_sql_info, "isc_dsql_sql_info");
  Bind(isc_dsql_alloc_statement2, "isc_dsql_alloc_statement2");
  Bind(isc_dsql_prepare, "isc_dsql_prepare");
  Bind(isc_dsql_describe_bind, "isc_dsql_describe_bind");
  Bind(isc_dsql_describe, "isc_dsql_describe");
  Bind(isc_dsql_execute_immediate, "isc_dsql_execute_immediate");
  Bind(isc_dsql_exec_immed2, "isc_dsql_exec_immed2");
  Bind(isc_drop_database, "isc_drop_database");
  Bind(isc_detach_database, "isc_detach_database");
  Bind(isc_attach_database, "isc_attach_database");
  Bind(isc_database_info, "isc_database_info");
  Bind(isc_start_multiple, "isc_start_multiple");
  Bind(isc_commit_transaction, "isc_commit_transaction");
  Bind(isc_commit_retaining, "isc_commit_retaining");
  Bind(isc_rollback_transaction, "isc_rollback_transaction");
  Bind(isc_prepare_transaction, "isc_prepare_transaction");
  Bind(isc_prepare_transaction2, "isc_prepare_transaction2");
  Bind(isc_transaction_info, "isc_transaction_info");
  Bind(isc_que_events, "isc_que_events");
  Bind(isc_event_counts, "isc_event_counts");
  Bind(isc_cancel_events, "isc_cancel_events");
  Bind(isc_event_block, "isc_event_block");
  Bind(isc_free, "isc_free");
  CheckIsClientLibrary();
  BindVersionGates();
  Bind(isc_service_attach, "isc_service_attach");
  Bind(isc_service_detach, "isc_service_detach");
  Bind(isc_service_query, "isc_service_query");
  Bind(isc_service_start, "isc_service_start");
  // The XML-fetch functions live in a library that is never loaded: their
  // fields stay unbound.
  Bind(isc_vax_integer, "isc_vax_integer");
}

/* A file that lacks these is not a client library: nothing could attach,
 * end a transaction or report an error through it. */
void TGDS::CheckIsClientLibrary() const {
  const std::pair<const TEntryPointBase*, std::u16string_view> essential[] = {
      {&isc_attach_database, u"isc_attach_database"},
      {&isc_detach_database, u"isc_detach_database"},
      {&isc_database_info, u"isc_database_info"},
      {&isc_start_multiple, u"isc_start_multiple"},
      {&isc_commit_transaction, u"isc_commit_transaction"},
      {&isc_rollback_transaction, u"isc_rollback_transaction"},
      {&isc_sqlcode, u"isc_sqlcode"},
      {&isc_sql_interprete, u"isc_sql_interprete"},
      {&isc_interprete, u"isc_interprete"},
  };
  for (const auto& [field, name] : essential)
    if (!field->IsLinked())
      throw Exception(u"Cannot load client library: " + FGDSDLL + u" is not a client library (" +
                      std::u16string(name) + u" is missing)");
}

/* The gates, in binding order. Each tests what is bound or the version read
 * so far; the fields of a closed gate stay unbound (a TGDS binds once, on
 * fresh fields). A client without fb_cancel_operation cannot cancel: its
 * cancel field stays unbound rather than pointing at a function of another
 * signature. */
void TGDS::BindVersionGates() {
  Bind(fb_cancel_operation, "fb_cancel_operation");
  FCancelOption = fb_cancel_operation.IsLinked() ? 3 : 4;
  Bind(fb_shutdown, "fb_shutdown");

  Bind(isc_rollback_retaining, "isc_rollback_retaining");
  if (isc_rollback_retaining.IsLinked()) {
    FClientVersion.Version = FixedVersion(6);
    FClientVersion.VersionStr = u"6";
    Bind(isc_decode_sql_date, "isc_decode_sql_date");
    Bind(isc_decode_sql_time, "isc_decode_sql_time");
    Bind(isc_encode_sql_date, "isc_encode_sql_date");
    Bind(isc_encode_sql_time, "isc_encode_sql_time");
  } else {
    FClientVersion.Version = FixedVersion(5);
    FClientVersion.VersionStr = u"5";
  }

  Bind(isc_get_client_version, "isc_get_client_version");
  if (isc_get_client_version.IsLinked()) {
    Bind(isc_get_client_major_version, "isc_get_client_major_version");
    Bind(isc_get_client_minor_version, "isc_get_client_minor_version");
    ReadClientVersion();
  }

  const int64_t version = FClientVersion.Version;
  if (version >= FixedVersion(7)) {
    Bind(isc_array_gen_sdl, "isc_array_gen_sdl2");
    Bind(isc_array_get_slice, "isc_array_get_slice2");
    Bind(isc_array_lookup_bounds, "isc_array_lookup_bounds2");
    Bind(isc_array_lookup_desc, "isc_array_lookup_desc2");
    Bind(isc_array_set_desc, "isc_array_set_desc2");
    Bind(isc_array_put_slice, "isc_array_put_slice2");
    Bind(isc_blob_default_desc2, "isc_blob_default_desc2");
    Bind(isc_blob_gen_bpb2, "isc_blob_gen_bpb2");
    Bind(isc_blob_lookup_desc2, "isc_blob_lookup_desc2");
    Bind(isc_blob_set_desc2, "isc_blob_set_desc2");
    if (version >= FixedVersion(7, 1)) {
      Bind(isc_release_savepoint, "isc_release_savepoint");
      Bind(isc_rollback_savepoint, "isc_rollback_savepoint");
      Bind(isc_start_savepoint, "isc_start_savepoint");
    }
  }
  if (version >= FixedVersion(9)) {
    Bind(isc_dsql_batch_execute_immed, "isc_dsql_batch_execute_immed");
    Bind(isc_dsql_batch_execute, "isc_dsql_batch_execute");
  }
}

/* Reads the client's version text (a 64-character field, lower-cased) and
 * parses it. A Firebird version number that does not parse leaves the
 * version of the gates: the library itself is sound and stays loaded. */
void TGDS::ReadClientVersion() {
  // The client writes at most 64 characters; the rest is a safety margin.
  char buffer[256] = {};
  isc_get_client_version(buffer);
  std::string text(buffer, 64);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  try {
    FClientVersion = IBCCall::ParseClientVersion(*this, text);
  } catch (const EConvertError&) {
    // keep the version from the gates
  }
}

std::array<TEntryPointBase*, 79> TGDS::AllEntryPoints() noexcept {
  return {&isc_attach_database,
          &isc_array_gen_sdl,
          &isc_array_get_slice,
          &isc_array_lookup_bounds,
          &isc_array_lookup_desc,
          &isc_array_set_desc,
          &isc_array_put_slice,
          &isc_blob_default_desc,
          &isc_blob_default_desc2,
          &isc_blob_gen_bpb,
          &isc_blob_gen_bpb2,
          &isc_blob_info,
          &isc_blob_lookup_desc,
          &isc_blob_lookup_desc2,
          &isc_blob_set_desc,
          &isc_blob_set_desc2,
          &isc_cancel_blob,
          &isc_cancel_events,
          &isc_close_blob,
          &isc_commit_retaining,
          &isc_commit_transaction,
          &isc_create_blob2,
          &isc_database_info,
          &isc_decode_date,
          &isc_decode_sql_date,
          &isc_decode_sql_time,
          &isc_detach_database,
          &isc_drop_database,
          &isc_dsql_alloc_statement2,
          &isc_dsql_describe,
          &isc_dsql_describe_bind,
          &isc_dsql_execute,
          &isc_dsql_execute2,
          &isc_dsql_execute_immediate,
          &isc_dsql_exec_immed2,
          &isc_dsql_fetch,
          &isc_dsql_free_statement,
          &isc_dsql_prepare,
          &isc_dsql_set_cursor_name,
          &isc_dsql_sql_info,
          &isc_encode_date,
          &isc_encode_sql_date,
          &isc_encode_sql_time,
          &isc_seek_blob,
          &isc_interprete,
          &isc_open_blob2,
          &isc_release_savepoint,
          &isc_rollback_retaining,
          &isc_rollback_savepoint,
          &isc_rollback_transaction,
          &isc_prepare_transaction,
          &isc_prepare_transaction2,
          &isc_transaction_info,
          &isc_put_segment,
          &isc_get_segment,
          &isc_que_events,
          &isc_event_counts,
          &isc_event_block,
          &isc_free,
          &isc_start_multiple,
          &isc_start_savepoint,
          &isc_sqlcode,
          &isc_sql_interprete,
          &isc_get_client_version,
          &isc_get_client_major_version,
          &isc_get_client_minor_version,
          &isc_dsql_batch_execute_immed,
          &isc_dsql_batch_execute,
          &isc_dsql_xml_fetch,
          &isc_dsql_xml_fetch_all,
          &isc_dsql_xml_buffer_fetch,
          &isc_service_attach,
          &isc_service_detach,
          &isc_service_query,
          &isc_service_start,
          &fb_cancel_operation,
          &fb_shutdown,
          &isc_vax_integer,
          &fb_interpret};
}

/* Both texts go through one 4096-byte buffer. fb_interpret is told its
 * size. A client without it (InterBase) has only isc_interprete, which
 * takes no size: it gets the same buffer, the most that can be done there
 * (Firebird's own isc_interprete writes at most 1024 bytes). */
void TGDS::GetIBError(int32_t ErrorCode, uint16_t CodePage, int32_t& ErrorNumber, const ISC_STATUS* StatusVector,
                      std::u16string& ErrorMsg, std::u16string& SQLErrorMsg) {
  DBX_ASSERT(StatusVector != nullptr, u"GetIBError: no status vector");
  constexpr short kBufferSize = 4096;
  std::vector<char> buffer(kBufferSize, '\0');
  ErrorNumber = static_cast<int32_t>(static_cast<uint32_t>(StatusVector[1] & 0xFFFFFFFF));

  isc_sql_interprete(static_cast<short>(ErrorCode), buffer.data(), kBufferSize);
  buffer.back() = '\0';
  SQLErrorMsg = IBCCall::DecodeClientText(buffer.data(), CodePage);

  ErrorMsg.clear();
  const ISC_STATUS* cursor = StatusVector;
  for (;;) {
    buffer.front() = '\0';
    ISC_LONG written;
    if (fb_interpret.IsLinked()) {
      written = fb_interpret(buffer.data(), kBufferSize, &cursor);
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      ISC_STATUS* mutableCursor = const_cast<ISC_STATUS*>(cursor);
      written = isc_interprete(buffer.data(), &mutableCursor);
      cursor = mutableCursor;
#pragma GCC diagnostic pop
    }
    if (written <= 0) break;
    buffer.back() = '\0';
    if (!ErrorMsg.empty()) ErrorMsg += u'\r';
    ErrorMsg += IBCCall::DecodeClientText(buffer.data(), CodePage);
  }
}

void TGDS::RegisterNotification(const TGDSNotificationEvent& Event) {
  std::lock_guard lock(NotificationLock);
  for (const TGDSNotificationEvent& rec : FNotifications)
    if (rec.Data == Event.Data) return;
  FNotifications.push_back(Event);
}

void TGDS::UnRegisterNotification(const void* Data) {
  std::lock_guard lock(NotificationLock);
  for (auto it = FNotifications.begin(); it != FNotifications.end(); ++it) {
    if (it->Data == Data) {
      FNotifications.erase(it);
      return;
    }
  }
}

int TGDS::NotificationCount() const {
  std::lock_guard lock(NotificationLock);
  return static_cast<int>(FNotifications.size());
}

// Last registered first; each record is unregistered after its event ran.
// An event that fails cannot stop the release: its error is dropped.
void TGDS::RunNotifications() noexcept {
  std::lock_guard lock(NotificationLock);
  while (!FNotifications.empty()) {
    const TGDSNotificationEvent rec = FNotifications.back();
    try {
      if (rec.Code) rec.Code();
    } catch (...) {
    }
    UnRegisterNotification(rec.Data);
  }
}

/* ---- TGDSList ---------------------------------------------------------- */

TGDSList::~TGDSList() {
  std::lock_guard lock(FLock);
  for (auto& gds : FList) gds->DisableClientCalls();
  Clear();
}

void TGDSList::Retire() noexcept {
  std::lock_guard lock(FLock);
  FRetired = true;
  for (auto& gds : FList) gds->DisableClientCalls();
  Clear();
  std::vector<std::unique_ptr<TGDS>>().swap(FList);  // nothing left on the heap
}

bool TGDSList::Retired() {
  std::lock_guard lock(FLock);
  return FRetired;
}

TGDS* TGDSList::FindLocked(std::u16string_view Trimmed) {
  if (Trimmed.empty()) return FList.empty() ? nullptr : FList.front().get();
  for (auto& gds : FList)
    if (Unicode::SameText(gds->GDSDLL(), Trimmed)) return gds.get();
  return nullptr;
}

TGDS* TGDSList::FindGDS(std::u16string_view LibFile) {
  std::lock_guard lock(FLock);
  return FindLocked(CRFunctions::Trim(LibFile));
}

TGDS* TGDSList::GetGDS(std::u16string_view LibFile) {
  std::lock_guard lock(FLock);
  if (FRetired) throw Exception(u"The client libraries are released: the driver is being unloaded");
  if (TGDS* found = FindLocked(CRFunctions::Trim(LibFile))) return found;
  FList.push_back(std::make_unique<TGDS>(LibFile));
  return FList.back().get();
}

void TGDSList::Clear() {
  std::lock_guard lock(FLock);
  std::vector<std::unique_ptr<TGDS>> entries = std::move(FList);
  FList.clear();
  for (auto& gds : entries) gds.reset();
}

int TGDSList::Count() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FList.size());
}

/* The list lives in static storage and is never destroyed: the teardown
 * object below retires it with the other statics of the library, after
 * which a late caller (a connect from a host's own static destructor)
 * meets a list that refuses, not a destroyed one. Retiring frees every
 * record and leaves nothing on the heap, also when the host unloads the
 * driver library and loads it again. */
namespace {
alignas(TGDSList) unsigned char GDSListStorage[sizeof(TGDSList)];
}  // namespace

TGDSList& IBCCall::GDSList = *new (GDSListStorage) TGDSList;

namespace {
struct TGDSListTeardown {
  ~TGDSListTeardown() { IBCCall::GDSList.Retire(); }
} GDSListTeardown;
}  // namespace

/* ---- Entry points and version text ------------------------------------- */

void* IBCCall::GetEntryPoint(const TGDS& GDS, std::string_view Name) {
  if (!GDS.hIBCLib()) return nullptr;
  const std::string name(Name);
  void* address = dlsym(GDS.hIBCLib(), name.c_str());
  if (!address) dlerror();
  return address;
}

namespace {

[[noreturn]] void BadVersionNumber(std::string_view Number) {
  Number = Number.substr(0, Number.find('\0'));
  throw EConvertError(u"Invalid client version number \"" + Widen(Number) + u"\"");
}

// A decimal number ("3", "2.5") in fixed point with four decimal places,
// read with "." whatever the locale says. Further decimals are rounded.
int64_t ParseFixedDecimal(std::string_view Number) {
  const size_t dot = Number.find('.');
  const std::string_view whole = Number.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? "" : Number.substr(dot + 1);
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (whole.empty() && frac.empty()) BadVersionNumber(Number);
  if (!digits(whole) || !digits(frac) || whole.size() > 9) BadVersionNumber(Number);
  int64_t value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  int64_t scaled = 0;
  for (size_t i = 0; i < 4; ++i) scaled = scaled * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  if (frac.size() > 4 && frac[4] >= '5') ++scaled;
  return value * 10000 + scaled;
}

int32_t GroupValue(const std::string& Group, std::string_view Text) {
  int32_t value = 0;
  if (Group.empty()) return 0;
  const auto [ptr, ec] = std::from_chars(Group.data(), Group.data() + Group.size(), value);
  if (ec != std::errc() || ptr != Group.data() + Group.size()) {
    Text = Text.substr(0, Text.find('\0'));
    throw EConvertError(u"Invalid client version text \"" + Widen(Text) + u"\"");
  }
  return value;
}

// Major, Minor, MinorMinor, Build: the first four digit groups of Rest; an
// apostrophe ends the walk, any other non-digit closes a group.
void ParseGroups(std::string_view Rest, std::string_view Text, TClientVersion& V) {
  std::array<std::string, 4> groups;
  size_t g = 0;
  for (char c : Rest) {
    if (g >= groups.size() || c == '\'') break;
    if (c >= '0' && c <= '9')
      groups[g] += c;
    else
      ++g;
  }
  V.Major = GroupValue(groups[0], Text);
  V.Minor = GroupValue(groups[1], Text);
  V.MinorMinor = GroupValue(groups[2], Text);
  V.Build = GroupValue(groups[3], Text);
}

}  // namespace

TClientVersion IBCCall::ParseClientVersion(std::string_view Text,
                                           const std::function<TClientMajorMinor()>& MajorMinor) {
  TClientVersion v;
  v.PlatformCode = Widen(Text.substr(0, 2));
  if (Text.size() >= 4) v.Distribution = static_cast<unsigned char>(Text[3]);
  const std::string_view rest = Text.size() > 4 ? Text.substr(4) : std::string_view{};
  ParseGroups(rest, Text, v);

  const size_t pos = rest.find("firebird");
  if (pos == std::string_view::npos) {
    const TClientMajorMinor mm = MajorMinor();
    v.VersionStr = Widen(std::to_string(mm.Major) + "." + std::to_string(mm.Minor));
    v.Version = FixedVersion(mm.Major, mm.Minor);
    return v;
  }
  v.IsFirebird = true;
  size_t start = pos + 8;
  if (start < rest.size() && rest[start] == ' ') ++start;
  size_t end = start;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\0') ++end;
  const std::string_view number = rest.substr(start, end - start);
  v.VersionStr = Widen(number);
  v.Version = ParseFixedDecimal(number);
  return v;
}

TClientVersion IBCCall::ParseClientVersion(const TGDS& GDS, std::string_view Text) {
  return ParseClientVersion(Text, [&GDS] {
    return TClientMajorMinor{GDS.isc_get_client_major_version(), GDS.isc_get_client_minor_version()};
  });
}

/* ---- Character sets ---------------------------------------------------- */

namespace {

// Short names for the table's scan columns.
constexpr TCharScan kNone = TCharScan::None, kUtf8 = TCharScan::Utf8, kSjis = TCharScan::ShiftJis,
                    kEuc = TCharScan::EucJp, kDbcs = TCharScan::DoubleByte, kGb18030 = TCharScan::Gb18030;

}  // namespace

// Firebird's widths are its RDB$CHARACTER_SETS.RDB$BYTES_PER_CHARACTER.
// InterBase names ids 8, 59 and 64 otherwise: 8 and 64 take two bytes a
// character, 59 is its UTF8 (four).
constexpr std::array<TCharsetMap, 71> IBCCall::CharsetTable = {{
    {0, u"NONE", 1, 0, 0, kNone, 1, kNone},
    {1, u"OCTETS", 1, 0, 0, kNone, 1, kNone},
    {2, u"ASCII", 1, 20127, 20127, kNone, 1, kNone},
    {3, u"UNICODE_FSS", 3, 65001, 65001, kUtf8, 3, kUtf8},
    {4, u"UTF8", 4, 65001, 65001, kUtf8, 4, kUtf8},
    {5, u"SJIS_0208", 2, 932, 932, kSjis, 2, kSjis},
    {6, u"EUCJ_0208", 2, 20932, 20932, kEuc, 2, kEuc},
    {7, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {8, u"Unknown", 0, 0, 65001, kNone, 2, kNone},
    {9, u"DOS737", 1, 737, 737, kNone, 1, kNone},
    {10, u"DOS437", 1, 437, 437, kNone, 1, kNone},
    {11, u"DOS850", 1, 850, 850, kNone, 1, kNone},
    {12, u"DOS865", 1, 865, 865, kNone, 1, kNone},
    {13, u"DOS860", 1, 860, 860, kNone, 1, kNone},
    {14, u"DOS863", 1, 863, 863, kNone, 1, kNone},
    {15, u"DOS775", 1, 775, 775, kNone, 1, kNone},
    {16, u"DOS858", 1, 858, 858, kNone, 1, kNone},
    {17, u"DOS862", 1, 862, 862, kNone, 1, kNone},
    {18, u"DOS864", 1, 864, 864, kNone, 1, kNone},
    {19, u"NEXT", 1, 0, 0, kNone, 1, kNone},
    {20, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {21, u"ISO8859_1", 1, 28591, 28591, kNone, 1, kNone},
    {22, u"ISO8859_2", 1, 28592, 28592, kNone, 1, kNone},
    {23, u"ISO8859_3", 1, 28593, 28593, kNone, 1, kNone},
    {24, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {25, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {26, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {27, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {28, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {29, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {30, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {31, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {32, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {33, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {34, u"ISO8859_4", 1, 28594, 28594, kNone, 1, kNone},
    {35, u"ISO8859_5", 1, 28595, 28595, kNone, 1, kNone},
    {36, u"ISO8859_6", 1, 28596, 28596, kNone, 1, kNone},
    {37, u"ISO8859_7", 1, 28597, 28597, kNone, 1, kNone},
    {38, u"ISO8859_8", 1, 28598, 28598, kNone, 1, kNone},
    {39, u"ISO8859_9", 1, 28599, 28605, kNone, 1, kNone},
    {40, u"ISO8859_13", 1, 28603, 28603, kNone, 1, kNone},
    {41, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {42, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {43, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {44, u"KSC_5601", 2, 949, 949, kDbcs, 2, kDbcs},
    {45, u"DOS852", 1, 852, 852, kNone, 1, kNone},
    {46, u"DOS857", 1, 857, 857, kNone, 1, kNone},
    {47, u"DOS861", 1, 861, 861, kNone, 1, kNone},
    {48, u"DOS866", 1, 866, 866, kNone, 1, kNone},
    {49, u"DOS869", 1, 869, 869, kNone, 1, kNone},
    {50, u"CYRL", 1, 1251, 1251, kNone, 1, kNone},
    {51, u"WIN1250", 1, 1250, 1250, kNone, 1, kNone},
    {52, u"WIN1251", 1, 1251, 1251, kNone, 1, kNone},
    {53, u"WIN1252", 1, 1252, 1252, kNone, 1, kNone},
    {54, u"WIN1253", 1, 1253, 1253, kNone, 1, kNone},
    {55, u"WIN1254", 1, 1254, 1254, kNone, 1, kNone},
    {56, u"BIG_5", 2, 950, 950, kDbcs, 2, kDbcs},
    {57, u"GB_2312", 2, 20936, 20936, kDbcs, 2, kDbcs},
    {58, u"WIN1255", 1, 1255, 20866, kNone, 1, kNone},
    {59, u"WIN1256", 1, 1256, 65001, kNone, 4, kUtf8},
    {60, u"WIN1257", 1, 1257, 1257, kNone, 1, kNone},
    {61, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {62, u"Unknown", 0, 0, 0, kNone, 0, kNone},
    {63, u"KOI8R", 1, 20866, 20866, kNone, 1, kNone},
    {64, u"KOI8U", 1, 21866, 65001, kNone, 2, kNone},
    {65, u"WIN1258", 1, 1258, 1258, kNone, 1, kNone},
    {66, u"TIS620", 1, 874, 874, kNone, 1, kNone},
    {67, u"GBK", 2, 936, 936, kDbcs, 2, kDbcs},
    {68, u"CP943C", 2, 943, 943, kSjis, 2, kSjis},
    {69, u"GB18030", 4, 54936, 54936, kGb18030, 4, kGb18030},
    {70, u"BASE64 ", 1, 0, 0, kNone, 1, kNone},
}};

namespace {

constexpr bool EveryRowHoldsItsId() {
  for (size_t i = 0; i < IBCCall::CharsetTable.size(); ++i)
    if (IBCCall::CharsetTable[i].CharsetID != i) return false;
  return true;
}
static_assert(EveryRowHoldsItsId());

constexpr bool Named(TIBCCharsetId Id, std::u16string_view Name) {
  return IBCCall::CharsetTable[Id].CharSetName == Name;
}
static_assert(Named(csNone, u"NONE") && Named(csOctets, u"OCTETS") && Named(csAscii, u"ASCII") &&
              Named(csUnicodeFSS, u"UNICODE_FSS") && Named(csUTF8, u"UTF8") && Named(csSJIS0208, u"SJIS_0208") &&
              Named(csEUCJ0208, u"EUCJ_0208") && Named(csKSC5601, u"KSC_5601") && Named(csBig5, u"BIG_5") &&
              Named(csGB2312, u"GB_2312") && Named(csWin1256, u"WIN1256") && Named(csKOI8U, u"KOI8U") &&
              Named(csGBK, u"GBK") && Named(csCP943C, u"CP943C") && Named(csGB18030, u"GB18030"));
static_assert(IBCCall::CharsetTable[csIBUnicode8].IBCodePage == 65001);

// Every Firebird set of several bytes a character is told apart by a scan,
// and no set of one byte is.
constexpr bool EveryWideSetHasAScan() {
  for (const TCharsetMap& row : IBCCall::CharsetTable)
    if ((row.CharSetWidth > 1) != (row.FBScan != TCharScan::None) ||
        (row.IBWidth <= 1 && row.IBScan != TCharScan::None))
      return false;
  return true;
}
static_assert(EveryWideSetHasAScan());

// The row of CharsetId, or nullptr outside the table.
const TCharsetMap* CharsetRow(int CharsetId) noexcept {
  if (CharsetId < 0 || CharsetId >= static_cast<int>(IBCCall::CharsetTable.size())) return nullptr;
  const TCharsetMap& row = IBCCall::CharsetTable[static_cast<size_t>(CharsetId)];
  return row.CharsetID == CharsetId ? &row : nullptr;
}

}  // namespace

bool IBCCall::GetCharsetCodePage(int CharsetId, uint16_t& CodePage, bool IsFirebird) {
  const TCharsetMap* row = CharsetRow(CharsetId);
  if (row == nullptr) return false;
  CodePage = IsFirebird ? row->FBCodePage : row->IBCodePage;
  return true;
}

IBCCall::TCharsetWidth IBCCall::GetCharsetWidth(int CharsetId, bool IsFirebird) noexcept {
  const TCharsetMap* row = CharsetRow(CharsetId);
  if (row == nullptr) return {};
  return {std::max(IsFirebird ? row->CharSetWidth : row->IBWidth, 1), IsFirebird ? row->FBScan : row->IBScan};
}

bool IBCCall::CharsetWidthNeedsServerKind(int CharsetId) noexcept {
  const TCharsetMap* row = CharsetRow(CharsetId);
  return row != nullptr &&
         (std::max(row->CharSetWidth, 1) != std::max(row->IBWidth, 1) || row->FBScan != row->IBScan);
}

/* ---- Code pages -------------------------------------------------------- */

namespace {

bool IsUtf8Name(const char* Name) { return strcasecmp(Name, "UTF-8") == 0 || strcasecmp(Name, "UTF8") == 0; }

struct TCodePageName {
  uint16_t CodePage;
  const char* Name;
};

// Every code page of the character-set table, by the iconv table that
// reads it as the server does (TCodePageFixes corrects the codes where
// none does). 932 is the server's SJIS_0208, JIS X 0201 and JIS X 0208 in
// Shift-JIS form (0x5C the yen sign, 0x7E the overline), as iconv's
// SHIFT_JIS reads it; CP932 reads those two bytes and several symbols of
// JIS X 0208 otherwise, as the server's CP943C (943) does. 20936 is
// GB_2312, EUC-CN: CP936 (GBK) would read codes it lacks as characters.
constexpr TCodePageName CodePageNames[] = {
    {20127, "ASCII"},       {65001, "UTF-8"},      {20932, "EUC-JP"},     {437, "CP437"},
    {737, "CP737"},         {775, "CP775"},        {850, "CP850"},        {852, "CP852"},
    {857, "CP857"},         {858, "CP858"},        {860, "CP860"},        {861, "CP861"},
    {862, "CP862"},         {863, "CP863"},        {864, "CP864"},        {865, "CP865"},
    {866, "CP866"},         {869, "CP869"},        {874, "ISO-8859-11"},  {936, "CP936"},
    {943, "CP932"},         {949, "CP949"},        {950, "CP950"},        {1250, "CP1250"},
    {1251, "CP1251"},       {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},
    {1255, "CP1255"},       {1256, "CP1256"},      {1257, "CP1257"},      {1258, "CP1258"},
    {20866, "KOI8-R"},      {21866, "KOI8-U"},     {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {54936, "GB18030"},    {932, "SHIFT_JIS"},    {20936, "EUC-CN"},
};

/* A code page's corrections: the codes on which its iconv table reads or
 * writes a character otherwise than the server's table, made from the
 * server's answers by scripts/charset-fixes.py (IBCCharsetFixes.inc).
 * - Dead: the bytes from 0x80 on that start no code the server reads as a
 *   character, where iconv reads or writes one: a code that starts with one
 *   reads U+FFFD, a character iconv writes with one has no code.
 * - Reads: codes First..Last (their bytes big-endian) read as Char, Char+1,
 *   ... (U+FFFD: each as U+FFFD); sorted, apart. Marked holds the first
 *   byte of each and the dead bytes.
 * - Writes: characters First..Last are written Code, Code+1, ... (0: they
 *   have no code); sorted, apart.
 * A code is told by the set's scan. */
struct TReadFix {
  uint32_t First, Last;
  char32_t Char;
};
struct TWriteFix {
  char32_t First, Last;
  uint32_t Code;
};
using TByteSet = std::array<uint64_t, 4>;
struct TCodePageFixes {
  uint16_t CodePage;
  TCharScan Scan;
  TByteSet Dead, Marked;
  std::span<const TReadFix> Reads;
  std::span<const TWriteFix> Writes;
};

constexpr bool Holds(const TByteSet& Set, uint8_t Byte) noexcept { return (Set[Byte >> 6] >> (Byte & 63)) & 1; }

#include "interbase/IBCCharsetFixes.inc"

// The first byte of a code (its bytes big-endian, without leading zeros).
constexpr uint8_t LeadOf(uint32_t Code) noexcept {
  while (Code > 0xFF) Code >>= 8;
  return static_cast<uint8_t>(Code);
}

// Every code page's rows are sorted and apart, and every first byte of a
// read row's codes and every dead byte is marked.
constexpr bool ReadRowIsMarked(const TCodePageFixes& Fixes, const TReadFix& Row) {
  if (Row.Last <= 0xFF) {
    for (uint32_t b = Row.First; b <= Row.Last; ++b)
      if (!Holds(Fixes.Marked, static_cast<uint8_t>(b))) return false;
    return true;
  }
  return LeadOf(Row.First) == LeadOf(Row.Last) && Holds(Fixes.Marked, LeadOf(Row.First));
}

constexpr bool FixesAreWellFormed() {
  for (const TCodePageFixes& f : kCodePageFixes) {
    for (size_t i = 0; i < f.Reads.size(); ++i)
      if (f.Reads[i].First > f.Reads[i].Last || (i > 0 && f.Reads[i - 1].Last >= f.Reads[i].First) ||
          !ReadRowIsMarked(f, f.Reads[i]))
        return false;
    for (size_t i = 0; i < f.Writes.size(); ++i)
      if (f.Writes[i].First > f.Writes[i].Last || (i > 0 && f.Writes[i - 1].Last >= f.Writes[i].First))
        return false;
    for (size_t w = 0; w < 4; ++w)
      if ((f.Dead[w] & ~f.Marked[w]) != 0) return false;
  }
  return true;
}
static_assert(FixesAreWellFormed());

// The corrections of a code page; nullptr when it needs none.
const TCodePageFixes* FixesOf(uint16_t CodePage) noexcept {
  for (const TCodePageFixes& f : kCodePageFixes)
    if (f.CodePage == CodePage) return &f;
  return nullptr;
}

class TIconv {
 public:
  TIconv(const char* To, const char* From) : FCd(iconv_open(To, From)) {
    if (FCd == reinterpret_cast<iconv_t>(-1))
      throw EConvertError(u"Unsupported character set conversion from " + Widen(From) + u" to " + Widen(To));
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  ~TIconv() { iconv_close(FCd); }
  iconv_t Handle() const { return FCd; }

 private:
  iconv_t FCd;
};

// The bytes of one input character that did not convert at In: a whole
// surrogate pair for UTF-16 input, else one byte or unit.
size_t BadInputLength(const char* In, size_t Left, bool FromUtf16) {
  if (!FromUtf16) return 1;
  if (Left < 2) return Left;
  char16_t unit, next;
  std::memcpy(&unit, In, 2);
  if (TextConv::IsHighSurrogate(unit) && Left >= 4) {
    std::memcpy(&next, In + 2, 2);
    if (TextConv::IsLowSurrogate(next)) return 4;
  }
  return 2;
}

// Raises EConvertError for the UTF-16 character at unit Offset of In,
// which charset To has no code for.
[[noreturn]] void NoCodeFor(const char* In, size_t Left, size_t Offset, const char* To) {
  char16_t unit = 0, next = 0;
  std::memcpy(&unit, In, std::min<size_t>(Left, 2));
  char32_t code = unit;
  if (BadInputLength(In, Left, true) == 4) {
    std::memcpy(&next, In + 2, 2);
    code = TextConv::CombineSurrogates(unit, next);
  }
  char hex[12];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
  throw EConvertError(u"Character " + Widen(hex) + u" at unit offset " + Widen(std::to_string(Offset)) +
                      u" has no code in character set " + Widen(To));
}

/* One text converted from From to To through one iconv descriptor, a run
 * of its input at a time, into Out. Input that does not convert becomes
 * Replacement, or with `Refuse` (UTF-16 input only) raises NoCodeFor with
 * its unit offset in the whole text. Every run ends with iconv's flush, so
 * a stateful converter (glibc's CP1255 and CP1258 hold a letter back for a
 * combining mark that may follow) gives back what it holds; so does every
 * replaced character, so that nothing is reordered. Out stops at a
 * character boundary before it would exceed MaxOut bytes (iconv never
 * writes part of a character). */
class TIconvText {
 public:
  TIconvText(const char* To, const char* From, std::string_view Whole, bool FromUtf16,
             std::string_view Replacement, size_t MaxOut, TTextErrors Errors)
      : FCd(To, From),
        FTo(To),
        FWhole(Whole),
        FFromUtf16(FromUtf16),
        FReplacement(Replacement),
        FMaxOut(MaxOut),
        FErrors(Errors) {}

  // Converts Run, a part of the whole text, and flushes; false when Out
  // is full.
  bool Convert(std::string_view Run) {
    char* inp = const_cast<char*>(Run.data());
    size_t inLeft = Run.size();
    for (;;) {
      const bool flush = inLeft == 0;
      const size_t r = Step(flush ? nullptr : &inp, &inLeft);
      if (r == kFull) return false;
      if (r != static_cast<size_t>(-1)) {
        if (flush) return true;
        continue;
      }
      // EILSEQ or EINVAL: replace one input character.
      if (FErrors == TTextErrors::Refuse && FFromUtf16)
        NoCodeFor(inp, inLeft, static_cast<size_t>(inp - FWhole.data()) / 2, FTo);
      const size_t skip = BadInputLength(inp, inLeft, FFromUtf16);
      if (Step(nullptr, &inLeft) == kFull || !Append(FReplacement)) return false;
      inp += skip;
      inLeft -= skip;
    }
  }

  // Appends Bytes when they fit; false when not.
  bool Append(std::string_view Bytes) {
    if (Bytes.size() > FMaxOut - Out.size()) return false;
    Out.append(Bytes);
    return true;
  }

  std::string Out;

 private:
  static constexpr size_t kFull = static_cast<size_t>(-2);

  // One iconv call (In nullptr: the flush) into a chunk appended to Out:
  // iconv's answer, with errno kept for (size_t)-1, or kFull.
  size_t Step(char** In, size_t* InLeft) {
    char chunk[1024];
    for (;;) {
      const size_t room = FMaxOut - Out.size();
      const bool bounded = room <= sizeof chunk;
      char* outp = chunk;
      size_t outLeft = bounded ? room : sizeof chunk;
      const size_t r = In ? iconv(FCd.Handle(), In, InLeft, &outp, &outLeft)
                          : iconv(FCd.Handle(), nullptr, nullptr, &outp, &outLeft);
      const int err = errno;
      Out.append(chunk, static_cast<size_t>(outp - chunk));
      if (r != static_cast<size_t>(-1) || err != E2BIG) {
        errno = err;
        return r;
      }
      if (bounded) return kFull;
    }
  }

  TIconv FCd;
  const char* FTo;
  std::string_view FWhole;
  bool FFromUtf16;
  std::string_view FReplacement;
  size_t FMaxOut;
  TTextErrors FErrors;
};

std::string_view Utf16Bytes(std::u16string_view S) {
  return {reinterpret_cast<const char*>(S.data()), S.size() * sizeof(char16_t)};
}

std::u16string Utf16FromBytes(const std::string& Bytes) {
  std::u16string s(Bytes.size() / 2, u'\0');
  std::memcpy(s.data(), Bytes.data(), s.size() * 2);
  return s;
}

const char* RequireCharset(uint16_t CodePage) {
  const char* name = IBCCall::CodePageCharset(CodePage);
  if (!name) throw EConvertError(u"Unsupported code page " + Widen(std::to_string(CodePage)));
  return name;
}

// The longest prefix of well-formed UTF-8 that ends on a character
// boundary and has at most Max bytes.
size_t Utf8Prefix(std::string_view S, size_t Max) {
  if (S.size() <= Max) return S.size();
  size_t n = Max;
  while (n > 0 && (static_cast<unsigned char>(S[n]) & 0xC0) == 0x80) --n;
  return n;
}

/* ---- Corrected codes ---------------------------------------------------- */

// The bytes of Code (big-endian, without leading zeros).
std::string CodeBytes(uint32_t Code) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((Code >> shift) != 0) bytes += static_cast<char>((Code >> shift) & 0xFF);
  return bytes;
}

// The character the server reads the code Code (whole, its bytes) as, when
// Fixes correct it.
std::optional<char32_t> FixedRead(const TCodePageFixes& Fixes, std::string_view Code) {
  const auto lead = static_cast<uint8_t>(Code[0]);
  if (Holds(Fixes.Dead, lead)) return U'\uFFFD';
  uint32_t code = 0;
  for (const char b : Code) code = (code << 8) | static_cast<uint8_t>(b);
  const auto it = std::upper_bound(Fixes.Reads.begin(), Fixes.Reads.end(), code,
                                   [](uint32_t c, const TReadFix& row) { return c < row.First; });
  if (it == Fixes.Reads.begin() || code > std::prev(it)->Last) return std::nullopt;
  const TReadFix& row = *std::prev(it);
  return row.Char == U'\uFFFD' ? row.Char : row.Char + (code - row.First);
}

// The write row of character C, or nullptr.
const TWriteFix* FixedWrite(const TCodePageFixes& Fixes, char32_t C) noexcept {
  if (Fixes.Writes.empty() || C < Fixes.Writes.front().First || C > Fixes.Writes.back().Last) return nullptr;
  const auto it = std::upper_bound(Fixes.Writes.begin(), Fixes.Writes.end(), C,
                                   [](char32_t c, const TWriteFix& row) { return c < row.First; });
  return it == Fixes.Writes.begin() || C > std::prev(it)->Last ? nullptr : &*std::prev(it);
}

// Bytes decoded with Fixes: iconv reads the runs between corrected codes.
void DecodeFixed(TIconvText& Text, std::string_view Bytes, const TCodePageFixes& Fixes) {
  const auto* at = reinterpret_cast<const uint8_t*>(Bytes.data());
  size_t run = 0, i = 0;
  while (i < Bytes.size()) {
    const size_t len =
        static_cast<size_t>(CharScanBytes(Fixes.Scan, at + i, static_cast<int64_t>(Bytes.size() - i)));
    if (Holds(Fixes.Marked, at[i]) && len <= Bytes.size() - i) {
      if (const std::optional<char32_t> c = FixedRead(Fixes, Bytes.substr(i, len))) {
        Text.Convert(Bytes.substr(run, i - run));
        const char32_t v = *c - 0x10000;
        const char16_t units[2] = {static_cast<char16_t>(*c < 0x10000 ? *c : 0xD800 + (v >> 10)),
                                   static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
        Text.Append({reinterpret_cast<const char*>(units), *c < 0x10000 ? 2u : 4u});
        run = i + len;
      }
    }
    i += len;
  }
  Text.Convert(Bytes.substr(run));
}

// The offset in Out of the first code that starts with a dead byte of
// Fixes, from From on; npos when none does.
size_t DeadCodeAt(const std::string& Out, size_t From, const TCodePageFixes& Fixes) {
  const auto* at = reinterpret_cast<const uint8_t*>(Out.data());
  for (size_t i = From; i < Out.size();
       i += static_cast<size_t>(CharScanBytes(Fixes.Scan, at + i, static_cast<int64_t>(Out.size() - i))))
    if (Holds(Fixes.Dead, at[i])) return i;
  return std::string::npos;
}

// A character S[From..To) has no code: refused, or Replacement.
bool NoCode(TIconvText& Text, std::u16string_view S, size_t At, const char* Name, TTextErrors Errors) {
  if (Errors == TTextErrors::Refuse) {
    const std::string_view rest = Utf16Bytes(S.substr(At));
    NoCodeFor(rest.data(), rest.size(), At, Name);
  }
  return Text.Append("?");
}

// The units S[From..To) encoded by iconv, checked against the dead bytes
// of Fixes (when given): a character written with one has no code. False
// when Out is full.
bool EncodeRun(TIconvText& Text, std::u16string_view S, size_t From, size_t To, const TCodePageFixes* Fixes,
               const char* Name, TTextErrors Errors) {
  const size_t mark = Text.Out.size();
  if (!Text.Convert(Utf16Bytes(S.substr(From, To - From)))) return false;
  if (Fixes == nullptr || DeadCodeAt(Text.Out, mark, *Fixes) == std::string::npos) return true;
  // Find the character, one at a time.
  Text.Out.resize(mark);
  for (size_t i = From; i < To;) {
    const size_t units = TextConv::IsHighSurrogate(S[i]) && i + 1 < To ? 2 : 1;
    const size_t before = Text.Out.size();
    if (!Text.Convert(Utf16Bytes(S.substr(i, units)))) return false;
    if (DeadCodeAt(Text.Out, before, *Fixes) != std::string::npos) {
      Text.Out.resize(before);
      if (!NoCode(Text, S, i, Name, Errors)) return false;
    }
    i += units;
  }
  return true;
}

// S encoded with Fixes (when given), the ASCII characters of AsByte (when
// given) as their own bytes: iconv writes the runs between them.
void EncodeFixed(TIconvText& Text, std::u16string_view S, const TCodePageFixes* Fixes, const TByteSet* AsByte,
                 const char* Name, TTextErrors Errors) {
  size_t run = 0;
  for (size_t i = 0; i < S.size();) {
    const bool pair = TextConv::IsHighSurrogate(S[i]) && i + 1 < S.size() && TextConv::IsLowSurrogate(S[i + 1]);
    const char32_t c = pair ? TextConv::CombineSurrogates(S[i], S[i + 1]) : S[i];
    const size_t units = pair ? 2 : 1;
    const bool asByte = AsByte != nullptr && c < 0x80 && Holds(*AsByte, static_cast<uint8_t>(c));
    const TWriteFix* row = asByte || Fixes == nullptr ? nullptr : FixedWrite(*Fixes, c);
    if (asByte || row != nullptr) {
      if (!EncodeRun(Text, S, run, i, Fixes, Name, Errors)) return;
      const char byte = static_cast<char>(c);
      if (asByte           ? !Text.Append(std::string_view(&byte, 1))
          : row->Code == 0 ? !NoCode(Text, S, i, Name, Errors)
                           : !Text.Append(CodeBytes(row->Code + (c - row->First))))
        return;
      run = i + units;
    }
    i += units;
  }
  EncodeRun(Text, S, run, S.size(), Fixes, Name, Errors);
}

// S in charset Name, at most MaxOut bytes, never half a character. A
// character the charset has no code for becomes '?' and a lone surrogate
// U+FFFD (or '?'); with `Refuse` either raises EConvertError. Fixes, when
// given, correct iconv's table; the ASCII characters of AsByte, when
// given, go as their own bytes.
std::string EncodeText(std::u16string_view S, const char* Name, const TCodePageFixes* Fixes,
                       size_t MaxOut = std::string::npos, TTextErrors Errors = TTextErrors::Replace,
                       const TByteSet* AsByte = nullptr) {
  if (IsUtf8Name(Name)) {
    std::string utf8 = ToUtf8(S, Errors);
    utf8.resize(Utf8Prefix(utf8, MaxOut));
    return utf8;
  }
  if (Errors == TTextErrors::Refuse) {
    const TTextResult r = TextConv::MeasureUtf16(S, Errors);
    if (r.Fault != TTextFault::None) TextConv::RaiseFault(r, true);
  }
  TIconvText text(Name, "UTF-16LE", Utf16Bytes(S), true, "?", MaxOut, Errors);
  if (Fixes || AsByte)
    EncodeFixed(text, S, Fixes, AsByte, Name, Errors);
  else
    text.Convert(Utf16Bytes(S));
  return std::move(text.Out);
}

// Bytes in charset Name as text; malformed bytes become U+FFFD. Fixes, when
// given, correct iconv's table.
std::u16string DecodeText(std::string_view Bytes, const char* Name, const TCodePageFixes* Fixes) {
  if (IsUtf8Name(Name)) return FromUtf8(Bytes);
  TIconvText text("UTF-16LE", Name, Bytes, false, "\xFD\xFF", std::string::npos, TTextErrors::Replace);
  if (Fixes)
    DecodeFixed(text, Bytes, *Fixes);
  else
    text.Convert(Bytes);
  return Utf16FromBytes(text.Out);
}

/* ---- ASCII in a code page ------------------------------------------------ */

/* What a code page's table does to ASCII, made once per code page:
 * - Itself: each ASCII code 0x01-0x7F reads as that character and each
 *   ASCII character is written as that code;
 * - NoCode (where not Itself): the ASCII characters that no code of the
 *   table reads back as themselves, which a statement text sends as their
 *   own bytes. */
struct TAsciiPlan {
  bool Itself = true;
  TByteSet NoCode{};
};

constexpr TAsciiPlan kAsciiItself{};
constexpr TAsciiPlan kAsciiUnknown{false, {}};

// True when the table of Name (with Fixes) writes C as a code it reads
// back as C.
bool WritesBackAsItself(char16_t C, const char* Name, const TCodePageFixes* Fixes) {
  const std::u16string_view c(&C, 1);
  try {
    return DecodeText(EncodeText(c, Name, Fixes, std::string::npos, TTextErrors::Refuse), Name, Fixes) == c;
  } catch (const EConvertError&) {
    return false;
  }
}

TAsciiPlan MakeAsciiPlan(const char* Name, const TCodePageFixes* Fixes) {
  std::u16string chars;
  for (char16_t c = 1; c < 0x80; ++c) chars += c;
  const std::string bytes(chars.begin(), chars.end());
  bool writes = false;
  try {
    writes = EncodeText(chars, Name, Fixes, std::string::npos, TTextErrors::Refuse) == bytes;
  } catch (const EConvertError&) {
  }
  if (writes && DecodeText(bytes, Name, Fixes) == chars) return kAsciiItself;
  TAsciiPlan plan{false, {}};
  for (const char16_t c : chars)
    if (!WritesBackAsItself(c, Name, Fixes)) plan.NoCode[c >> 6] |= uint64_t{1} << (c & 63);
  return plan;
}

// The code pages of CodePageNames in ascending order, each with its index
// there, for a look-up by halves.
constexpr auto kCodePageOrder = [] {
  std::array<std::pair<uint16_t, uint8_t>, std::size(CodePageNames)> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = {CodePageNames[i].CodePage, static_cast<uint8_t>(i)};
  std::sort(order.begin(), order.end());
  return order;
}();

// The plan of CodePage: made on its first use, then read. Code page 0's
// is the system code page's, which the process keeps from its first use.
const TAsciiPlan& AsciiPlanOf(uint16_t CodePage) {
  if (CodePage == IBCCall::kUtf8CodePage) return kAsciiItself;
  if (CodePage == 0) {
    static const TAsciiPlan system = MakeAsciiPlan(IBCCall::SystemCodePage(), FixesOf(0));
    return system;
  }
  const auto it = std::lower_bound(kCodePageOrder.begin(), kCodePageOrder.end(), CodePage,
                                   [](const auto& entry, uint16_t cp) { return entry.first < cp; });
  if (it == kCodePageOrder.end() || it->first != CodePage) return kAsciiUnknown;
  struct TSlot {
    std::once_flag Once;
    TAsciiPlan Plan;
  };
  static std::array<TSlot, std::size(CodePageNames)> slots;
  TSlot& slot = slots[it->second];
  std::call_once(slot.Once, [&] { slot.Plan = MakeAsciiPlan(CodePageNames[it->second].Name, FixesOf(CodePage)); });
  return slot.Plan;
}

bool IsAsciiText(std::u16string_view S) noexcept {
  return std::all_of(S.begin(), S.end(), [](char16_t c) { return c < 0x80; });
}

bool IsAsciiBytes(std::string_view S) noexcept {
  return std::all_of(S.begin(), S.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

const char* IBCCall::SystemCodePage() {
  return static_cast<const ANSIEncoding*>(Encoding::Default())->CodePageName().c_str();
}

const char* IBCCall::CodePageCharset(uint16_t CodePage) {
  if (CodePage == 0) return SystemCodePage();
  for (const TCodePageName& entry : CodePageNames)
    if (entry.CodePage == CodePage) return entry.Name;
  return nullptr;
}

bool IBCCall::IsUtf8CodePage(uint16_t CodePage) {
  const char* name = CodePageCharset(CodePage);
  return name != nullptr && IsUtf8Name(name);
}

std::string IBCCall::StringToCodePage(std::u16string_view S, uint16_t CodePage) {
  if (AsciiPlanOf(CodePage).Itself && IsAsciiText(S)) return std::string(S.begin(), S.end());
  return EncodeText(S, RequireCharset(CodePage), FixesOf(CodePage), std::string::npos, TTextErrors::Refuse);
}

std::u16string IBCCall::CodePageToString(std::string_view Bytes, uint16_t CodePage) {
  return DecodeText(Bytes, RequireCharset(CodePage), FixesOf(CodePage));
}

std::string IBCCall::StringToAnsi(std::u16string_view S, TTextErrors Errors) {
  if (Errors == TTextErrors::Refuse) {
    const TTextResult r = TextConv::MeasureUtf16(S, Errors);
    if (r.Fault != TTextFault::None) TextConv::RaiseFault(r, true);
  }
  const TBytes bytes = Encoding::Default()->GetBytes(S);
  return std::string(bytes.begin(), bytes.end());
}

std::u16string IBCCall::AnsiToString(std::string_view Bytes) {
  return Encoding::Default()->GetWideString(
      TConstBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
}

bool IBCCall::AsciiIsItself(uint16_t CodePage) { return AsciiPlanOf(CodePage).Itself; }

std::string IBCCall::EncodeClientText(std::u16string_view S, uint16_t CodePage) {
  const TAsciiPlan& plan = AsciiPlanOf(CodePage);
  if (plan.Itself && IsAsciiText(S)) return std::string(S.begin(), S.end());
  return EncodeText(S, RequireCharset(CodePage), FixesOf(CodePage), std::string::npos, TTextErrors::Refuse,
                    plan.Itself ? nullptr : &plan.NoCode);
}

std::u16string IBCCall::DecodeClientText(std::string_view Bytes, uint16_t CodePage) {
  if (AsciiPlanOf(CodePage).Itself && IsAsciiBytes(Bytes)) return std::u16string(Bytes.begin(), Bytes.end());
  return CodePage == 0 ? AnsiToString(Bytes) : CodePageToString(Bytes, CodePage);
}

/* ---- Client string conversions ----------------------------------------- */

namespace {

[[noreturn]] void Utf8Fails(const char16_t* Text, int Line) { AssertionFailed(Text, __FILE__, Line); }

// The assertion of Utf8ToWs for the malformed sequence at the start of S.
[[noreturn]] void Utf8ToWsFails(std::string_view S, TTextFault Fault) {
  switch (Fault) {
    case TTextFault::BadLead: Utf8Fails(u"Utf8ToWs: Malformed lead byte", __LINE__);
    case TTextFault::Truncated: Utf8Fails(u"Utf8ToWs: Incomplete multibyte char", __LINE__);
    case TTextFault::BadTrail: {
      // The last trail byte of its sequence, or one before it.
      const auto lead = static_cast<uint8_t>(S[0]);
      size_t len = 0;
      TTextFault fault;
      TextConv::DecodeChar(reinterpret_cast<const uint8_t*>(S.data()), S.size(), len, fault);
      if (len + 1 == (lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : 2u))
        Utf8Fails(u"Utf8ToWs: Malformed trail byte", __LINE__);
      [[fallthrough]];
    }
    default: Utf8Fails(u"Utf8ToWs: Malformed trail byte or out of range char", __LINE__);
  }
}

}  // namespace

int IBCCall::Utf8ToWs(const void* Source, int SourceBytes, void* Dest, int DestBytes, bool AddNull) {
  DBX_ASSERT(Source != nullptr, u"Utf8ToWs: Source is nil");
  DBX_ASSERT(Dest != nullptr, u"Utf8ToWs: Destination is nil");
  auto* dst = static_cast<unsigned char*>(Dest);
  const size_t cap = static_cast<size_t>(std::max(DestBytes, 0));
  std::string_view src(static_cast<const char*>(Source), static_cast<size_t>(std::max(SourceBytes, 0)));
  size_t d = 0;
  // Dest need not be aligned for 16-bit units: decoded in chunks, copied.
  char16_t chunk[256];
  for (;;) {
    const size_t room = std::min(std::size(chunk), (cap - d) / 2);
    if (room == 0) break;
    const TTextResult r = TextConv::Utf8ToUtf16(src, chunk, room, TTextErrors::Refuse, SIZE_MAX, true);
    std::memcpy(dst + d, chunk, r.Written * 2);
    d += r.Written * 2;
    if (r.Fault != TTextFault::None) Utf8ToWsFails(src.substr(r.Read), r.Fault);
    src.remove_prefix(r.Read);
    if (r.Read == 0 || src.empty() || src[0] == 0) break;
  }
  if (AddNull && cap >= 2) {
    size_t t = d;
    if (t + 2 > cap) {
      // Full: the terminator replaces the last character, a whole pair.
      t = (cap / 2 - 1) * 2;
      char16_t last, before;
      std::memcpy(&last, dst + t, 2);
      if (t >= 2 && TextConv::IsLowSurrogate(last)) {
        std::memcpy(&before, dst + t - 2, 2);
        if (TextConv::IsHighSurrogate(before)) t -= 2;
      }
    }
    std::memset(dst + t, 0, 2);
    d = t + 2;
  }
  return static_cast<int>(d);
}

namespace {

// Converts S to the system code page straight into Dest (Capacity bytes,
// at least 4 per unit); a character the code page cannot hold becomes '?',
// or with `Refuse` raises NoCodeFor. Returns the bytes written.
size_t EncodeAnsiInto(std::u16string_view S, char* Dest, size_t Capacity, TTextErrors Errors) {
  const char* name = IBCCall::SystemCodePage();
  TIconv cd(name, "UTF-16LE");
  char* inp = const_cast<char*>(reinterpret_cast<const char*>(S.data()));
  size_t inLeft = S.size() * sizeof(char16_t);
  char* outp = Dest;
  size_t outLeft = Capacity;
  while (inLeft > 0) {
    if (iconv(cd.Handle(), &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG || outLeft == 0) break;  // cannot happen with 4 bytes per unit
    if (Errors == TTextErrors::Refuse)
      NoCodeFor(inp, inLeft, static_cast<size_t>(inp - reinterpret_cast<const char*>(S.data())) / 2, name);
    const size_t skip = BadInputLength(inp, inLeft, true);
    *outp++ = '?';
    --outLeft;
    inp += skip;
    inLeft -= skip;
  }
  iconv(cd.Handle(), nullptr, nullptr, &outp, &outLeft);  // what a stateful converter holds
  return static_cast<size_t>(outp - Dest);
}

}  // namespace

IBCCall::TSecretCBuf::TSecretCBuf(std::u16string_view S, bool UseUnicode, TTextErrors Errors)
    : FData(std::make_unique<char[]>(S.size() * 4 + 1)), FCapacity(S.size() * 4 + 1) {
  try {
    if (UseUnicode || IsUtf8Name(IBCCall::SystemCodePage())) {
      const TTextResult r = TextConv::Utf16ToUtf8(S, FData.get(), FCapacity - 1, Errors);
      if (r.Fault != TTextFault::None) TextConv::RaiseFault(r, true);
      FLength = r.Written;
    } else {
      FLength = EncodeAnsiInto(S, FData.get(), FCapacity - 1, Errors);
    }
  } catch (...) {
    explicit_bzero(FData.get(), FCapacity);
    throw;
  }
}

IBCCall::TSecretCBuf::TSecretCBuf(TSecretCBuf&& Other) noexcept
    : FData(std::move(Other.FData)),
      FCapacity(std::exchange(Other.FCapacity, 0)),
      FLength(std::exchange(Other.FLength, 0)) {}

IBCCall::TSecretCBuf::~TSecretCBuf() {
  if (FData) explicit_bzero(FData.get(), FCapacity);
}

int IBCCall::Utf8ToAnsiBuf(const void* Source, int SourceBytes, void* Dest, int DestChars) {
  if (DestChars < 1) return 0;
  DBX_ASSERT(Dest != nullptr, u"Utf8ToAnsiBuf: Destination is nil");
  // Every UTF-16 unit takes at least one source byte, so the scratch space
  // never needs more units than the source has bytes, whatever the
  // destination's size (and its size in bytes never overflows an int).
  const int room = std::min(DestChars, std::max(SourceBytes, 0));
  std::u16string units(static_cast<size_t>(room), u'\0');
  const int64_t roomBytes = std::min<int64_t>(int64_t{room} * 2, INT_MAX);
  const int bytes = Utf8ToWs(Source, SourceBytes, units.data(), static_cast<int>(roomBytes), false);
  units.resize(static_cast<size_t>(bytes / 2));
  const std::string ansi = EncodeText(units, SystemCodePage(), nullptr, static_cast<size_t>(DestChars - 1));
  std::memcpy(Dest, ansi.data(), ansi.size());
  static_cast<char*>(Dest)[ansi.size()] = '\0';
  return static_cast<int>(ansi.size()) + 1;
}

namespace {

int CopyUtf8Prefix(std::string_view Utf8, void* Dest, int DestBytes) {
  if (DestBytes <= 0) return 0;
  DBX_ASSERT(Dest != nullptr, u"Utf8 buffer: Destination is nil");
  const size_t n = Utf8Prefix(Utf8, static_cast<size_t>(DestBytes));
  std::memcpy(Dest, Utf8.data(), n);
  return static_cast<int>(n);
}

}  // namespace

int IBCCall::WideToUtf8Buf(const char16_t* Source, void* Dest, int DestBytes) {
  if (!Source || DestBytes <= 0) return 0;
  DBX_ASSERT(Dest != nullptr, u"Utf8 buffer: Destination is nil");
  const std::u16string_view text(Source);
  const TTextResult r =
      TextConv::Utf16ToUtf8(text, static_cast<char*>(Dest), static_cast<size_t>(DestBytes), TTextErrors::Refuse);
  if (r.Fault != TTextFault::None) TextConv::RaiseFault(r, true);
  // A fault beyond the room is refused all the same.
  if (r.Read < text.size()) {
    const TTextResult rest = TextConv::MeasureUtf16(text.substr(r.Read), TTextErrors::Refuse);
    if (rest.Fault != TTextFault::None) TextConv::RaiseFault({r.Read + rest.Read, 0, 0, rest.Fault}, true);
  }
  return static_cast<int>(r.Written);
}

int IBCCall::AnsiToUtf8Buf(const char* Source, void* Dest, int DestBytes) {
  if (!Source) return 0;
  const std::string_view text(Source);
  if (!IsUtf8Name(SystemCodePage())) return CopyUtf8Prefix(ToUtf8(AnsiToString(text)), Dest, DestBytes);
  const TTextResult r = TextConv::MeasureUtf8(text, TTextErrors::Refuse);
  if (r.Fault != TTextFault::None) TextConv::RaiseFault(r, false);
  return CopyUtf8Prefix(text, Dest, DestBytes);
}

}  // namespace dbx
