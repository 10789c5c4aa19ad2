// The system code page through ICU, with the raw-byte escape for names the
// code page cannot decode.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/common/text_conversion.h"
#include "core/common/unix/code_page_converter.h"

namespace Common {
namespace {

void EscapeUndecodableBytes(const void* /*context*/, UConverterToUnicodeArgs* args,
                            const char* codeUnits, int32_t length,
                            UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  for (int32_t i = 0; i < length && U_SUCCESS(*error); ++i) {
    auto byte = static_cast<unsigned char>(codeUnits[i]);
    UChar unit = static_cast<UChar>(byte < 0x80 ? byte : (0xF800 | byte));
    ucnv_cbToUWriteUChars(args, &unit, 1, i, error);
  }
}

void WriteEscapesAsRawBytes(const void* /*context*/, UConverterFromUnicodeArgs* args,
                            const UChar* /*codeUnits*/, int32_t /*length*/, UChar32 codePoint,
                            UConverterCallbackReason reason, UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED || !IsRawByteEscape(static_cast<char32_t>(codePoint))) return;
  char byte = static_cast<char>(codePoint & 0xFF);
  *error = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, &byte, 1, 0, error);
}

bool IsPlainOrEscape(char16_t unit) { return unit < 0x80 || IsRawByteEscape(unit); }

char16_t EscapeByte(unsigned char byte) { return static_cast<char16_t>(byte < 0x80 ? byte : (0xF800 | byte)); }

// `units` decoded from `text`, with every character that the code page
// itself decodes into the escape range (U+F8FF is one) replaced by the
// escapes of its bytes: left alone, it would come back from ToSystemCodePage
// as a single raw byte and name another file. False when the second pass
// that finds each unit's bytes fails.
bool EscapeDecodedEscapeCharacters(UConverter* converter, const char* text,
                                   std::u16string& units) {
  const size_t length = strlen(text);
  std::u16string again(units.size(), u'\0');
  std::vector<int32_t> offsets(units.size(), -1);
  UChar* target = again.data();
  const char* source = text;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_resetToUnicode(converter);
  ucnv_toUnicode(converter, &target, target + again.size(), &source, text + length,
                 offsets.data(), true, &error);
  if (U_FAILURE(error) || target != again.data() + again.size() || again != units) return false;

  std::u16string out;
  out.reserve(units.size());
  for (size_t j = 0; j < units.size();) {
    // The units that one stretch of bytes gave, and that stretch.
    size_t k = j + 1;
    while (k < units.size() && offsets[k] == offsets[j]) ++k;
    const int64_t start = offsets[j];
    const int64_t end = k < units.size() ? offsets[k] : static_cast<int64_t>(length);
    bool hasEscape = false;
    for (size_t u = j; u < k; ++u) hasEscape = hasEscape || IsRawByteEscape(units[u]);
    const bool rawByte = k == j + 1 && start >= 0 && end == start + 1 &&
                         units[j] == EscapeByte(static_cast<unsigned char>(text[start]));
    if (hasEscape && !rawByte && start >= 0 && start < end && end <= static_cast<int64_t>(length)) {
      for (int64_t b = start; b < end; ++b) out.push_back(EscapeByte(static_cast<unsigned char>(text[b])));
    } else {
      out.append(units, j, k - j);
    }
    j = k;
  }
  units = std::move(out);
  return true;
}

// The process's converter and the recursive mutex that guards it. Never
// destroyed: conversions may still run on other threads while the process
// exits.
struct SystemCodePage {
  std::recursive_mutex mutex;
  CodePageConverter* converter = nullptr;  // guarded by mutex
  std::atomic<bool> opened{false};

  // Called with the mutex held. A failed open is tried again by the next
  // conversion.
  CodePageConverter* Get() {
    if (converter == nullptr) {
      auto* candidate = new (std::nothrow) CodePageConverter(nullptr);
      if (candidate == nullptr) return nullptr;
      if (!candidate->IsOpen()) {
        delete candidate;
        return nullptr;
      }
      converter = candidate;
      opened.store(true, std::memory_order_release);
    }
    return converter;
  }
};

SystemCodePage& TheSystemCodePage() {
  static SystemCodePage* codePage = new SystemCodePage;
  return *codePage;
}

}  // namespace

