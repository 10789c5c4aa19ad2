// How the XML readers pull bytes from their input. The text scanner takes
// whatever a read delivers; the compact readers need exact counts. A read
// failure is never reported here: it stays in the stream as its pending error
// and the input simply ends.
#pragma once

#include <cstdint>

namespace Common {

// Stand-in for the readable file interface until it lands; replaced by it.
class XmlSource {
 public:
  virtual ~XmlSource() = default;
  virtual void Read(void* buffer, uint64_t length, uint64_t* done) = 0;
  virtual bool HasError() const = 0;
  virtual void SetEndOfFileError() = 0;
};

namespace XmlStream {

// One read of up to `length` bytes; 0 means the input has ended.
uint64_t ReadSome(XmlSource& stream, void* buffer, uint64_t length);

// Reads until `length` bytes have come, however the stream splits them.
// When the input ends first, 0x40002 becomes the stream's pending error.
bool ReadExact(XmlSource& stream, void* buffer, uint64_t length);

bool HasError(XmlSource& stream);

}  // namespace XmlStream
}  // namespace Common
