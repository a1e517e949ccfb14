/* DbxsqlCancel: cancelling through MON$STATEMENTS; see DbxsqlCancel.h. */
#include "DbxsqlCancel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <string>
#include <utility>

#include "DbxsqlQuery.h"

namespace dbxsql {

namespace {

constexpr char kInterrupt = 'i';
constexpr char kStop = 's';

// The write end of the wake-up pipe; -1 until the first Canceller makes it.
std::atomic<int> gWakeWrite{-1};
// Ctrl-C taken so far (counted before the pipe is written).
std::atomic<unsigned> gTaken{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The pipe, made once: its read end; -1 when it cannot be made.
int WakeRead() {
  static const int read = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // A full pipe already holds a wake-up: the handler never blocks.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    gWakeWrite.store(fds[1]);
    return fds[0];
  }();
  return read;
}

// Reports a failed cancel on standard error in one write, apart from the
// session's stream.
void ReportFailure(const std::string& Details) {
  const std::string text = "dbxsql: the statement cannot be cancelled\n" + Details;
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
}

void Wake(char Byte) noexcept {
  const int fd = gWakeWrite.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t ignored = write(fd, &Byte, 1);
  }
}

}  // namespace

Canceller::Canceller(const dbxhost::DriverLibrary& Lib, dbxhost::Handle Driver, PropertySource Properties,
                     std::function<bool()> Stopping)
    : FLib(Lib),
      FDriver(Driver),
      FProperties(std::move(Properties)),
      FStopping(std::move(Stopping)),
      FWake(WakeRead()) {
  if (FWake < 0) return;
  // SIGINT stays with the session's thread (and the threads the client
  // library starts from this one).
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  FThread = std::thread([this] { Watch(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Canceller::~Canceller() {
  if (FThread.joinable()) {
    Wake(kStop);
    FThread.join();
  }
  if (FConnection != nullptr) {
    FLib.Api().DBXConnection_Disconnect(FConnection);
    FLib.Api().DBXBase_Close(FConnection);
  }
}

std::optional<std::int64_t> Canceller::AttachmentOf(const dbxhost::DriverLibrary& Lib,
                                                    dbxhost::Handle Connection) {
  std::ostringstream silent;
  QueryRunner query(Lib, Connection, silent, silent, ResultPrinter::Style::Csv, nullptr);
  QueryRunner::Rows rows;
  if (!query.Collect("SELECT CURRENT_CONNECTION FROM RDB$DATABASE", {}, rows) || rows.size() != 1 ||
      rows[0].size() != 1 || !rows[0][0])
    return std::nullopt;
  const std::string& text = *rows[0][0];
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void Canceller::Interrupt() noexcept {
  gTaken.fetch_add(1);
  Wake(kInterrupt);
}

void Canceller::Begin(What Runs) {
  const std::lock_guard lock(FLock);
  FRunning = true;
  FRuns = Runs;
  FInterruptsBefore = gTaken.load();
}

void Canceller::End() {
  const std::lock_guard lock(FLock);
  FRunning = false;
}

void Canceller::SetAttachment(std::int64_t Attachment) {
  const std::lock_guard lock(FLock);
  FAttachment = Attachment;
}

bool Canceller::KnowsAttachment() {
  const std::lock_guard lock(FLock);
  return FAttachment.has_value();
}

bool Canceller::Ended() {
  const std::lock_guard lock(FLock);
  return FEnded;
}

void Canceller::Watch() {
  while (true) {
    char byte = 0;
    const ssize_t n = read(FWake, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    const std::lock_guard lock(FLock);
    // A Ctrl-C read late, once it was done with, cancels nothing.
    if (FRunning && gTaken.load() != FInterruptsBefore) Cancel();
  }
}

bool Canceller::Connect() {
  const dbxhost::DriverApi& api = FLib.Api();
  dbxhost::Handle connection = nullptr;
  dbxhost::Result r = api.DBXDriver_CreateConnection(FDriver, &connection);
  if (r == dbxhost::DBXErrNone) {
    dbxhost::Properties props;
    FProperties(props);
    r = api.DBXConnection_Connect(connection, props.Count(), props.Names(), props.Values());
    if (r == dbxhost::DBXErrNone) {
      FConnection = connection;
      return true;
    }
  }
  const std::u16string message = connection != nullptr ? FLib.ErrorMessage(connection) : std::u16string();
  if (connection != nullptr) api.DBXBase_Close(connection);
  std::ostringstream silent, err;
  QueryRunner(FLib, nullptr, silent, err, ResultPrinter::Style::Csv, nullptr)
      .Report(0, "second connection: " + dbxhost::ResultName(r), dbxhost::ToUtf8(message));
  ReportFailure(err.str());
  return false;
}

// Deletes the session's running statements, in a transaction of its own
// (the server's monitoring snapshot is taken once per transaction). When
// the session stops anyway, ends its attachment for a transaction's end or
// a DDL statement, and for a statement none of whose rows runs or has rows
// to fetch; otherwise notes that a transaction's end or a DDL statement
// goes on.
void Canceller::Cancel() {
  const bool stopping = FStopping && FStopping();
  if (!stopping && FRuns != What::Statement) {
    static constexpr char kNote[] =
        "dbxsql: Ctrl-C cannot stop a commit, a rollback or a DDL statement without ending the session: it goes "
        "on\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kNote, sizeof kNote - 1);
    return;
  }
  if (!FAttachment) {
    ReportFailure("  the session's attachment is not known yet\n");
    return;
  }
  if (FConnection == nullptr && !Connect()) return;
  const dbxhost::DriverApi& api = FLib.Api();
  std::ostringstream silent, err;
  QueryRunner query(FLib, FConnection, silent, err, ResultPrinter::Style::Csv, nullptr);
  const std::string end = !stopping ? "1 = 0" : FRuns != What::Statement ? "1 = 1" : "STATEMENTS = 0";
  const std::string attachment = std::to_string(*FAttachment);
  dbxhost::Handle transaction = nullptr;
  dbxhost::Result r = api.DBXConnection_BeginTransaction(FConnection, &transaction, 0);
  if (r == dbxhost::DBXErrNone) {
    QueryRunner::Rows did;
    const bool ran = query.Collect(
        "EXECUTE BLOCK RETURNS (STATEMENTS INTEGER, ENDED INTEGER) AS BEGIN ENDED = 0; "
        "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = " +
            attachment +
            " AND MON$STATE IN (1, 2) INTO STATEMENTS; "
            "DELETE FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = " +
            attachment + " AND MON$STATE = 1; IF (" + end +
            ") THEN BEGIN DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + attachment +
            "; ENDED = ROW_COUNT; END SUSPEND; END",
        {}, did);
    r = ran ? api.DBXConnection_Commit(FConnection, transaction)
            : api.DBXConnection_Rollback(FConnection, transaction);
    if (ran && r == dbxhost::DBXErrNone) {
      FEnded = did.size() == 1 && did[0].size() == 2 && did[0][1] == "1";
      return;
    }
  }
  if (r != dbxhost::DBXErrNone)
    query.Report(0, "transaction: " + dbxhost::ResultName(r), dbxhost::ToUtf8(FLib.ErrorMessage(FConnection)));
  ReportFailure(err.str());
}

}  // namespace dbxsql
