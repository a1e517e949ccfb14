// A record store for the record-store tests: fields from a list of specs,
// one stored record (GetRecord/PutRecord/UpdateRecord), and a variant
// object that counts the live instances.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/MemDataStore.h"

namespace dbx::test {

struct FieldSpec {
  std::u16string Name;
  uint16_t DataType;
  uint16_t Length = 0;
  TFieldDescKind Kind = fdkData;
  bool Fixed = false;
  uint16_t Scale = 0;
};

// A TVariantObject that counts how many exist.
class TCountingVariant : public TVariantObject {
 public:
  static inline int Live = 0;
  TCountingVariant() { ++Live; }

 protected:
  ~TCountingVariant() override { --Live; }
};

class TTestData : public TData {
 public:
  std::vector<FieldSpec> Specs;
  std::vector<uint8_t> Stored;
  int Appended = 0;
  bool ConvertEOL = false;

  ~TTestData() override { Close(); }

  // Builds the field list from Specs.
  void Build(std::vector<FieldSpec> specs) {
    Specs = std::move(specs);
    InitFields();
  }
  TFieldDesc* F(int index) { return Fields()[index]; }

  void GetRecord(void* RecBuf) override { std::memcpy(RecBuf, Stored.data(), static_cast<size_t>(RecordSize())); }
  void PutRecord(void* RecBuf) override {
    const auto* p = static_cast<const uint8_t*>(RecBuf);
    Stored.assign(p, p + RecordSize());
  }
  void UpdateRecord(void* RecBuf) override { PutRecord(RecBuf); }
  void AppendRecord(void* RecBuf) override {
    ++Appended;
    PutRecord(RecBuf);
  }
  void GetNextRecord(void*) override {}
  void GetPriorRecord(void*) override {}
  void InsertRecord(void*) override {}
  void DeleteRecord() override {}
  bool NeedConvertEOL() override { return ConvertEOL; }

  void CreateComplexField(void* RecBuf, TFieldDesc* Field) override {
    if (Field->DataType() != dtVariant) return TData::CreateComplexField(RecBuf, Field);
    void* handle = (new TCountingVariant)->GCHandle();
    std::memcpy(static_cast<uint8_t*>(RecBuf) + Field->Offset(), &handle, sizeof handle);
  }

  // The address held by a complex slot.
  void* Slot(void* RecBuf, int index) {
    void* p;
    std::memcpy(&p, static_cast<uint8_t*>(RecBuf) + F(index)->Offset(), sizeof p);
    return p;
  }

 protected:
  void CreateFieldDescs() override {
    for (const FieldSpec& spec : Specs) {
      std::unique_ptr<TFieldDesc> field = CreateFieldDesc();
      field->SetName(spec.Name);
      field->SetDataType(spec.DataType);
      field->SetLength(spec.Length);
      field->SetScale(spec.Scale);
      field->SetFixed(spec.Fixed);
      field->SetFieldDescKind(spec.Kind);
      field->SetSize(GetBufferSize(spec.DataType, spec.Length));
      Fields().Add(std::move(field));
    }
  }
};

// A record buffer of the store, freed at scope end.
struct RecBuf {
  TData& Data;
  void* P = nullptr;
  explicit RecBuf(TData& data, bool init = true) : Data(data) {
    Data.AllocRecBuf(P);
    if (init) Data.InitRecord(P);
  }
  ~RecBuf() { Data.FreeRecBuf(P); }
  operator void*() const { return P; }
};

// The reference mark of a string-heap buffer (101 = one reference).
inline uint16_t HeapMark(const void* buf) { return TStringHeap::GetMark(buf); }

}  // namespace dbx::test
