// The cross-reference table under the reference pass's pattern.
//
// A file of N records is modelled as individuals I1, I2, ... and families
// F1, F2, ... of 1 to 5 members (every thousandth family has 36, the
// longest list a pending list may hold), records in file order, the
// individuals first. Keys are 23 bytes (identifier NUL-padded to 21 bytes
// and a 2-byte kind), a record key's value is one 26-byte element of zeros,
// a pending list is 26 bytes an element. The table is created in memory
// with 101 buckets and the full allowance and given the size of an input
// of 200 bytes a record, as the fix run does, so it moves to disk after
// about a thousand keys and gets the bucket count of the input's size.
//
// Phases, each reported as nanoseconds of CPU time per table operation:
//   insert   a record key for every record, in file order;
//   grow     for every individual, look up its family's pending list and
//            write it back one element longer (two operations);
//   lookup   for every record, its record key and its pending key;
//   resolve  for every family member, look up the family's list and write
//            it back with the same length (two operations);
//   iterate  one table_next per entry, then the one that ends;
//   delete   every key.
// The time per operation should not grow with N: chains stay about one block
// long and neighbouring records meet in the block cache. "random_lookup"
// looks up record keys in a random order, which no cache helps: it shows
// the cost of a block the cache does not hold.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "xref/table_file.h"
#include "xref/xref_table.h"

namespace {

constexpr uint16_t kRecordKind = 1;
constexpr uint16_t kPendingKind = 2;
constexpr uint16_t kElement = 26;
constexpr uint16_t kKeySize = 23;
constexpr int kMaxElements = 36;

struct Key {
  unsigned char bytes[kKeySize];
};

Key makeKey(char type, uint32_t number, uint16_t kind) {
  Key k;
  std::memset(k.bytes, 0, sizeof k.bytes);
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  k.bytes[0] = static_cast<unsigned char>(type);
  for (int i = 0; i < n; ++i) k.bytes[1 + i] = static_cast<unsigned char>(digits[n - 1 - i]);
  k.bytes[21] = static_cast<unsigned char>(kind);
  k.bytes[22] = static_cast<unsigned char>(kind >> 8);
  return k;
}

struct Population {
  uint32_t individuals = 0;
  std::vector<uint32_t> familyOf;    // family of individual i (index i - 1)
  std::vector<uint32_t> familySize;  // members of family j (index j - 1)
};

Population populate(uint32_t records) {
  Population p;
  uint32_t j = 0;
  while (p.individuals + j < records) {
    ++j;
    uint32_t size = j % 1000 == 0 ? kMaxElements : 1 + j % 5;
    p.familySize.push_back(size);
    for (uint32_t m = 0; m < size && p.individuals + j < records; ++m) {
      ++p.individuals;
      p.familyOf.push_back(j);
    }
  }
  return p;
}

// Phases are timed in the process's CPU time (user and system), so that
// other work on the machine does not count.
double cpuNs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

struct Phase {
  const char* name;
  double ns = 0;
  double ops = 0;
};

struct Timer {
  Phase* phase;
  double start = cpuNs();
  explicit Timer(Phase* p) : phase(p) {}
  ~Timer() { phase->ns += cpuNs() - start; }
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "table_bench: %s failed\n", what);
    std::exit(1);
  }
}

