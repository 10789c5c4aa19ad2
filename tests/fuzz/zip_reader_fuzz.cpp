// Feeds arbitrary bytes to the zip reader as an archive: opens it, walks the
// listing, looks a name up, and reads every entry to its end.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/file/buf_ifile.h"
#include "core/file/zipfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ri_file* file = new buf_ifile<uint8_t>(data, size);
  std::unique_ptr<si_dir> archive(OpenZipArchive(file));
  if (!archive) return 0;
  std::unique_ptr<i_dir::iterator> lookup(archive->GetIterator(u"MESSAGES.MSG"));
  std::unique_ptr<i_dir::iterator> entry(archive->GetIterator());
  uint8_t buffer[4096];
  for (int count = 0; entry && !entry->HasError() && count < 64; entry->Next(), ++count) {
    std::unique_ptr<si_file> content(archive->OpenI(entry.get(), true));
    if (!content) continue;
    (void)content->GetSize();
    uint64_t done = 1;
    // Bounded: an entry may claim up to 4 GiB.
    for (int reads = 0; done > 0 && !content->HasError() && reads < 256; ++reads) {
      content->Read(buffer, sizeof buffer, &done);
    }
  }
  return 0;
}
