// One large record read into a record pool: time against its lines.
//
// A NOTE record with N CONT lines ("1 CONT" and CR LF, 8 bytes a line, so
// 2M lines stay under the reader's 16 MB record limit) is read with
// read_record into a pool of the passes' block size, as every pass reads a
// record. Each line costs a node from the pool, and the pool grows block by
// block under the record, so an allocation whose cost grew with the pool's
// blocks would show here as a time per line growing with N. The figure to
// watch is the time per line (the items-per-second counter, inverted): it
// should stay flat from 250k to 2M lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"

namespace {

constexpr uint16_t kRecordPoolBlock = 35000;  // the passes' record pool block
constexpr uint32_t kRecordBuffer = 20000;     // the passes' first buffer

// Writes the file of one NOTE with lines CONT lines; returns its path.
std::string noteFile(int64_t lines) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("kinmend_record_bench_" + std::to_string(::getpid()) + "_" +
                       std::to_string(lines) + ".ged"))
                         .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs("0 @N1@ NOTE start\r\n", f);
  for (int64_t i = 0; i < lines; ++i) std::fputs("1 CONT\r\n", f);
  std::fputs("0 TRLR\r\n", f);
  if (std::fclose(f) != 0) std::abort();
  return path;
}

void BM_LargeRecord(benchmark::State& state) {
  const int64_t lines = state.range(0);
  const std::string path = noteFile(lines);
  MemPool* pool = pool_create(kRecordPoolBlock, sizeof(GedNode));
  set_current_pool(pool);
  for (auto _ : state) {
    GedStream* in = stream_open(path.c_str(), "rb");
    int16_t status = 0;
    GedNode* record = read_record(in, &status, kRecordBuffer);
    if (record == nullptr) state.SkipWithError("the record was not read");
    benchmark::DoNotOptimize(record);
    stream_close(in);
    pool_reset();
  }
  pool_destroy();
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(BM_LargeRecord)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
