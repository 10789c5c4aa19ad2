#include "core/xml/xml_stream.h"

namespace Common::XmlStream {

uint64_t ReadSome(XmlSource& stream, void* buffer, uint64_t length) {
  uint64_t done = 0;
  stream.Read(buffer, length, &done);
  return done;
}

bool ReadExact(XmlSource& stream, void* buffer, uint64_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < length) {
    uint64_t done = ReadSome(stream, bytes + got, length - got);
    if (done == 0) break;
    got += done;
  }
  if (got == length) return !stream.HasError();
  if (!stream.HasError()) stream.SetEndOfFileError();
  return false;
}

bool HasError(XmlSource& stream) { return stream.HasError(); }

}  // namespace Common::XmlStream
