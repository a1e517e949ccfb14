/* DbxsqlCancel: Ctrl-C cancels the statement dbxsql is running.
 *
 * Firebird cancels a running statement when its row in MON$STATEMENTS is
 * deleted from another attachment of the same user. A Canceller does that
 * from a thread of its own: the SIGINT handler only calls Interrupt, which
 * writes one byte to a pipe; the thread, woken by it while a statement
 * runs, makes a second connection through the driver's exports when first
 * needed (the session's connection properties, the same user) and deletes
 * the running statements of the session's attachment, in a transaction of
 * its own. The statement then fails with the server's cancel message and
 * its transaction stays usable (the server undoes the statement alone).
 *
 * A commit or rollback (with its triggers) and a DDL statement (with its
 * DDL triggers) have no row there: only ending the session's attachment
 * (its row in MON$ATTACHMENTS) stops them, and the server then rolls back
 * the attachment's transactions. When the session is to stop anyway (a
 * script: Stopping answers true) the Canceller ends the attachment for one
 * of those, and for a statement when the session holds none that is
 * running or has rows to fetch (its automatic commit runs), and says so
 * through Ended. Otherwise it notes on standard error that a transaction's
 * end or a DDL statement cannot be stopped without ending the session, and
 * lets it go on.
 *
 * A statement runs between Begin and End, both called on the session's
 * thread. The thread cancels only for a Ctrl-C that came between them, and
 * End waits for a cancel in progress, so a cancel never reaches a later
 * statement. A cancel that
 * fails (no second connection, a server without MON$STATEMENTS) is
 * reported on standard error (written whole, apart from the session's
 * stream) and the statement runs on.
 *
 * The pipe lives until the process ends, so that a signal arriving while a
 * Canceller goes never writes to a closed descriptor. The destructor stops
 * the thread, then disconnects and closes the second connection. */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "DbxHost.h"

namespace dbxsql {

class Canceller {
 public:
  // Fills the properties the second connection connects with.
  using PropertySource = std::function<void(dbxhost::Properties&)>;

  // Stopping: whether an interrupt stops the session (asked on the
  // thread). Starts the thread; connects nothing yet. It cancels nothing
  // until it is told the session's attachment (SetAttachment).
  Canceller(const dbxhost::DriverLibrary& Lib, dbxhost::Handle Driver, PropertySource Properties,
            std::function<bool()> Stopping);
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // The server's number of Connection's attachment (CURRENT_CONNECTION, one
  // query, in its current transaction); nothing when the server does not
  // tell it.
  static std::optional<std::int64_t> AttachmentOf(const dbxhost::DriverLibrary& Lib, dbxhost::Handle Connection);
  // The session's attachment: CURRENT_CONNECTION of its connection.
  void SetAttachment(std::int64_t Attachment);
  bool KnowsAttachment();

  // Asks the thread to cancel the running statement, if one runs. Safe in a
  // signal handler; does nothing while no Canceller was made.
  static void Interrupt() noexcept;

  // What runs between Begin and End.
  enum class What { Statement, TransactionEnd, Ddl };
  // A statement starts and ends on the session's thread; End waits for a
  // cancel in progress.
  void Begin(What Runs);
  void End();
  // Whether a cancel ended the session's attachment (its transactions rolled
  // back by the server, unless a commit had completed first). Waits for a
  // cancel in progress: a failure the session met because the attachment
  // ended is seen after the cancel that ended it.
  bool Ended();

  // Begin and End around a scope; no Canceller (null) does nothing.
  class Running {
   public:
    explicit Running(Canceller* C, What Runs = What::Statement) : FCanceller(C) {
      if (FCanceller != nullptr) FCanceller->Begin(Runs);
    }
    ~Running() {
      if (FCanceller != nullptr) FCanceller->End();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Canceller* FCanceller;
  };

 private:
  void Watch();
  void Cancel();
  bool Connect();

  const dbxhost::DriverLibrary& FLib;
  dbxhost::Handle FDriver;
  PropertySource FProperties;
  std::optional<std::int64_t> FAttachment;  // under FLock
  std::function<bool()> FStopping;
  bool FEnded = false;  // under FLock
  int FWake = -1;       // the pipe's read end
  std::mutex FLock;     // held by a cancel, and by Begin and End
  bool FRunning = false;
  What FRuns = What::Statement;
  unsigned FInterruptsBefore = 0;         // Ctrl-C taken before the statement began
  dbxhost::Handle FConnection = nullptr;  // the second connection, once made
  std::thread FThread;
};

}  // namespace dbxsql
