// Where the bytes of a stored file live: the head object holds the first
// bytes and all metadata, chunk objects hold the rest, each written whole by
// one PUT. Pure functions over the values of one file's record; nothing here
// sends a request, so callers hold whatever lock guards those values.
//
//   ChunkLayout::FileLayout file{"bucket/a.txt", "chunks/5f0c...", 0x100000, 0x500000, 0x400000};
//   ChunkLayout::ObjectSpan span = ChunkLayout::GetChunkAttributesToRead(file, 0x3FFFFF, 10);
//   // span.objectPath == "chunks/5f0c.../0000000000100000", span.offset == 0x2FFFFF,
//   // span.length == 1: a read never runs past the end of one object; loop.
//
// The layout, for content length L (bytes in the head), chunk size C:
//   head                 [0, L)
//   first chunk object   [L, (L / C + 1) * C)        named by L
//   chunk object k       [k * C, (k + 1) * C)        named by k * C
// The last object may be shorter than its stretch; every other is full. A
// chunk object's name is the chunk-set base joined with its start offset as
// 16 upper-case hexadecimal digits ("0000000000400000").
//
// Errors are thrown Common::Error values that name the head's object path
// as "path".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Network::Storage::ChunkLayout {

// The chunk size of new files when the settings name none.
inline constexpr uint32_t kDefaultChunkSize = 0x400000;
// The largest power of two a 32-bit chunk size holds.
inline constexpr uint32_t kMaxChunkSize = 0x80000000u;

// The values of one file that its layout rests on. The views must outlive
// the call.
struct FileLayout {
  std::string_view objectPath;  // the head: container/key
  std::string_view chunks;      // the chunk-set base; empty while there is none
  uint64_t contentLength = 0;   // bytes in the head
  uint64_t size = 0;            // logical size
  uint32_t chunkSize = 0;       // 0: not chosen
};

// A stretch of one object.
struct ObjectSpan {
  std::string objectPath;
  uint64_t offset = 0;  // inside the object
  uint64_t length = 0;  // 0: nothing to read
};

// Where a write that starts at a file offset goes. Writes always start at
// the first byte of their object, so the object starts at that offset.
struct WritePlacement {
  // True: the head (the file's object path). False: the chunk object named
  // GetChunkName(file, offset); when the file has no chunk set yet the
  // caller makes one first (MakeChunkSetName, MakeChunkSetBase).
  bool head = false;
  uint64_t length = 0;
};

// Where the first buffer of a new append stream starts.
struct AppendStart {
  uint64_t offset = 0;    // file offset of the buffer's first byte
  uint64_t readBack = 0;  // bytes [offset, offset + readBack) to read back from the store
  uint64_t fill = 0;      // bytes the buffer takes before it is uploaded
};

// JoinObjectPath(file.chunks, 16 upper-case hexadecimal digits of `start`).
// Throws 0x4000d "The file is corrupted." when the file has no chunk set.
std::string GetChunkName(const FileLayout& file, uint64_t start);

// The placement of a write of `length` bytes at `offset`, cut to the end of
// the object that starts there. Throws 0x4000e "The operation is not
// supported." for a write inside the head, a head write when the head holds
// more than a chunk, and an offset that is neither the content length nor a
// multiple of the chunk size; 0x4000d when no chunk size is chosen.
WritePlacement GetChunkAttributesToWrite(const FileLayout& file, uint64_t offset, uint64_t length);

// The object that holds `offset` and how much of [offset, offset + length)
// it holds before the logical size: never more than `length`, whatever the
// sizes (no sum here wraps past 2^64). Length 0 at or past the logical size.
// Throws 0x4000d when the bytes lie past the head of a file without a chunk
// set (GetChunkName) or without a chunk size.
ObjectSpan GetChunkAttributesToRead(const FileLayout& file, uint64_t offset, uint64_t length);

// Where read-ahead for a reader at `offset` with a window of `window` bytes
// stops: the chunk boundary at or after offset + window, never past the
// logical size (the size itself when that sum passes 2^64).
uint64_t GetReadAheadEnd(const FileLayout& file, uint64_t offset, uint64_t window);

// The chunk size of new files for the FileChunkSize setting: the setting
// rounded up to a power of two, kDefaultChunkSize for 0, at most
// kMaxChunkSize.
uint32_t GetDefaultChunkSize(uint32_t fileChunkSizeSetting);

// The chunk size an append stream uses: the file's own when it has one,
// else max(defaultChunkSize, the logical size rounded up to a power of two),
// at most kMaxChunkSize, so an object written without chunk metadata keeps
// its bytes in the head. Throws 0x4000d when the file has no chunk size but
// bytes past its head: their layout is unknown.
uint32_t ChooseChunkSize(const FileLayout& file, uint32_t defaultChunkSize);

// The first buffer of an append stream on a file whose chunk size is chosen:
// it covers the bytes from the start of the object holding the last byte,
// so that the object is written again whole, and its fill ends that object
// on its stretch's end. Throws 0x4000d when no chunk size is chosen, and
// when that object would end past the largest 64-bit offset.
AppendStart GetAppendStart(const FileLayout& file);

// A new chunk-set name: a random GUID's text form in lower case.
std::string MakeChunkSetName();

// Whether `name` has the form MakeChunkSetName gives: paths from a head's
// metadata name what to delete, and only sets of this form are deleted.
bool IsChunkSetName(std::string_view name);

// Whether the base `container`/`prefix` (SplitContainerPath of a chunk-set
// base) ends in a chunk-set name: the prefix's last segment, or the
// container itself when the prefix is empty.
bool IsChunkSetBase(std::string_view container, std::string_view prefix);

// Whether `key` names a chunk object of the set `base`: the base, '/' and a
// start offset in the 16 upper-case hexadecimal digits of GetChunkName (the
// digits alone when the base is empty: a set that is a container of its
// own, listed from inside it).
bool IsChunkObjectName(std::string_view base, std::string_view key);

// The base of a new chunk set: JoinObjectPath(prefix, name), or the name
// alone (a container of its own) when the prefix is empty.
std::string MakeChunkSetBase(std::string_view prefix, std::string_view name);

}  // namespace Network::Storage::ChunkLayout
