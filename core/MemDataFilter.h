/* MemDataFilter: the record store's filter language.
 *
 *   TBoolParser     the filter lexer (a TParser with the filter tables)
 *   TExpressionNode one node of a parsed filter
 *   TCondition      parses a text into nodes; owns every node it makes
 *   TFilter         the condition a record store keeps for its filter text
 *
 * Example: Name LIKE 'A%' AND (Price > 10 OR [Unit Price] IN (1, 2.5)).
 * Precedence from loosest: OR, AND, NOT and comparisons. BETWEEN is
 * rewritten into two comparisons that share their left operand, so the
 * nodes form a graph, not a tree: they live in the condition's arena and
 * are freed together by FreeExpression, never through each other.
 * TData::Eval (MemDataFilter.cpp) evaluates the root for the store's
 * FilterRecBuf.
 *
 * Errors: a syntax error raises Exception "Illegal filter expression", an
 * unknown field "Field <name> not found"; either way the condition is left
 * with no expression. One thread at a time. */
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/CRParser.h"
#include "core/MemDataStore.h"
#include "core/Variant.h"

namespace dbx {

// The filter lexer. Symbol codes: 1 =, 2 >, 3 <, 4 >=, 5 <=, 6 <>, 7 (,
// 8 ), 9 -, 10 +, 11 [, 12 ]; keyword codes: 13 AND, 14 FALSE, 15 IS,
// 16 LIKE, 17 NOT, 18 NULL, 19 OR, 20 TRUE, 21 IN, 22 LOWER, 23 UPPER,
// 24 BETWEEN. Strings are quoted with ' or "; two apostrophes in a row
// stay in the lexeme as two characters (the parser undoubles them).
class TBoolParser : public TParser {
 public:
  TBoolParser(Key key, std::u16string text) : TParser(key, std::move(text)) {}
  void InitParser() override;

  // While True, quotes are plain symbols.
  bool OmitStringQuote() const { return FOmitStringQuote; }
  void SetOmitStringQuote(bool Value) { FOmitStringQuote = Value; }

 protected:
  bool IsStringQuote(char16_t ch) const override;
  void ToRightQuote(char16_t quote) override;

 private:
  bool FOmitStringQuote = false;
};

namespace MemData {
const TLexemList& FilterSymbolLexems();
const TLexemList& FilterKeywordLexems();
}  // namespace MemData

enum TExpressionType : uint8_t {
  ntEqual,
  ntMore,
  ntLess,
  ntMoreEqual,
  ntLessEqual,
  ntNoEqual,
  ntAnd,
  ntOr,
  ntNot,
  ntField,
  ntValue,
  ntTrue,
  ntFalse,
  ntLike,
  ntNotLike,
  ntIn,
  ntNotIn,
  ntLower,
  ntUpper,
  ntBetween,
  ntNotBetween,
  ntMatch,
  ntGlob,
  ntRegExp
};

class TExpressionNode {
 public:
  TExpressionType NodeType = ntValue;
  // Operands of a comparison or connective; the operand of ntNot. On an
  // ntField or ntValue node LeftOperand may name a case function (an
  // ntLower or ntUpper node) applied to the value.
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;  // ntField
  Variant Value;                    // ntValue; an IN list is an array from 0
  // On the root: some field of the expression is calculated.
  bool UseCalculatedFields = false;
};

class TCondition {
 public:
  // Stores both; does not parse.
  TCondition(TData* Data, std::u16string Text);
  virtual ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  [[noreturn]] virtual void ExpressionError() = 0;
  // The store's field of that name, or null.
  virtual TFieldDesc* GetField(const std::u16string& FieldName);
  // Parses Text into Expression; a blank text leaves no expression. On
  // failure no expression is left and the error propagates.
  virtual void CreateExpression();
  // Frees every node.
  virtual void FreeExpression();

  TData* Data() const { return FData; }
  TExpressionNode* Expression() const { return FExpression; }
  const std::u16string& Text() const { return FText; }
  void SetText(std::u16string Value) { FText = std::move(Value); }

 private:
  [[noreturn]] void Fail();
  TExpressionNode* NewNode(TExpressionType Type);
  void Next();
  TExpressionNode* OrLevel();
  TExpressionNode* AndLevel();
  TExpressionNode* ConditionLevel();
  TExpressionNode* Comparison();
  TExpressionNode* Between(TExpressionNode* Node);
  TExpressionNode* Argument();
  TExpressionNode* FieldNode(const std::u16string& Name);
  TExpressionNode* BracketedField();
  TExpressionNode* DottedField();
  TExpressionNode* SignedNumber();
  TExpressionNode* CaseFunction(TExpressionType Type);
  TExpressionNode* InList();

  TData* FData;
  TExpressionNode* FExpression = nullptr;
  std::deque<TExpressionNode> FNodes;  // the arena
  std::unique_ptr<TBoolParser> FParser;
  int32_t FCode = 0;
  std::u16string FStrLexem;
  std::u16string FText;
};

class TFilter : public TCondition {
 public:
  using TCondition::TCondition;
  // Exception "Illegal filter expression".
  [[noreturn]] void ExpressionError() override;
};

}  // namespace dbx
