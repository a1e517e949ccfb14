/* Server tests of a prepared TGDSCommand executed again after its parameter
 * list changed: the parameters put in another order or replaced by new
 * objects, retyped, given new buffers, turned into outputs or unbound.
 * Each execute must send what the list holds at that moment, never what
 * the execute before bound. Each runs over TCP and on an embedded
 * database. */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/CRProps.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/server/ServerSession.h"

namespace dbx::test {
namespace {

TIBCParamDesc& ParamAt(TGDSCommand& C, int Index) {
  return static_cast<TIBCParamDesc&>(*C.Params().GetItems(Index));
}

// A typed input parameter holding Value.
void SetInput(TIBCParamDesc& P, uint16_t DataType, const Variant& Value) {
  P.SetParamType(pdInput);
  P.SetDataType(DataType);
  P.SetValue(Value);
}

class BindPlanServerTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (ID INTEGER, A VARCHAR(40), B VARCHAR(40))");
  }
  std::unique_ptr<TestDatabase> Db;
};
DBX_SERVER_TARGETS(BindPlanServerTest);

// The statement "INSERT INTO T (ID, A, B) VALUES (:ID, :A, :B)", prepared
// once, executed with ID 1 (A the integer 10, B the text "20") and with ID
// 2 after Change. The second row must hold Second (a condition on A and
// B), or, where Second is null, the second execute must be refused and
// leave no row.
TEST_P(BindPlanServerTest, AnExecuteAfterTheParameterListChangedSendsWhatTheListHolds) {
  using TStep = std::function<void(TGDSCommand&)>;
  struct TCase {
    const char* Name;
    TStep Change;
    const char* Second;
  };
  const TCase cases[] = {
      {"the same parameters with new values",
       [](TGDSCommand& C) {
         ParamAt(C, 1).SetValue(Variant(int32_t(30)));
         ParamAt(C, 2).SetAsAnsiString("40", 0);
       },
       "A = '30' AND B = '40'"},
      // Each marker takes the parameter now at its place in the list.
      {"A and B exchanged in the list", [](TGDSCommand& C) { C.Params().Exchange(1, 2); },
       "A = '20' AND B = '10'"},
      {"A replaced by a new parameter of its type",
       [](TGDSCommand& C) {
         auto fresh = std::make_unique<TIBCParamDesc>();
         fresh->SetName(u"A");
         fresh->SetCommand(&C);
         SetInput(*fresh, dtInt32, Variant(int32_t(11)));
         C.Params().Put(1, std::move(fresh));
       },
       "A = '11' AND B = '20'"},
      {"A retyped as a 64-bit integer",
       [](TGDSCommand& C) { SetInput(ParamAt(C, 1), dtInt64, Variant(int64_t(1234567890123))); },
       "A = '1234567890123' AND B = '20'"},
      {"A retyped as a 16-bit integer",
       [](TGDSCommand& C) { SetInput(ParamAt(C, 1), dtInt16, Variant(int16_t(-7))); }, "A = '-7' AND B = '20'"},
      {"A retyped as a double", [](TGDSCommand& C) { SetInput(ParamAt(C, 1), dtFloat, Variant(2.5)); },
       "CAST(A AS DOUBLE PRECISION) = 2.5 AND B = '20'"},
      {"A retyped as a text",
       [](TGDSCommand& C) {
         TIBCParamDesc& a = ParamAt(C, 1);
         a.SetParamType(pdInput);
         a.SetDataType(dtString);
         a.SetSize(20);
         a.SetAsAnsiString("twelve", 0);
       },
       "A = 'twelve' AND B = '20'"},
      // A new size makes new buffers for the value and its indicator.
      {"A given new buffers",
       [](TGDSCommand& C) {
         TIBCParamDesc& a = ParamAt(C, 1);
         a.SetSize(8);
         a.SetValue(Variant(int32_t(12)));
       },
       "A = '12' AND B = '20'"},
      // Past the room its value buffer has: new buffers, the value's
      // possibly at its old address, the indicator's elsewhere.
      {"B re-sized past its buffer and set null",
       [](TGDSCommand& C) {
         TIBCParamDesc& b = ParamAt(C, 2);
         b.SetSize(36);
         b.SetNull(true);
       },
       "A = '10' AND B IS NULL"},
      {"B a longer text",
       [](TGDSCommand& C) {
         TIBCParamDesc& b = ParamAt(C, 2);
         b.SetSize(36);
         b.SetAsAnsiString("a text longer than the first one", 0);
       },
       "A = '10' AND B = 'a text longer than the first one'"},
      {"A set null", [](TGDSCommand& C) { ParamAt(C, 1).SetNull(true); }, "A IS NULL AND B = '20'"},
      // Two of the three markers have a value: the server refuses.
      {"A made an output", [](TGDSCommand& C) { ParamAt(C, 1).SetParamType(pdOutput); }, nullptr},
      {"A unbound", [](TGDSCommand& C) { ParamAt(C, 1).SetIsBound(false); }, nullptr},
      {"nothing changed", [](TGDSCommand&) {}, "A = '10' AND B = '20'"},
  };
  TSession s(*Db);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    s.Run(u"DELETE FROM T");
    TCmdPtr cmd = s.Command(u"INSERT INTO T (ID, A, B) VALUES (:ID, :A, :B)");
    cmd->Prepare();
    ASSERT_EQ(cmd->Params().Count(), 3);
    SetInput(ParamAt(*cmd, 0), dtInt32, Variant(int32_t(1)));
    SetInput(ParamAt(*cmd, 1), dtInt32, Variant(int32_t(10)));
    TIBCParamDesc& b = ParamAt(*cmd, 2);
    b.SetParamType(pdInput);
    b.SetDataType(dtString);
    b.SetSize(30);
    b.SetAsAnsiString("20", 0);
    cmd->Execute();
    ParamAt(*cmd, 0).SetValue(Variant(int32_t(2)));
    c.Change(*cmd);
    if (c.Second == nullptr) {
      EXPECT_THROW(cmd->Execute(), Exception);
      EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 1);
    } else {
      cmd->Execute();
      EXPECT_EQ(s.Count(std::string("SELECT COUNT(*) FROM T WHERE ID = 2 AND ") + c.Second), 1);
    }
    EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE ID = 1 AND A = '10' AND B = '20'"), 1);
  }
}

}  // namespace
}  // namespace dbx::test
