// One connection shared by two threads, each with its own commands, on the
// real server through the exports. Closing and destroying a command edits
// the connection's cursor and transaction lists (its cursor leaves the
// list, an open result set lets go of its transaction, whose commit unbinds
// the other cursors), and so does every execution: the lists must stay
// whole while the other thread walks them.
#include <atomic>
#include <iterator>
#include <string>
#include <thread>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

class SharedConnection : public CommandServer {};

constexpr int kRows = 50;
constexpr std::int64_t kRowSum = kRows * (kRows + 1) / 2;

// What the second thread does with each command it makes, in turn, before
// it closes the command.
enum class TAction { PartlyReadQuery, Insert, ClosedQuery, MetadataRequest };
constexpr TAction kActions[] = {TAction::PartlyReadQuery, TAction::Insert, TAction::ClosedQuery,
                                TAction::MetadataRequest};

TEST_P(SharedConnection, ThreadsSharingOneConnectionRunAndCloseTheirOwnCommands) {
  Db->Execute("CREATE TABLE shared_rows (id INTEGER NOT NULL)");
  Db->Execute("CREATE TABLE shared_log (id INTEGER NOT NULL)");
  Db->Execute("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(kRows) +
              ") DO BEGIN INSERT INTO shared_rows VALUES (:i); i = i + 1; END END");
  const auto& a = Api();
  constexpr int kCommands = 40;
  constexpr int kInserts = kCommands / static_cast<int>(std::size(kActions));
  constexpr int kInsertsPerCommand = 3;
  std::atomic<bool> done{false};

  // Reads the whole table over and over on one command, until the other
  // thread is done.
  Handle reading = NewCommand();
  std::thread reader([&] {
    do {
      Handle rows = nullptr;
      ASSERT_EQ(a.DBXCommand_ExecuteImmediate(reading, u"SELECT id FROM shared_rows", &rows), 0)
          << Say(Error(reading));
      std::int64_t columns = 0, count = 0, sum = 0;
      ASSERT_EQ(a.DBXReader_GetColumnCount(rows, &columns), 0);
      ASSERT_EQ(columns, 1);
      Result next = 0;
      while ((next = a.DBXReader_Next(rows)) == 0) {
        std::int32_t id = 0, isNull = 0;
        ASSERT_EQ(a.DBXRow_GetInt32(rows, 0, &id, &isNull), 0) << Say(Error(rows));
        ++count;
        sum += id;
      }
      ASSERT_EQ(next, 10) << Say(Error(rows));
      EXPECT_EQ(count, kRows);
      EXPECT_EQ(sum, kRowSum);
      EXPECT_EQ(a.DBXBase_Close(rows), 0);
    } while (!done.load());
  });

  // Makes, runs and closes commands of every kind.
  std::thread closer([&] {
    for (int i = 0; i < kCommands; ++i) {
      const TAction action = kActions[i % std::size(kActions)];
      Handle cmd = nullptr;
      const char16_t* type = action == TAction::MetadataRequest ? u"Dbx.MetaData" : u"Dbx.SQL";
      ASSERT_EQ(a.DBXConnection_CreateCommand(Conn, type, &cmd), 0) << Say(Error(Conn));
      Handle rows = nullptr;
      switch (action) {
        case TAction::PartlyReadQuery:
        case TAction::ClosedQuery:
          EXPECT_EQ(a.DBXCommand_ExecuteImmediate(cmd, u"SELECT id FROM shared_rows", &rows), 0)
              << Say(Error(cmd));
          EXPECT_EQ(a.DBXReader_Next(rows), 0) << Say(Error(rows));
          // A partly read query's reader is left open: it is closed with its
          // command, and so lets go of its transaction then.
          if (action == TAction::ClosedQuery) {
            EXPECT_EQ(a.DBXBase_Close(rows), 0);
          }
          break;
        case TAction::Insert: {
          EXPECT_EQ(a.DBXCommand_Prepare(cmd, u"INSERT INTO shared_log VALUES (?)", 0), 0) << Say(Error(cmd));
          Declare(cmd, 0, kInt32);
          // Values after the first are written by the setter's plan, while
          // the other thread runs its statements on the connection.
          for (int k = 0; k < kInsertsPerCommand; ++k) {
            EXPECT_EQ(a.DBXWritableRow_SetInt32(cmd, 0, i), 0) << Say(Error(cmd));
            EXPECT_EQ(a.DBXCommand_Execute(cmd, &rows), 0) << Say(Error(cmd));
            std::int64_t affected = 0;
            EXPECT_EQ(a.DBXCommand_GetRowsAffected(cmd, &affected), 0);
            EXPECT_EQ(affected, 1);
          }
          break;
        }
        case TAction::MetadataRequest:
          EXPECT_EQ(a.DBXCommand_ExecuteImmediate(cmd, u"GetTables", &rows), 0);
          EXPECT_EQ(a.DBXReader_Next(rows), 0);
          break;
      }
      EXPECT_EQ(a.DBXBase_Close(cmd), 0);
    }
  });
  closer.join();
  done = true;
  reader.join();

  // Every insert was committed by itself, and the connection still works.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM shared_log"), kInserts * kInsertsPerCommand);
  EXPECT_EQ(Scalar(u"SELECT SUM(id) FROM shared_rows"), kRowSum);
}

INSTANTIATE_TEST_SUITE_P(Targets, SharedConnection,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
