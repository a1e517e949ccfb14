/* MemDataFilter: the filter lexer and the recursive-descent parser of
 * filter texts; see MemDataFilter.h. Evaluation is in
 * MemDataFilterHooks.cpp. */
#include "core/MemDataFilter.h"

#include <exception>
#include <vector>

#include "core/FormatSettings.h"

namespace dbx {

namespace {

// Token codes as the lexem tables below assign them. Codes 1 to 6 are the comparison symbols,
// which have no names here and which Comparison maps by position.
constexpr int cOpen = 7, cClose = 8, cMinus = 9, cPlus = 10, cBracketOpen = 11, cBracketClose = 12, cAnd = 13,
              cFalse = 14, cIs = 15, cLike = 16, cNot = 17, cNull = 18, cOr = 19, cTrue = 20, cIn = 21,
              cLower = 22, cUpper = 23, cBetween = 24;

std::unique_ptr<TLexemList> MakeTable(std::initializer_list<std::pair<const char16_t*, int>> items) {
  auto list = std::make_unique<TLexemList>();
  for (auto [key, code] : items) list->Add(key, code);
  // The table is sorted once, after all entries have been added.
  list->Sort();
  return list;
}

// Two apostrophes in a row become one.
std::u16string Undouble(const std::u16string& s) {
  std::u16string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    r.push_back(s[i]);
    // Example: it''s becomes it's. Each pair counts once, so four apostrophes become two.
    if (s[i] == u'\'' && i + 1 < s.size() && s[i + 1] == u'\'') ++i;
  }
  return r;
}

// A number text: Integer within 32 bits, Int64 within 64, else a double
// in the format settings' notation.
Variant NumberValue(const std::u16string& text, const TFormatSettings& fs) {
  // Example: 42 gives an Integer, 5000000000 an Int64, and 1.5 a double parsed with fs, so the
  // decimal separator comes from fs.
  int32_t i32;
  if (FormatSettings::TryStrToInt(text, i32)) return Variant(i32);
  int64_t i64;
  if (FormatSettings::TryStrToInt64(text, i64)) return Variant(i64);
  return Variant(FormatSettings::StrToFloat(text, fs));
}

}  // namespace

namespace MemData {

const TLexemList& FilterSymbolLexems() {
  // Built once, on the first call, and shared by every parser; the codes must match the constants
  // at the top of the file.
  static const std::unique_ptr<TLexemList> list = MakeTable({{u"=", 1},
                                                             {u">", 2},
                                                             {u"<", 3},
                                                             {u">=", 4},
                                                             {u"<=", 5},
                                                             {u"<>", 6},
                                                             {u"(", 7},
                                                             {u")", 8},
                                                             {u"-", 9},
                                                             {u"+", 10},
                                                             {u"[", 11},
                                                             {u"]", 12}});
  return *list;
}

const TLexemList& FilterKeywordLexems() {
  // Keyword codes 13 to 24, matching cAnd through cBetween.
  static const std::unique_ptr<TLexemList> list = MakeTable({{u"AND", 13},
                                                             {u"FALSE", 14},
                                                             {u"IS", 15},
                                                             {u"LIKE", 16},
                                                             {u"NOT", 17},
                                                             {u"NULL", 18},
                                                             {u"OR", 19},
                                                             {u"TRUE", 20},
                                                             {u"IN", 21},
                                                             {u"LOWER", 22},
                                                             {u"UPPER", 23},
                                                             {u"BETWEEN", 24}});
  return *list;
}

}  // namespace MemData

// --- TBoolParser ------------------------------------------------------------

void TBoolParser::InitParser() {
  TParser::InitParser();
  // The filter tables are installed after the base setup has run.
  SetSymbolLexems(MemData::FilterSymbolLexems());
  SetKeywordLexems(MemData::FilterKeywordLexems());
}

// While a bracketed field name is read, no character opens a string, so quotes become part of the
// name.
bool TBoolParser::IsStringQuote(char16_t ch) const { return !FOmitStringQuote && TParser::IsStringQuote(ch); }

// Doubled apostrophes are passed over whichever quote opened the string.
void TBoolParser::ToRightQuote(char16_t quote) {
  // Leaves Pos on the closing quote; with no closing quote, Pos runs past TextLength. A doubled
  // apostrophe is skipped even inside a string opened by another quote.
  while (Pos <= TextLength) {
    const char16_t ch = GetChar(Pos);
    if (ch == u'\'' && GetChar(Pos + 1) == u'\'') {
      Pos += 2;
      continue;
    }
    if (ch == quote) return;
    ++Pos;
  }
}

