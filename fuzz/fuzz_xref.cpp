// Fuzz target: the cross-reference table, in both forms, against a model.
//
// The input is a recipe: how the first table is made (in memory with the
// full budget, in memory with a small budget so that it moves to disk on
// the way, on a temporary table file from the start, or on a named table
// file), its bucket count, the size hint of the input it indexes (which
// chooses the bucket function), whether it may keep its rooms in memory
// after its small form (no budget for that, a small one that the rooms
// outgrow on the way to disk, or a large one), and then a sequence of
// insertions (some as rewrites), lookups, deletions and iterations. A
// second table, always on disk and with another bucket count, gets the
// same operations, so the two share the block cache. With a budget for the rooms, a third table made
// as the first but without one gets them too.
//
// Invariants, checked after every operation against a std::map model:
//   * table_insert (and table_rewrite, for a value that keeps the first and
//     last bytes it is told of) answers 1 for a new key and 2 for a present
//     one, never 0
//     (every entry fits a block); table_delete answers 1 exactly for a
//     present key; entryCount is the model's size;
//   * table_lookup finds exactly the model's keys, with the model's value
//     and length, and copies no more than the caller's bound (guard bytes
//     behind the buffer stay untouched);
//   * an iteration delivers every key of the model exactly once, with its
//     value, also when the entry just delivered is deleted before the next
//     call;
//   * the first table and its twin without a budget for rooms iterate in
//     the same order;
//   * no error number is raised;
//   * a named table file, closed and opened again, holds the same entries;
//     table_destroy leaves no temporary table file behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "xref/xref_table.h"

namespace {

using Model = std::map<std::string, std::string>;

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

void check_no_errors(const char* what) {
  if (fuzz::raised.empty()) return;
  std::string text = std::string(what) + " raised error " + std::to_string(fuzz::raised[0]);
  fuzz::check(false, text.c_str());
}

// A buffer of n bytes with guard bytes behind it.
struct Guarded {
  std::vector<unsigned char> bytes;
  explicit Guarded(size_t n) : bytes(n + kGuard, kGuardByte) {}
  unsigned char* data() { return bytes.data(); }
  bool intact(size_t n) const {
    for (size_t i = n; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) return false;
    return true;
  }
};

void check_lookup(XrefTable* t, const Model& model, const std::string& key, uint16_t outSize) {
  Guarded out(outSize);
  uint16_t vl = 999;
  int status = 0;
  void* r = table_lookup(t, key.data(), static_cast<uint16_t>(key.size()), out.data(), outSize,
                         &vl, &status);
  fuzz::check(out.intact(outSize), "a lookup copies within the caller's bound");
  auto it = model.find(key);
  if (it == model.end()) {
    fuzz::check(status == -1 && vl == 0, "a lookup of an absent key answers -1");
    return;
  }
  fuzz::check(status == 1 && r == out.data(), "a lookup of a present key answers 1");
  fuzz::check(vl == it->second.size(), "a lookup gives the value's length");
  size_t n = std::min<size_t>(outSize, vl);
  fuzz::check(std::memcmp(out.data(), it->second.data(), n) == 0, "a lookup gives the value");
}

// Iterates the whole table, deleting each entry in `deletions` right after
// it was delivered; takes those keys out of the model. Returns the keys in
// the order delivered.
std::vector<std::string> check_iteration(XrefTable* t, Model& model,
                                         const std::set<std::string>& deletions) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  Model left = model;
  table_rewind(t);
  size_t k = 0;
  for (;;) {
    Guarded key(64), value(1000);
    uint16_t kl = 0, vl = 0;
    if (table_next(t, key.data(), 64, &kl, value.data(), 1000, &vl) == 0) break;
    fuzz::check(key.intact(64) && value.intact(1000), "an iteration copies within the bounds");
    std::string k2(reinterpret_cast<char*>(key.data()), std::min<size_t>(kl, 64));
    auto it = model.find(k2);
    fuzz::check(it != model.end(), "an iteration delivers only present keys");
    order.push_back(k2);
    fuzz::check(seen.insert(k2).second, "an iteration delivers each key once");
    fuzz::check(vl == it->second.size() &&
                    std::memcmp(value.data(), it->second.data(), std::min<size_t>(vl, 1000)) == 0,
                "an iteration delivers each key's value");
    if (deletions.count(k2) != 0) {
      fuzz::check(table_delete(t, k2.data(), static_cast<uint16_t>(k2.size())) == 1,
                  "the entry just delivered can be deleted");
      left.erase(k2);
    }
    ++k;
    fuzz::check(k <= model.size(), "an iteration ends");
  }
  fuzz::check(seen.size() == model.size(), "an iteration delivers every key");
  model = left;
  return order;
}