// One run of the pattern over a fresh table.
void runPattern(const Population& p, int64_t inputBytes, Phase* phases,
                double* fileMB) {
  XrefTable t;
  check(table_create(&t, nullptr, 101, kTableMemoryCap) != nullptr, "table_create");
  table_size_hint(&t, "BENCH.GED", inputBytes);
  uint32_t families = static_cast<uint32_t>(p.familySize.size());
  unsigned char zeros[kElement] = {};
  unsigned char list[kElement * kMaxElements + 64];
  uint16_t vl;
  int status;

  {
    Timer timer(&phases[0]);
    for (uint32_t i = 1; i <= p.individuals; ++i) {
      Key k = makeKey('I', i, kRecordKind);
      check(table_insert(&t, k.bytes, kKeySize, zeros, kElement) == 1, "insert");
    }
    for (uint32_t j = 1; j <= families; ++j) {
      Key k = makeKey('F', j, kRecordKind);
      check(table_insert(&t, k.bytes, kKeySize, zeros, kElement) == 1, "insert");
    }
    phases[0].ops += p.individuals + families;
  }
  {
    Timer timer(&phases[1]);
    for (uint32_t i = 1; i <= p.individuals; ++i) {
      Key k = makeKey('F', p.familyOf[i - 1], kPendingKind);
      table_lookup(&t, k.bytes, kKeySize, list, sizeof list, &vl, &status);
      uint16_t length = status == 1 ? vl : 0;
      check(length + kElement <= static_cast<int>(sizeof list), "list length");
      std::memset(list + length, static_cast<int>(i & 0xFF), kElement);
      check(table_insert(&t, k.bytes, kKeySize, list, length + kElement) >= 1, "grow");
    }
    phases[1].ops += 2.0 * p.individuals;
  }
  *fileMB = t.fileLength / 1e6;
  {
    Timer timer(&phases[2]);
    for (uint32_t i = 1; i <= p.individuals + families; ++i) {
      char type = i <= p.individuals ? 'I' : 'F';
      uint32_t n = i <= p.individuals ? i : i - p.individuals;
      Key r = makeKey(type, n, kRecordKind);
      Key q = makeKey(type, n, kPendingKind);
      table_lookup(&t, r.bytes, kKeySize, list, sizeof list, &vl, &status);
      check(status == 1, "lookup");
      table_lookup(&t, q.bytes, kKeySize, list, sizeof list, &vl, &status);
    }
    phases[2].ops += 2.0 * (p.individuals + families);
  }
  {
    Timer timer(&phases[3]);
    for (uint32_t j = 1; j <= families; ++j) {
      Key k = makeKey('F', j, kPendingKind);
      for (uint32_t m = 0; m < p.familySize[j - 1]; ++m) {
        table_lookup(&t, k.bytes, kKeySize, list, sizeof list, &vl, &status);
        if (status != 1) break;
        list[(m % (vl / kElement)) * kElement + 22] = 1;  // the resolved flag
        check(table_insert(&t, k.bytes, kKeySize, list, vl) == 2, "resolve");
        phases[3].ops += 2;
      }
    }
  }
  {
    Timer timer(&phases[4]);
    unsigned char key[64];
    uint16_t kl;
    table_rewind(&t);
    double n = 1;
    while (table_next(&t, key, sizeof key, &kl, list, sizeof list, &vl) == 1) ++n;
    check(n == t.entryCount + 1, "iteration");
    phases[4].ops += n;
  }
  {
    Timer timer(&phases[5]);
    double n = 0;
    for (uint32_t i = 1; i <= p.individuals + families; ++i) {
      char type = i <= p.individuals ? 'I' : 'F';
      uint32_t number = i <= p.individuals ? i : i - p.individuals;
      Key r = makeKey(type, number, kRecordKind);
      Key q = makeKey(type, number, kPendingKind);
      table_delete(&t, r.bytes, kKeySize);
      table_delete(&t, q.bytes, kKeySize);
      n += 2;
    }
    check(t.entryCount == 0, "delete");
    phases[5].ops += n;
  }
  check(table_destroy(&t) == 1, "table_destroy");
}

// The length of an input of 200 bytes a record, so the table estimates 1.25
// records for every record of the pattern, as for a real file.
int64_t inputBytesFor(uint32_t records) { return int64_t{200} * records; }

double peakRssMB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_ReferencePattern(benchmark::State& state) {
  uint32_t records = static_cast<uint32_t>(state.range(0));
  Population p = populate(records);
  int64_t inputBytes = inputBytesFor(records);
  Phase phases[6] = {{"insert"}, {"grow"}, {"lookup"}, {"resolve"}, {"iterate"}, {"delete"}};
  double fileMB = 0;
  table_cache_reset_stats();
  for (auto _ : state) runPattern(p, inputBytes, phases, &fileMB);
  double ns = 0, ops = 0;
  for (const Phase& ph : phases) {
    state.counters[std::string(ph.name) + "_ns"] = ph.ns / ph.ops;
    ns += ph.ns;
    ops += ph.ops;
  }
  state.counters["all_ns"] = ns / ops;
  state.counters["ops"] = ops / static_cast<double>(state.iterations());
  state.counters["file_MB"] = fileMB;
  TableCacheStats c = table_cache_stats();
  state.counters["reads_per_kop"] = 1000.0 * c.readCalls / ops;
  state.counters["writes_per_kop"] = 1000.0 * c.writeCalls / ops;
  state.counters["peak_rss_MB"] = peakRssMB();
}
BENCHMARK(BM_ReferencePattern)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_RandomLookup(benchmark::State& state) {
  uint32_t records = static_cast<uint32_t>(state.range(0));
  int64_t inputBytes = inputBytesFor(records);
  XrefTable t;
  check(table_create(&t, nullptr, 101, kTableMemoryCap) != nullptr, "table_create");
  table_size_hint(&t, "BENCH.GED", inputBytes);
  unsigned char zeros[kElement] = {};
  for (uint32_t i = 1; i <= records; ++i) {
    Key k = makeKey('I', i, kRecordKind);
    check(table_insert(&t, k.bytes, kKeySize, zeros, kElement) == 1, "insert");
  }
  std::mt19937 rng(1);
  unsigned char out[64];
  uint16_t vl;
  int status;
  for (auto _ : state) {
    Key k = makeKey('I', 1 + rng() % records, kRecordKind);
    table_lookup(&t, k.bytes, kKeySize, out, sizeof out, &vl, &status);
    benchmark::DoNotOptimize(status);
  }
  table_destroy(&t);
}
BENCHMARK(BM_RandomLookup)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace

// Temporary table files go to the current directory: work in a fresh one.
int main(int argc, char** argv) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "kinmend_table_bench_XXXXXX";
  std::string pattern = dir.string();
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    std::perror("table_bench: temporary directory");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(pattern);
  return 0;
}