// --- TCondition -------------------------------------------------------------

TCondition::TCondition(TData* Data, std::u16string Text) : FData(Data), FText(std::move(Text)) {}

TCondition::~TCondition() = default;

TFieldDesc* TCondition::GetField(const std::u16string& FieldName) { return FData->FindField(FieldName); }

void TCondition::FreeExpression() {
  // FNodes owns every node, so clearing it releases all of them at once, including a left operand
  // shared by two BETWEEN comparisons.
  FExpression = nullptr;
  FNodes.clear();
}

void TCondition::CreateExpression() {
  FreeExpression();
  bool blank = true;
  // Empty or all-blank text (every unit at or below space) leaves FExpression null and parses
  // nothing.
  for (char16_t ch : FText) blank = blank && ch <= u' ';
  if (blank) return;
  try {
    FParser = TParser::Create<TBoolParser>(FText);
    Next();
    TExpressionNode* root = OrLevel();
    // A field node on a calculated field sets the flag on the root, not on the node itself.
    for (const TExpressionNode& node : FNodes)
      if (node.NodeType == ntField && node.FieldDesc->FieldDescKind() == fdkCalculated)
        root->UseCalculatedFields = true;
    // A nonzero code after the top-level OR means tokens are left over, e.g. a stray closing
    // parenthesis at the end.
    if (FCode != 0) Fail();
    FExpression = root;
  } catch (...) {
    // On any failure, the parser and every node made so far are dropped and the exception passes
    // on, so FExpression stays null.
    FParser.reset();
    FreeExpression();
    throw;
  }
  FParser.reset();
}

// ExpressionError must not return.
void TCondition::Fail() {
  // If an override of ExpressionError returns, the process terminates, so parsing code may rely on
  // Fail never returning.
  ExpressionError();
  std::terminate();
}

TExpressionNode* TCondition::NewNode(TExpressionType Type) {
  FNodes.emplace_back();
  FNodes.back().NodeType = Type;
  return &FNodes.back();
}

// FCode receives the token code and FStrLexem its text; code 0 marks the end of the text.
void TCondition::Next() { FCode = FParser->GetNext(FStrLexem); }

TExpressionNode* TCondition::OrLevel() {
  TExpressionNode* result = AndLevel();
  // Left-associative: a OR b OR c builds Or(Or(a, b), c). Each operand is an AndLevel, so AND
  // binds tighter than OR.
  while (FCode == cOr) {
    Next();
    TExpressionNode* node = NewNode(ntOr);
    node->LeftOperand = result;
    node->RightOperand = AndLevel();
    result = node;
  }
  return result;
}

TExpressionNode* TCondition::AndLevel() {
  TExpressionNode* result = ConditionLevel();
  // a AND b AND c builds And(And(a, b), c).
  while (FCode == cAnd) {
    Next();
    TExpressionNode* node = NewNode(ntAnd);
    node->LeftOperand = result;
    node->RightOperand = ConditionLevel();
    result = node;
  }
  return result;
}

TExpressionNode* TCondition::ConditionLevel() {
  switch (FCode) {
    case lkIdent:
    case lkNumber:
    case lkString:
    case cMinus:
    case cPlus:
    case cBracketOpen:
    case cBracketClose:
    case cLower:
    case cUpper:
    // Tokens that may start an operand go to Comparison; Argument refuses those that cannot begin
    // one.
    case cBetween: return Comparison();
    case cNot: {
      Next();
      // NOT takes only the next condition: NOT a = 1 AND b = 2 builds And(Not(a = 1), b = 2).
      TExpressionNode* node = NewNode(ntNot);
      node->LeftOperand = ConditionLevel();
      return node;
    }
    case cTrue:
    case cFalse: {
      const TExpressionType type = FCode == cTrue ? ntTrue : ntFalse;
      Next();
      return NewNode(type);
    }
    case cOpen: {
      Next();
      // Parentheses restart at OrLevel, so (a OR b) AND c groups the OR first.
      TExpressionNode* node = OrLevel();
      if (FCode != cClose) Fail();
      Next();
      return node;
    }
    default: Fail();
  }
}