bool temporary_table_files_left() {
  DIR* d = opendir(".");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "GDH", 3) == 0) found = true;
  }
  closedir(d);
  return found;
}

std::string make_key(FuzzedDataProvider& in, const std::vector<std::string>& used) {
  if (!used.empty() && in.ConsumeBool()) {
    return used[in.ConsumeIntegralInRange<size_t>(0, used.size() - 1)];
  }
  // Identifiers as the reference pass makes them: mostly digits, so that
  // the numeric bucket functions see neighbours.
  std::string key = in.ConsumeRandomLengthString(24);
  if (key.empty()) key = "I";
  return key;
}

std::string make_value(FuzzedDataProvider& in) {
  size_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(1, 64)
                              : in.ConsumeIntegralInRange<size_t>(1, 900);
  std::string v = in.ConsumeBytesAsString(n);
  v.resize(n, 'v');
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Temporary table files are made in the current directory.
  if (chdir(fuzz::scratch_dir().c_str()) != 0) return 1;
  set_error_hook(fuzz::record_error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::clear_errors();
  const int form = in.ConsumeIntegralInRange(0, 3);
  const uint32_t buckets = in.ConsumeIntegralInRange<uint32_t>(1, 1200);
  const int estimate = in.ConsumeIntegralInRange(0, 2);
  int32_t allowance = 65000;
  if (form == 1) allowance = in.ConsumeIntegralInRange<int32_t>(1, 6000);
  if (form == 2) allowance = in.ConsumeIntegralInRange<int32_t>(-5, 0);
  const char* name = form == 3 ? "NAMED.GDH" : nullptr;
  if (name != nullptr) unlink(name);
  const int rooms = in.ConsumeIntegralInRange(0, 2);
  uint64_t budget = 0;
  if (rooms == 1) budget = in.ConsumeIntegralInRange<uint64_t>(1, 3u << 20);
  if (rooms == 2) budget = uint64_t{64} << 20;

  XrefTable a{}, b{}, twin{};
  fuzz::check(table_create(&a, name, buckets, allowance) == &a, "the first table is made");
  fuzz::check(table_create(&b, nullptr, buckets / 3 + 1, -1) == &b, "the second table is made");
  std::vector<XrefTable*> tables = {&a, &b};
  if (budget != 0 && name == nullptr) {
    table_set_budget(&a, budget);
    fuzz::check(table_create(&twin, nullptr, buckets, allowance) == &twin, "the twin is made");
    tables.push_back(&twin);
  }
  if (estimate != 0) {
    // The input length that gives the wanted record estimate.
    int64_t records = estimate == 1 ? in.ConsumeIntegralInRange<int64_t>(1, 3999)
                                    : in.ConsumeIntegralInRange<int64_t>(4000, 200000);
    for (XrefTable* t : tables) table_size_hint(t, "INPUT.GED", records * 160);
  }
  check_no_errors("making the tables");

  Model model;
  std::vector<std::string> used;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:
      case 1: {
        std::string key = make_key(in, used);
        std::string value = make_value(in);
        auto present = model.find(key);
        int want = present != model.end() ? 2 : 1;
        // A third of the values given to a present key keep some of its
        // old value's first and last bytes, and go in by table_rewrite,
        // told how many (chosen from the value's own bytes, so that the
        // recipe reads as before).
        bool rewrite = present != model.end() && static_cast<unsigned char>(value[0]) % 3 == 0;
        size_t head = 0, tail = 0;
        if (rewrite) {
          const std::string& old = present->second;
          head = static_cast<unsigned char>(value.back()) % (old.size() + 1);
          tail = static_cast<unsigned char>(value[value.size() / 2]) % (old.size() - head + 1);
          while (head + tail + value.size() > 900) (tail > 0 ? tail : head) -= 1;
          value = old.substr(0, head) + value + old.substr(old.size() - tail);
        }
        for (XrefTable* t : tables) {
          int got = rewrite ? table_rewrite(t, key.data(), static_cast<uint16_t>(key.size()),
                                            value.data(), static_cast<uint16_t>(value.size()),
                                            static_cast<uint16_t>(head), static_cast<uint16_t>(tail))
                            : table_insert(t, key.data(), static_cast<uint16_t>(key.size()),
                                           value.data(), static_cast<uint16_t>(value.size()));
          fuzz::check(got == want, "an insertion answers 1 for a new key, 2 for a present one");
        }
        model[key] = value;
        used.push_back(key);
        break;
      }
      case 2: {
        std::string key = make_key(in, used);
        uint16_t outSize = in.ConsumeIntegralInRange<uint16_t>(0, 1000);
        for (XrefTable* t : tables) check_lookup(t, model, key, outSize);
        break;
      }
      case 3: {
        std::string key = make_key(in, used);
        int want = model.erase(key) ? 1 : 0;
        for (XrefTable* t : tables) {
          fuzz::check(table_delete(t, key.data(), static_cast<uint16_t>(key.size())) == want,
                      "a deletion answers 1 exactly for a present key");
        }
        break;
      }
      case 4: {
        // The keys to delete, chosen in the model's order so that both
        // tables, which deliver in orders of their own, delete the same.
        std::set<std::string> deletions;
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        int i = 0;
        for (const auto& entry : model) {
          if ((bits >> (i++ % 64)) & 1) deletions.insert(entry.first);
        }
        Model before = model;
        Model twinModel = model;
        std::vector<std::string> order = check_iteration(&a, model, deletions);
        check_iteration(&b, before, deletions);
        fuzz::check(before == model, "both tables delete alike");
        if (tables.size() == 3) {
          fuzz::check(check_iteration(&twin, twinModel, deletions) == order,
                      "the table with rooms iterates as its twin without");
        }
        break;
      }
    }
    for (XrefTable* t : tables) {
      fuzz::check(t->entryCount == static_cast<int32_t>(model.size()), "entryCount is the model's size");
    }
    check_no_errors("an operation");
  }

  std::set<std::string> none;
  for (XrefTable* t : tables) {
    Model copy = model;
    check_iteration(t, copy, none);
  }
  if (tables.size() == 3) fuzz::check(table_destroy(&twin) == 1, "the twin is destroyed");
  fuzz::check(table_destroy(&b) == 1, "the second table is destroyed");
  fuzz::check(table_destroy(&a) == 1, "the first table is destroyed");
  if (name != nullptr) {
    XrefTable again{};
    fuzz::check(table_create(&again, name, buckets, allowance) == &again,
                "the named file opens again");
    fuzz::check(again.entryCount == static_cast<int32_t>(model.size()), "the named file keeps its count");
    Model copy = model;
    check_iteration(&again, copy, none);
    fuzz::check(table_destroy(&again) == 1, "the reopened table is destroyed");
    unlink(name);
  }
  check_no_errors("closing the tables");
  fuzz::check(!temporary_table_files_left(), "no temporary table file is left");
  unlink("ATTACHED.GED");
  return 0;
}