CodePageConverter::CodePageConverter(const char* name) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &error);
  if (U_FAILURE(error)) return;
  ucnv_setToUCallBack(converter, EscapeUndecodableBytes, nullptr, nullptr, nullptr, &error);
  ucnv_setFromUCallBack(converter, WriteEscapesAsRawBytes, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) {
    ucnv_close(converter);
    return;
  }
  converter_ = converter;
}

CodePageConverter::~CodePageConverter() {
  if (converter_ != nullptr) ucnv_close(converter_);
}

bool CodePageConverter::AppendFromUtf16(std::string& out, const char16_t* text, size_t length) {
  if (converter_ == nullptr || length > INT32_MAX) return false;
  if (length == 0) return true;
  auto sourceLength = static_cast<int32_t>(length);
  UErrorCode error = U_ZERO_ERROR;
  int32_t needed = ucnv_fromUChars(converter_, nullptr, 0, text, sourceLength, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
  if (needed == INT32_MAX) return false;
  std::string bytes(static_cast<size_t>(needed) + 1, '\0');
  error = U_ZERO_ERROR;
  int32_t written = ucnv_fromUChars(converter_, bytes.data(), needed + 1, text, sourceLength, &error);
  if (U_FAILURE(error)) return false;
  out.append(bytes.data(), static_cast<size_t>(written));
  return true;
}

bool CodePageConverter::ToUtf16(std::u16string& out, const char* text) {
  out.clear();
  if (converter_ == nullptr) return false;
  UErrorCode error = U_ZERO_ERROR;
  int32_t needed = ucnv_toUChars(converter_, nullptr, 0, text, -1, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
  if (needed == INT32_MAX) return false;
  std::u16string units(static_cast<size_t>(needed) + 1, u'\0');
  error = U_ZERO_ERROR;
  int32_t written = ucnv_toUChars(converter_, units.data(), needed + 1, text, -1, &error);
  if (U_FAILURE(error)) return false;
  units.resize(static_cast<size_t>(written));
  if (std::any_of(units.begin(), units.end(), [](char16_t unit) { return IsRawByteEscape(unit); }) &&
      !EscapeDecodedEscapeCharacters(converter_, text, units)) {
    return false;
  }
  out = std::move(units);
  return true;
}

std::string ToSystemCodePage(const char16_t* text) try {
  std::string out;
  if (text == nullptr) return out;
  SystemCodePage& codePage = TheSystemCodePage();

  // Names of ASCII and escapes need no converter until one exists; once it
  // does, its code page decides, as ASCII need not map to itself everywhere.
  if (!codePage.opened.load(std::memory_order_acquire)) {
    bool plain = true;
    for (const char16_t* unit = text; *unit != 0; ++unit) {
      if (!IsPlainOrEscape(*unit)) {
        plain = false;
        break;
      }
    }
    if (plain) {
      for (const char16_t* unit = text; *unit != 0; ++unit) out.push_back(static_cast<char>(*unit & 0xFF));
      return out;
    }
  }

  // Escape units are cut out and written as their bytes here rather than left
  // to the converter's callback: a code page such as UTF-8 maps U+F8xx like
  // any other character, and the callback would never see them.
  std::lock_guard<std::recursive_mutex> lock(codePage.mutex);
  CodePageConverter* converter = codePage.Get();
  if (converter == nullptr) return {};
  const char16_t* run = text;
  for (const char16_t* unit = text;; ++unit) {
    if (*unit != 0 && !IsRawByteEscape(*unit)) continue;
    if (!converter->AppendFromUtf16(out, run, static_cast<size_t>(unit - run))) return {};
    if (*unit == 0) break;
    out.push_back(static_cast<char>(*unit & 0xFF));
    run = unit + 1;
  }
  return out;
} catch (const std::bad_alloc&) {
  return {};
}

std::u16string FromSystemCodePage(const char* text) try {
  std::u16string out;
  if (text == nullptr) return out;
  SystemCodePage& codePage = TheSystemCodePage();
  std::lock_guard<std::recursive_mutex> lock(codePage.mutex);
  CodePageConverter* converter = codePage.Get();
  if (converter == nullptr || !converter->ToUtf16(out, text)) return {};
  return out;
} catch (const std::bad_alloc&) {
  return {};
}

}  // namespace Common