TExpressionNode* TCondition::Comparison() {
  TExpressionNode* left = Argument();
  static constexpr TExpressionType kinds[] = {ntEqual, ntMore, ntLess, ntMoreEqual, ntLessEqual, ntNoEqual};
  TExpressionType type;
  // Codes 1 to 6 index kinds in table order: =, >, <, >=, <=, <>.
  if (FCode >= 1 && FCode <= 6)
    type = kinds[FCode - 1];
  else if (FCode == cIs)
    type = ntEqual;
  else if (FCode == cLike)
    type = ntLike;
  else if (FCode == cIn)
    type = ntIn;
  else if (FCode == cBetween)
    type = ntBetween;
  else if (FCode == cNot)
    type = ntNotLike;  // settled below
  else
    Fail();
  const int op = FCode;
  Next();
  // IS and IS NOT must be followed by NULL, which Argument then reads as the right operand: x IS
  // NOT NULL becomes NoEqual(x, Null).
  if (op == cIs) {
    if (FCode == cNot) {
      type = ntNoEqual;
      Next();
    }
    if (FCode != cNull) Fail();
  } else if (op == cNot) {
    if (FCode == cLike) {
      Next();
    } else if (FCode == cIn) {
      type = ntNotIn;
      Next();
      if (FCode != cOpen) Fail();
    } else if (FCode == cBetween) {
      type = ntNotBetween;
      Next();
    } else {
      Fail();
    }
  } else if (op == cIn && FCode != cOpen) {
    Fail();
  }
  TExpressionNode* node = NewNode(type);
  node->LeftOperand = left;
  // BETWEEN builds its own operands and consumes its AND.
  if (type == ntBetween || type == ntNotBetween) return Between(node);
  node->RightOperand = Argument();
  return node;
}

// "L BETWEEN a AND b" as (L >= a) AND (L <= b); NOT BETWEEN as
// (L < a) OR (L > b). Both comparisons share L. The bounds are literals.
TExpressionNode* TCondition::Between(TExpressionNode* Node) {
  const auto literal = [this] {
    // Each bound must be a string, a number or a signed number; a field or a function is refused.
    if (FCode != lkString && FCode != lkNumber && FCode != cMinus && FCode != cPlus) Fail();
    return Argument();
  };
  const bool negated = Node->NodeType == ntNotBetween;
  // The given node is reused as the lower comparison. Example: Qty BETWEEN 1 AND 5 gives
  // And(MoreEqual(Qty, 1), LessEqual(Qty, 5)), and the AND is consumed here, never reaching
  // AndLevel.
  Node->NodeType = negated ? ntLess : ntMoreEqual;
  Node->RightOperand = literal();
  if (FCode != cAnd) Fail();
  Next();
  TExpressionNode* upper = NewNode(negated ? ntMore : ntLessEqual);
  // The left node gets two parents; FNodes owns it, so neither parent releases it.
  upper->LeftOperand = Node->LeftOperand;
  upper->RightOperand = literal();
  TExpressionNode* joined = NewNode(negated ? ntOr : ntAnd);
  joined->LeftOperand = Node;
  joined->RightOperand = upper;
  return joined;
}

TExpressionNode* TCondition::Argument() {
  TExpressionNode* node;
  // Value cases consume their token with the Next after the switch; the cases that return early
  // consume their own tokens.
  switch (FCode) {
    case cBracketOpen: return BracketedField();
    case lkIdent: return DottedField();
    case lkString:
      node = NewNode(ntValue);
      node->Value = Variant(Undouble(FStrLexem));
      break;
    case lkNumber:
      node = NewNode(ntValue);
      node->Value = NumberValue(FStrLexem, FormatSettings::Current());
      break;
    case cMinus:
    case cPlus: return SignedNumber();
    case cFalse:
    case cTrue:
    case cNull:
      node = NewNode(ntValue);
      // NULL gives a Null value, TRUE and FALSE a Boolean.
      node->Value = FCode == cNull ? Variant::Null() : Variant(FCode == cTrue);
      break;
    case cLower: return CaseFunction(ntLower);
    case cUpper: return CaseFunction(ntUpper);
    // Reached only as the right operand of a comparison, and the list is parsed the same way
    // whatever the operator.
    case cOpen: return InList();
    default: Fail();
  }
  Next();
  return node;
}

TExpressionNode* TCondition::FieldNode(const std::u16string& Name) {
  TFieldDesc* field = GetField(Name);
  // An unknown field raises its own message naming the field, not the generic filter error.
  if (!field) throw Exception(u"Field " + Name + u" not found");
  TExpressionNode* node = NewNode(ntField);
  node->FieldDesc = field;
  return node;
}

