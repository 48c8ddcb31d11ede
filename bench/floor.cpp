// The least work a check of a GEDCOM file needs: the floor under any run.
//
//   floor records INPUT OUTPUT   reads INPUT once, record by record, through
//                                the stream and read_record (a record pool
//                                of the passes' sizes, reset after each
//                                record) and writes every record once with
//                                write_tree: no scan, no grammar, no table.
//   floor bytes INPUT OUTPUT     copies INPUT to OUTPUT through two streams,
//                                a buffer at a time, looking at no byte.
//
// Any run that checks and repairs a file reads all of its bytes and writes
// a copy of them, so with the same streams and reader it cannot be faster
// than `floor records`; `floor bytes` is what the streams alone cost. Time
// them with /usr/bin/time against cp of the same file (bench/README.md,
// "Where the time goes"). Errors the reader raises on damaged lines are
// counted, not printed; the counts of records, lines and errors go to
// standard error so that a run can be told from one that read nothing.
// Exit status: 0, 1 when a file cannot be opened or written, 2 on misuse.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gedlib/ged_error.h"
#include "gedlib/node.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"

namespace {

constexpr uint16_t kRecordPoolBlock = 35000;  // the passes' record pool block
constexpr uint32_t kRecordBuffer = 20000;     // the passes' first buffer

int64_t errorsRaised = 0;

int16_t countError(int16_t, GedNode*) {
  ++errorsRaised;
  return 1;
}

// The lines of record's tree (the record itself included).
int64_t countLines(GedNode* node) {
  int64_t lines = 0;
  for (; node != nullptr; node = node->next) lines += 1 + countLines(node->child);
  return lines;
}

// read_record and write_tree over the whole file; returns 0 or 1.
int copyRecords(GedStream* in, GedStream* out) {
  MemPool* pool = pool_create(kRecordPoolBlock, sizeof(GedNode));
  if (pool == nullptr) return 1;
  set_current_pool(pool);
  int64_t records = 0;
  int64_t lines = 0;
  int16_t status = kReadMore;
  while (status != kReadLast) {
    GedNode* record = read_record(in, &status, kRecordBuffer);
    if (record == nullptr || status == kReadNothing) break;
    ++records;
    lines += countLines(record->child) + 1;
    write_tree(record, out, 0);
    pool_reset();
  }
  pool_destroy();
  std::fprintf(stderr, "%lld records, %lld lines, %lld errors raised\n",
               static_cast<long long>(records), static_cast<long long>(lines),
               static_cast<long long>(errorsRaised));
  return 0;
}

// The stream's buffer handed from one stream to the other; returns 0 or 1.
int copyBytes(GedStream* in, GedStream* out) {
  int64_t bytes = 0;
  while (stream_fill(in) >= 0) {
    const size_t n = in->len;
    stream_write(out, in->buf, n);
    bytes += static_cast<int64_t>(n);
    in->pos = in->len;
  }
  std::fprintf(stderr, "%lld bytes\n", static_cast<long long>(bytes));
  return stream_error(in) && !in->eof ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool records = argc == 4 && std::strcmp(argv[1], "records") == 0;
  const bool bytes = argc == 4 && std::strcmp(argv[1], "bytes") == 0;
  if (!records && !bytes) {
    std::fprintf(stderr, "usage: floor records|bytes INPUT OUTPUT\n");
    return 2;
  }
  set_error_hook(countError);
  GedStream* in = stream_open(argv[2], "rb");
  GedStream* out = stream_open(argv[3], "wb");
  if (in == nullptr || out == nullptr) {
    std::fprintf(stderr, "floor: cannot open %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  int result = records ? copyRecords(in, out) : copyBytes(in, out);
  stream_close(in);
  if (stream_close(out) != 0) result = 1;
  return result;
}
