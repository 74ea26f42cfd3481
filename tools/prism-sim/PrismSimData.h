// The simulator's data: subsidiaries, stores and vendors held as small tables, inventory
// items served through a source that produces item i on demand, so that a generated store
// of a million items costs no memory per item.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::sim {

// Bad fixture, bad option value: the message says what and where.
class TSimDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSimKind { Null, String, Number, Bool };

// One member value. 'Text' is the comparable text: unescaped characters of a string, the
// number as written, "1"/"0" for a Boolean, empty for null.
struct TSimValue {
  TSimKind Kind = TSimKind::Null;
  std::string Text;
};

// Rows of one resource with a fixed member list (the member order of every row object).
struct TSimTable {
  std::vector<std::string> Columns;
  std::vector<std::vector<TSimValue>> Rows;
  int Column(std::string_view name) const;  // -1 when unknown
};

// One quantity record of an item in one store.
struct TSimQty {
  std::string SubsidiarySid;
  std::string StoreSid;
  double Quantity = 0;
  double SoOrderedQuantity = 0;
  double ToOutgoingOrderedQuantity = 0;
};

struct TSimItem {
  std::string Sid;
  std::string Upc;
  bool UpcNull = false;
  bool Active = true;
  std::vector<TSimQty> Qtys;
};

// Narrows an inventory scan when the filter pins a subsidiary and/or store SID.
struct TSimScope {
  bool Empty = false;  // the pinned SID does not exist: nothing can match
  std::optional<std::string> SubsidiarySid;
  std::optional<std::string> StoreSid;
};

class TSimItemSource {
 public:
  virtual ~TSimItemSource() = default;
  // Number of item positions to scan for this scope (inactive items included).
  virtual uint64_t Size(const TSimScope& scope) const = 0;
  // Fills 'out' with the item at 'index' (< Size(scope)); with a pinned store only that
  // store's quantity record is filled in. 'out' is reused to spare allocations.
  virtual void At(const TSimScope& scope, uint64_t index, TSimItem& out) const = 0;
};

struct TSimDataset {
  TSimTable Stores;   // sid, store_number, store_code, store_name, subsidiary_sid,
                      // subsidiary_number, subsidiary_name, active
  TSimTable Vendors;  // vend_code, vend_name, active, archived
  std::unique_ptr<TSimItemSource> Items;
};

struct TSimGenOptions {
  uint64_t Seed = 1;
  int Subsidiaries = 2;
  int StoresPerSubsidiary = 5;  // regular stores; each subsidiary also gets two extra ones
  int Vendors = 20;             // active, not archived; inactive and archived ones are added
  uint64_t ItemsPerStore = 100;  // active items per store; inactive ones are interleaved
  double NoUpcShare = 0.02;
  double NegativeShare = 0.02;
  double FractionalShare = 0.05;
  double InactiveShare = 0.05;
};

std::shared_ptr<const TSimDataset> GenerateDataset(const TSimGenOptions& options);
std::shared_ptr<const TSimDataset> LoadFixture(const std::string& path);

// Shortest text that reads back as the same double ("5", "2.5", "-3").
std::string FormatNumber(double value);

}  // namespace tavrio::sim
