#include "core/xml/xml_stream.h"

namespace Common::XmlStream {

bool ReadExact(i_file& stream, void* buffer, uint64_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < length && !stream.HasError()) {
    uint64_t done = 0;
    stream.Read(bytes + got, length - got, &done);
    if (done == 0) {
      // The input has ended: one more exact read records the shortfall.
      ::Read(stream, bytes + got, length - got);
      break;
    }
    got += done;
  }
  return !stream.HasError();
}

}  // namespace Common::XmlStream
