/*
 * Builds, shares and releases error records. Each record is one malloc'd block: the kind's struct
 * followed by its texts, laid out by Builder in steps that must run in order: Reserve measures
 * each text and returns its offset, Allocate zeroes the block and fills the common fields, and
 * Place copies each text and returns the value to store. Place stores the address, not a copy, for
 * a text that IsCatalogueText accepts. Each record kind is a static ErrorInfoOps table of function
 * pointers. Counts change atomically, and a failed allocation yields the shared out-of-memory
 * record instead of throwing.
 */
#include "core/common/error.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cuchar>

#include "core/common/error_record.h"
#include "core/common/message_catalogue.h"

QEL_ERROR_SOURCE_UNIT("core/common/error");

namespace Common {
namespace ErrorRecord {
namespace {

// Records are plain malloc'd memory copied byte by byte, so the count is reached through
// atomic_ref rather than being a std::atomic member.
std::atomic_ref<uint64_t> Count(ErrorInfo* info) { return std::atomic_ref<uint64_t>(info->referenceCount); }

// Rounds up to a multiple: Align(13, 2) is 14.
size_t Align(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// Appends after the bytes reserved so far: with 40 reserved, "abc" gets offset 40 and the size
// becomes 44. Null and catalogue texts take no room.
size_t Builder::Reserve(const char* text) {
  if (!text || IsCatalogueText(text)) return kNoRoom;
  size_t at = size_;
  size_ += strlen(text) + 1;
  return at;
}

size_t Builder::Reserve(const char16_t* text) {
  if (!text || IsCatalogueText(text)) return kNoRoom;
  // The offset is rounded to char16_t's alignment so the copied text can be read in place as
  // char16_t.
  size_t at = Align(size_, alignof(char16_t));
  size_ = at + (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
  return at;
}

ErrorInfo* Builder::Allocate(uint32_t code, const ErrorInfoOps* ops, const ErrorLocation& location) {
  // A larger record does not fit the 32-bit size field; the caller turns null into the
  // out-of-memory record.
  if (size_ > UINT32_MAX) return nullptr;
  void* memory = malloc(size_);
  if (!memory) return nullptr;
  // Zeroing gives every field no constructor step sets, including padding, a fixed value.
  memset(memory, 0, size_);
  info_ = static_cast<ErrorInfo*>(memory);
  info_->referenceCount = 1;
  info_->code = code;
  info_->inner = nullptr;
  info_->operations = ops;
  info_->location = location;
  return info_;
}

uint64_t Builder::Place(size_t slot, const char* text) {
  if (!text) return 0;
  // A text given no room is stored by its address rather than copied.
  if (slot == kNoRoom) return reinterpret_cast<uintptr_t>(text);
  memcpy(reinterpret_cast<char*>(info_) + slot, text, strlen(text) + 1);
  return slot;
}

uint64_t Builder::Place(size_t slot, const char16_t* text) {
  if (!text) return 0;
  if (slot == kNoRoom) return reinterpret_cast<uintptr_t>(text);
  memcpy(reinterpret_cast<char*>(info_) + slot, text,
         (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
  return slot;
}

// The plain kind has no number or wide parameters and answers only "$module".
uint64_t PlainNumberParameter(const ErrorInfo*, const char*) { return 0; }

const char* PlainAnsiParameter(const ErrorInfo*, const char* name) {
  return name && strcmp(name, "$module") == 0 ? kErrorModuleName : nullptr;
}

const char16_t* PlainWideParameter(const ErrorInfo*, const char*) { return nullptr; }

void FreeRecord(ErrorInfo* info) { free(info); }

ErrorInfo* CloneSized(const ErrorInfo* info) {
  // Uses the total block size recorded in the record, so the clone also takes the texts stored
  // after the struct.
  return CopyRecord(info, static_cast<const SizedInfo*>(info)->size);
}

ErrorInfo* CopyRecord(const ErrorInfo* info, size_t size) {
  void* memory = malloc(size);
  if (!memory) return nullptr;
  // Everything but the count, which other holders may be changing right now.
  constexpr size_t kCountSize = sizeof(info->referenceCount);
  // The count must be first for the copy above to skip exactly it.
  static_assert(offsetof(ErrorInfo, referenceCount) == 0);
  memcpy(static_cast<char*>(memory) + kCountSize, reinterpret_cast<const char*>(info) + kCountSize,
         size - kCountSize);
  auto* copy = static_cast<ErrorInfo*>(memory);
  copy->referenceCount = 1;
  // The copy holds no reference to the inner record, so it must not point at it; the caller
  // attaches a cause of its own.
  copy->inner = nullptr;
  return copy;
}

void GetWideMessage(const ErrorInfo* info, std::u16string& out) {
  out.clear();
  auto* record = static_cast<const TextInfo*>(info);
  if (const char16_t* text = TextAt<char16_t>(info, record->size, record->message)) out = text;
}

}  // namespace ErrorRecord

using namespace ErrorRecord;

namespace {

// ---- plain ----------------------------------------------------------------

void GetNoMessage(const ErrorInfo*, std::u16string& out) { out.clear(); }
const char* ModuleOnlyNames(const ErrorInfo*) { return "$module"; }

const ErrorInfoOps kPlainOps = {FreeRecord,           CloneSized,         GetNoMessage,
                                PlainNumberParameter, PlainAnsiParameter, PlainWideParameter,
                                ModuleOnlyNames};

// ---- narrow text: widened byte by byte, no decoding -----------------------

void GetNarrowMessage(const ErrorInfo* info, std::u16string& out) {
  out.clear();
  auto* record = static_cast<const TextInfo*>(info);
  if (const char* text = TextAt<char>(info, record->size, record->message)) {
    // Each byte becomes one unit, so UTF-8 "é" (0xC3 0xA9) yields two units, 0x00C3 and 0x00A9.
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  }
}

const ErrorInfoOps kNarrowTextOps = {FreeRecord,           CloneSized,         GetNarrowMessage,
                                     PlainNumberParameter, PlainAnsiParameter, PlainWideParameter,
                                     ModuleOnlyNames};

// ---- UTF-16 text -----------------------------------------------------------

const ErrorInfoOps kWideTextOps = {FreeRecord,           CloneSized,         GetWideMessage,
                                   PlainNumberParameter, PlainAnsiParameter, PlainWideParameter,
                                   ModuleOnlyNames};

// ---- content: a message and the name of what was missing ------------------

struct ContentInfo : TextInfo {
  uint64_t content;
};

const char* ContentAnsiParameter(const ErrorInfo* info, const char* name) {
  if (name && strcmp(name, "content") == 0) {
    auto* record = static_cast<const ContentInfo*>(info);
    // The content text is stored like the message: an offset into the block or a catalogue
    // address.
    return TextAt<char>(info, record->size, record->content);
  }
  return PlainAnsiParameter(info, name);
}

const char* ContentNames(const ErrorInfo*) { return "content,$module"; }

const ErrorInfoOps kContentOps = {FreeRecord,           CloneSized,           GetWideMessage,
                                  PlainNumberParameter, ContentAnsiParameter, PlainWideParameter,
                                  ContentNames};

// ---- errno: fixed length, the number in place of the size -----------------

struct ErrnoInfo : ErrorInfo {
  int32_t number;
};

// An errno record has no size field and no texts, so its size is that of its struct.
ErrorInfo* CloneErrno(const ErrorInfo* info) { return CopyRecord(info, sizeof(ErrnoInfo)); }

// libc's text for the number, decoded with libc's multibyte conversion; empty
// when there is no text or it does not decode.
void GetErrnoMessage(const ErrorInfo* info, std::u16string& out) {
  out.clear();
  char buffer[256];
  // The text can point into buffer or to a string of libc's own, so the returned pointer is used
  // rather than buffer.
  const char* text = strerror_r(static_cast<const ErrnoInfo*>(info)->number, buffer, sizeof buffer);
  if (!text) return;
  std::mbstate_t state{};
  const char* end = text + strlen(text);
  std::u16string decoded;
  while (text < end) {
    char16_t unit;
    size_t used = mbrtoc16(&unit, text, end - text, &state);
    // An invalid or cut-off sequence abandons the whole text and leaves out empty.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return;
    // The -3 answer consumes no input, so text stays where it is.
    if (used == static_cast<size_t>(-3)) {  // second half of a surrogate pair
      decoded.push_back(unit);
      continue;
    }
    if (used == 0) break;
    decoded.push_back(unit);
    text += used;
  }
  out = std::move(decoded);
}

uint64_t ErrnoNumberParameter(const ErrorInfo* info, const char* name) {
  if (name && strcmp(name, "code") == 0) {
    // Through int64_t, so a negative number sign-extends: -1 reads as 0xFFFFFFFFFFFFFFFF.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<const ErrnoInfo*>(info)->number));
  }
  return PlainNumberParameter(info, name);
}

const char* ErrnoNames(const ErrorInfo*) { return "code,$module"; }

const ErrorInfoOps kErrnoOps = {FreeRecord,           CloneErrno,         GetErrnoMessage,
                                ErrnoNumberParameter, PlainAnsiParameter, PlainWideParameter,
                                ErrnoNames};

constexpr uint32_t kErrnoCode = 0xFFF1;
constexpr uint32_t kOutOfMemoryCode = 0xFFF2;

// Its count starts at 1 and is never given back, so it is never freed.
SizedInfo g_outOfMemory = {{1, kOutOfMemoryCode, nullptr, &kPlainOps, {}}, sizeof(SizedInfo)};

ErrorInfo* TakeOutOfMemory() {
  // Relaxed is enough because this record is never freed.
  std::atomic_ref<uint64_t>(g_outOfMemory.referenceCount).fetch_add(1, std::memory_order_relaxed);
  return &g_outOfMemory;
}

template <typename Char>
ErrorInfo* MakeTextRecord(uint32_t code, const Char* message, const ErrorInfoOps* ops,
                          const ErrorLocation& location) {
  Builder builder(sizeof(TextInfo));
  size_t slot = builder.Reserve(message);
  // Allocate must follow every Reserve, because the block size is fixed by then.
  ErrorInfo* info = builder.Allocate(code, ops, location);
  if (!info) return TakeOutOfMemory();
  auto* record = static_cast<TextInfo*>(info);
  record->size = static_cast<uint32_t>(builder.size());
  record->message = builder.Place(slot, message);
  return info;
}

ErrorInfo* MakeErrnoRecord(int number, const ErrorLocation& location) {
  Builder builder(sizeof(ErrnoInfo));
  ErrorInfo* info = builder.Allocate(kErrnoCode, &kErrnoOps, location);
  if (!info) return TakeOutOfMemory();
  static_cast<ErrnoInfo*>(info)->number = number;
  return info;
}

void AddReference(ErrorInfo* info) {
  // Relaxed is enough: a new reference is made from one already held, so the record cannot be
  // freed meanwhile.
  if (info) Count(info).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void ReleaseErrorInfo(ErrorInfo* info) noexcept {
  while (info) {
    // acq_rel makes every other holder's earlier use visible before the last holder frees it. The
    // loop then releases the reference that the freed record held on its cause, walking the chain
    // without recursion.
    if (Count(info).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ErrorInfo* inner = info->inner;
    info->operations->Free(info);
    info = inner;
  }
}

// Unlike TakeOutOfMemory, this takes no reference.
ErrorInfo* GetOutOfMemoryErrorInfo() noexcept { return &g_outOfMemory; }

Error::Error(uint32_t code, ErrorLocation location) noexcept : info_(nullptr) {
  if (code == 0) return;
  Builder builder(sizeof(SizedInfo));
  ErrorInfo* info = builder.Allocate(code, &kPlainOps, location);
  if (!info) {
    info_ = TakeOutOfMemory();
    return;
  }
  // Recorded so that CloneSized knows how much to copy.
  static_cast<SizedInfo*>(info)->size = static_cast<uint32_t>(builder.size());
  info_ = info;
}

Error::Error(uint32_t code, const char* message, ErrorLocation location) noexcept : info_(nullptr) {
  if (code != 0) info_ = MakeTextRecord(code, message, &kNarrowTextOps, location);
}

Error::Error(uint32_t code, const char16_t* message, ErrorLocation location) noexcept
    : info_(nullptr) {
  if (code != 0) info_ = MakeTextRecord(code, message, &kWideTextOps, location);
}

Error::Error(uint32_t code, const char16_t* message, const char* content,
             ErrorLocation location) noexcept
    : info_(nullptr) {
  if (code == 0) return;
  Builder builder(sizeof(ContentInfo));
  size_t messageSlot = builder.Reserve(message);
  // Both texts go into the same block, the message at an aligned offset and the content after it.
  size_t contentSlot = builder.Reserve(content);
  ErrorInfo* info = builder.Allocate(code, &kContentOps, location);
  if (!info) {
    info_ = TakeOutOfMemory();
    return;
  }
  auto* record = static_cast<ContentInfo*>(info);
  record->size = static_cast<uint32_t>(builder.size());
  record->message = builder.Place(messageSlot, message);
  record->content = builder.Place(contentSlot, content);
  info_ = info;
}

// Adopts the reference without adding one, so the caller's reference passes to the Error.
Error Error::FromInfo(ErrorInfo* info) noexcept { return Error(info); }

Error Error::OutOfMemory() noexcept { return Error(TakeOutOfMemory()); }

Error::Error(const Error& other) noexcept : info_(other.info_) { AddReference(info_); }

Error& Error::operator=(const Error& other) noexcept {
  AddReference(other.info_);  // first, so self-assignment is safe
  ErrorInfo* old = info_;
  info_ = other.info_;
  ReleaseErrorInfo(old);
  return *this;
}

Error::~Error() { ReleaseErrorInfo(info_); }

std::u16string Error::GetMessage() const {
  std::u16string text;
  if (info_) info_->operations->GetMessage(info_, text);
  return text;
}

uint64_t Error::GetNumberParameter(const char* name) const noexcept {
  return info_ ? info_->operations->GetNumberParameter(info_, name) : 0;
}

const char* Error::GetAnsiParameter(const char* name) const noexcept {
  return info_ ? info_->operations->GetAnsiParameter(info_, name) : nullptr;
}

const char16_t* Error::GetWideParameter(const char* name) const noexcept {
  return info_ ? info_->operations->GetWideParameter(info_, name) : nullptr;
}

const char* Error::GetParameterNames() const noexcept {
  return info_ ? info_->operations->GetParameterNames(info_) : nullptr;
}

Error Error::InnerError() const noexcept {
  if (!info_ || !info_->inner) return Error();
  // The private constructor adopts, so the reference for the returned Error is taken here.
  AddReference(info_->inner);
  return Error(info_->inner);
}

Error& Error::AddInnerError(const Error& inner) noexcept {
  ErrorInfo* cause = inner.info_;
  // The reference taken here passes to this error's record or to this error itself, or is given
  // back below.
  AddReference(cause);
  if (!info_) {
    info_ = cause;
    return *this;
  }
  // A sole holder changes its record in place. The static out-of-memory record is excluded because
  // a cause set there would show on every later out-of-memory error. Any other record is shared
  // and is cloned first.
  if (Count(info_).load(std::memory_order_acquire) == 1 && info_ != &g_outOfMemory) {
    ReleaseErrorInfo(info_->inner);
    info_->inner = cause;
    return *this;
  }
  ErrorInfo* copy = info_->operations->Clone(info_);
  // Without a clone the cause is dropped and this error stays as it was.
  if (!copy) {
    ReleaseErrorInfo(cause);
    return *this;
  }
  copy->inner = cause;
  ReleaseErrorInfo(info_);
  info_ = copy;
  return *this;
}

Error AddPosixError(Error error, int errorNumber) noexcept {
  Error record = Error::FromInfo(MakeErrnoRecord(errorNumber, QEL_LOCATION));
  error.AddInnerError(record);
  return error;
}

Error MakeErrnoError(uint32_t code, ErrorLocation location) noexcept {
  // Saved first, because building the Error calls malloc, which may change errno.
  int saved = errno;
  return AddPosixError(Error(code, location), saved);
}

void ThrowIfPthreadError(int result, uint32_t code, ErrorLocation location) {
  // The thread calls return their error number instead of setting errno.
  if (result != 0) ThrowError(AddPosixError(Error(code, location), result));
}

void ThrowError(const Error& error) { throw Error(error); }

std::string FormatErrorLocation(const ErrorLocation& location) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(location.id));
  std::string text = buffer;
  if (location.file) {
    text += ", ";
    text += location.file;
    text += ":" + std::to_string(location.line);
  }
  if (location.function) {
    text += ", ";
    text += location.function;
  }
  return text;
}

std::string FormatError(const Error& error) {
  char buffer[256];
  // snprintf cuts the text to 255 bytes plus the terminating null.
  snprintf(buffer, sizeof buffer, "Error: 0x%08x, tag: %s", error.Code(),
           FormatErrorLocation(error.Location()).c_str());
  return buffer;
}

}  // namespace Common