// [any text]: blanks kept, quotes plain characters.
TExpressionNode* TCondition::BracketedField() {
  // Blanks are kept and quotes count as plain characters, so [Unit Price] names Unit Price; all
  // lexem texts up to ] are joined.
  FParser->SetOmitBlank(false);
  FParser->SetOmitStringQuote(true);
  std::u16string name;
  for (Next(); FCode != cBracketClose && FCode != 0; Next()) name += FStrLexem;
  // Normal lexing is restored before the name is looked up.
  FParser->SetOmitBlank(true);
  FParser->SetOmitStringQuote(false);
  TExpressionNode* node = FieldNode(name);
  // If the text ends without ], the joined name is still looked up and no further token is read.
  if (FCode != 0) Next();
  return node;
}

// a.b.c names the field "a.b.c".
TExpressionNode* TCondition::DottedField() {
  std::u16string name = FStrLexem;
  Next();
  // The dot is not in the symbol table, so it arrives as lkSymbol. The part after it is read
  // straight from the parser, leaving FCode on the dot; anything but an identifier is pushed back,
  // and the dot stays the current token.
  while (FCode == lkSymbol && FStrLexem == u".") {
    std::u16string part;
    if (FParser->GetNext(part) != lkIdent) {
      FParser->Back();
      break;
    }
    name += u"." + part;
    Next();
  }
  return FieldNode(name);
}

TExpressionNode* TCondition::SignedNumber() {
  const std::u16string sign = FStrLexem;
  Next();
  // The sign and digits are joined and always read as a double, so -5 gives -5.0, while 5 alone
  // gives an Integer.
  if (FCode != lkNumber) Fail();
  TExpressionNode* node = NewNode(ntValue);
  node->Value = Variant(FormatSettings::StrToFloat(sign + FStrLexem, FormatSettings::Current()));
  Next();
  return node;
}

// LOWER(field or string) / UPPER(...): the operand node carries the case
// function in its LeftOperand. Anything else is an error at once.
TExpressionNode* TCondition::CaseFunction(TExpressionType Type) {
  // The function node is made first and then hung on the operand: in UPPER(Name) = 'X', the Name
  // node's LeftOperand is the Upper node.
  TExpressionNode* function = NewNode(Type);
  Next();
  if (FCode != cOpen) Fail();
  Next();
  // A bracketed field is refused here, because its token is [, not an identifier.
  if (FCode != lkString && FCode != lkIdent) Fail();
  TExpressionNode* operand = Argument();
  if (FCode != cClose) Fail();
  Next();
  operand->LeftOperand = function;
  return operand;
}

// (e1, e2 ...): numbers (optionally signed, "." as the decimal separator)
// and strings, separated by commas, blanks or nothing.
TExpressionNode* TCondition::InList() {
  struct Element {
    std::u16string Text;
    bool IsString;
  };
  std::vector<Element> items;
  const char16_t savedSeparator = FParser->DecSeparator();
  // The list is lexed with '.' as the decimal separator, and the saved separator is restored on
  // both the normal and the exception path.
  FParser->SetDecSeparator(u'.');
  try {
    for (Next(); FCode != cClose; Next()) {
      // Commas are skipped, so (1,,2) and (1 2) give the same two items.
      if (FCode == lkSymbol && FStrLexem == u",") continue;
      std::u16string sign;
      if (FCode == cMinus || FCode == cPlus) {
        sign = FStrLexem;
        Next();
      }
      // A sign may precede only a number; a string after a sign fails.
      if (FCode != lkNumber && !(FCode == lkString && sign.empty())) Fail();
      items.push_back({sign + FStrLexem, FCode == lkString});
    }
  } catch (...) {
    FParser->SetDecSeparator(savedSeparator);
    throw;
  }
  FParser->SetDecSeparator(savedSeparator);
  // An empty list () is an error.
  if (items.empty()) Fail();
  TFormatSettings dot = FormatSettings::Current();
  dot.DecimalSeparator = u'.';
  TExpressionNode* node = NewNode(ntValue);
  // Example: (1, -2.5, 'a') gives a zero-based variant array holding an Integer, a double and the
  // text a.
  node->Value = Variant::ArrayCreate({0, static_cast<int32_t>(items.size()) - 1}, varVariant);
  for (size_t i = 0; i < items.size(); ++i)
    node->Value.PutElement({static_cast<int32_t>(i)},
                           items[i].IsString ? Variant(Undouble(items[i].Text)) : NumberValue(items[i].Text, dot));
  // Consumes the closing parenthesis.
  Next();
  return node;
}

// The message carries no position in the text.
void TFilter::ExpressionError() { throw Exception(u"Illegal filter expression"); }

}  // namespace dbx
