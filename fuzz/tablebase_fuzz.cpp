// Fuzz target: the check of Syzygy table files before the probing library
// may map them. Byte 0 chooses the file's name from a list of materials of
// every layout (single side or both, pawns on one side or both, a lone man
// or none); the other bytes are the file. The check must never read outside
// the bytes, must give the same verdict twice, and a file it calls sound
// must have the table's magic, a size 16 bytes past a multiple of 64, and
// no sound proper prefix (the last byte or the last 64-byte line cut off).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "search/tablebase_files.h"

namespace {

const char* const names[] = {
    "KQvK.rtbw",   "KQvK.rtbz",   "KRvKR.rtbw",   "KRvKR.rtbz",  "KPvK.rtbw",    "KPvK.rtbz",
    "KPvKP.rtbw",  "KPvKP.rtbz",  "KBNvK.rtbw",   "KBNvK.rtbz",  "KNNvK.rtbw",   "KNNvK.rtbz",
    "KRPvKP.rtbw", "KRPvKP.rtbz", "KPPvKP.rtbw",  "KQRvKQ.rtbz", "KBvKB.rtbw",   "KQvKR.rtbw",
};
constexpr size_t name_count = sizeof names / sizeof names[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  TableName name{};
  const char* const file_name = names[data[0] % name_count];
  if (!table_name_parse(file_name, 7, name)) fuzz_fail("the name %s is refused", file_name);
  // A copy of exactly the file's bytes, so that the sanitizer sees any read past them.
  const std::vector<uint8_t> file(data + 1, data + size);
  const TableFileVerdict verdict = table_bytes_check(name, file.data(), file.size());
  if (table_bytes_check(name, file.data(), file.size()) != verdict) fuzz_fail("two verdicts on one file");
  if (verdict != TableFileVerdict::Sound) return 0;
  if (file.size() % 64 != 16) fuzz_fail("a sound %s of %zu bytes", file_name, file.size());
  const uint32_t magic = name.kind == TableKind::Wdl ? 0x5d23e871u : 0xa50c66d7u;
  uint32_t first = 0;
  std::memcpy(&first, file.data(), 4);
  if (first != magic) fuzz_fail("a sound %s with another magic", file_name);
  for (size_t cut : {size_t{1}, size_t{64}}) {
    const std::vector<uint8_t> shorter(file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
    if (table_bytes_check(name, shorter.data(), shorter.size()) == TableFileVerdict::Sound)
      fuzz_fail("%s sound with %zu bytes cut off", file_name, cut);
  }
  return 0;
}
