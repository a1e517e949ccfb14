// A connection for core tests that never talks to a server: connecting,
// pinging and the version texts do nothing; a test derives from it and
// names its command, record-set and transaction classes.
#pragma once

#include <string>

#include "core/CRAccess.h"

namespace dbx::test {

class StubConnection : public TCRConnection {
 public:
  void Disconnect() override {}
  void Ping() override {}
  void AssignConnect(TCRConnection*) override {}
  bool CheckIsValid() override { return true; }
  std::u16string GetServerVersion() override { return {}; }
  std::u16string GetServerVersionFull() override { return {}; }
  std::u16string GetClientVersion() override { return {}; }
};

}  // namespace dbx::test
