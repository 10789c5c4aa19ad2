/*
 * Checks the error value type. Code 0 counts as success whatever else is passed and carries no
 * record. A nonzero code gets a reference-counted record holding a location, a message, named
 * parameters and one inner cause. Copies share one record, and AddInnerError first clones a record
 * that another handle also holds, so the other holders never see the change; the tests read the
 * holder count through Info(). The file also checks the text made by FormatError and
 * FormatErrorLocation, the errno and pthread helpers, the process-wide out-of-memory record, and
 * the code and slot pairs from the error tables.
 */
#include "core/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/error_parameters.h"

// Names this unit for QEL_LOCATION: the tests below expect each location's file to be this text
// and its id to be SourceUnitId of this text plus the line.
QEL_ERROR_SOURCE_UNIT("tests/common/error_test");

namespace Common {
namespace {

// Gives the number of handles holding the shared record, or 0 for a success value, which has no
// record.
uint64_t Count(const Error& e) { return e.Info() ? e.Info()->referenceCount : 0; }

// Turns each byte into one UTF-16 unit without decoding, which matches how narrow texts become
// messages. The unsigned char cast keeps bytes above 0x7F from sign-extending, so 0xC3 becomes
// U+00C3 and not 0xFFC3.
std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

TEST(ErrorTest, CodeZeroIsSuccessWhateverIsPassed) {
  EXPECT_TRUE(Error().Succeeded());
  EXPECT_TRUE(Error(0, QEL_LOCATION).Succeeded());
  EXPECT_TRUE(Error(0, "text", QEL_LOCATION).Succeeded());
  EXPECT_TRUE(Error(0, u"text", QEL_LOCATION).Succeeded());
  EXPECT_TRUE(Error(0, u"text", "content", QEL_LOCATION).Succeeded());
  EXPECT_TRUE(MakeParameterError(0, u"m", QEL_LOCATION, {ErrorParameter::Number("line", 1)}).Succeeded());
  // A success built with a message still compares equal to kNoError and holds no record, so the
  // text is not kept.
  EXPECT_EQ(Error(0, u"text", QEL_LOCATION), kNoError);
  EXPECT_EQ(Error(0, u"text", QEL_LOCATION).Info(), nullptr);
}

TEST(ErrorTest, FormatsTheSuccessValueAndLocations) {
  // With no record, the tag prints as 0x0 and no file or function follows.
  EXPECT_EQ(FormatError(Error()), "Error: 0x00000000, tag: 0x0");
  // The id prints in unpadded lowercase hex. The file and line come after it only when a file is
  // set, and the function only when it is set, so null fields leave just "0x2a".
  EXPECT_EQ(FormatErrorLocation({0x2a, nullptr, nullptr, 7}), "0x2a");
  // A full location prints after the eight-digit code and the tag as "file:line, function".
  ErrorLocation location{0x1f00000000000055ull, "core/file/dir", "Open", 85};
  EXPECT_EQ(FormatError(Error(0x40011, location)),
            "Error: 0x00040011, tag: 0x1f00000000000055, core/file/dir:85, Open");
  EXPECT_EQ(FormatErrorLocation({1, "f", nullptr, 3}), "0x1, f:3");
  // A function without a file prints alone, and the line is not shown.
  EXPECT_EQ(FormatErrorLocation({1, nullptr, "g", 3}), "0x1, g");
}

TEST(ErrorTest, FormatErrorCutsAt255Bytes) {
  std::string longName(400, 'x');
  // A 400-byte file name makes the line longer than the limit, so it is cut to exactly 255 bytes
  // while its start stays whole.
  std::string text = FormatError(Error(5, ErrorLocation{1, longName.c_str(), "f", 1}));
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.rfind("Error: 0x00000005, tag: 0x1, xxx", 0), 0u);
}

TEST(ErrorTest, LocationIdIsTheUnitConstantPlusTheLine) {
  ErrorLocation first = QEL_LOCATION;
  ErrorLocation second = QEL_LOCATION;
  // The two locations sit on consecutive lines, and because an id is the unit constant plus the
  // line, they differ by one.
  EXPECT_EQ(second.id - first.id, 1u);
  EXPECT_EQ(first.id - first.line, SourceUnitId("tests/common/error_test"));
  EXPECT_STREQ(first.file, "tests/common/error_test");
  // Inside a gtest TEST the enclosing function is the generated TestBody method, so that name is
  // what the location records.
  EXPECT_STREQ(first.function, "TestBody");
}

TEST(ErrorTest, MessagesOfEachKind) {
  // A code without text gives an empty message, not a null one.
  EXPECT_EQ(Error(1, QEL_LOCATION).GetMessage(), u"");
  // Narrow text is widened byte by byte, without decoding.
  EXPECT_EQ(Error(1, "caf\xc3\xa9", QEL_LOCATION).GetMessage(), std::u16string(u"caf\u00c3\u00a9"));
  EXPECT_EQ(Error(1, u"gr\u00fc\u00dfe", QEL_LOCATION).GetMessage(), u"gr\u00fc\u00dfe");
  // A null wide pointer also gives an empty message.
  EXPECT_EQ(Error(1, static_cast<const char16_t*>(nullptr), QEL_LOCATION).GetMessage(), u"");
  Error content(0x2820002, u"tag missing", "Key", QEL_LOCATION);
  EXPECT_EQ(content.GetMessage(), u"tag missing");
  // The content form stores its narrow argument as a parameter named "content".
  EXPECT_STREQ(content.GetAnsiParameter("content"), "Key");
  // Names come back comma-separated in the order they were added, with the built-in "$module"
  // last.
  EXPECT_STREQ(content.GetParameterNames(), "content,$module");
}

TEST(ErrorTest, CallerTextsAreCopied) {
  char16_t buffer[] = u"before";
  char narrow[] = "before";
  // Both constructors copy the caller's text, so changing the buffers afterwards leaves the
  // messages as they were.
  Error wide(1, buffer, QEL_LOCATION);
  Error plain(1, narrow, QEL_LOCATION);
  buffer[0] = u'X';
  narrow[0] = 'X';
  EXPECT_EQ(wide.GetMessage(), u"before");
  EXPECT_EQ(plain.GetMessage(), u"before");
}

TEST(ErrorTest, EveryKindAnswersModuleAndUnknownNames) {
  // Holds one record of each way a record can be made, including the errno record and the shared
  // out-of-memory record, so the same lookup rules are checked on all of them.
  std::vector<Error> kinds = {
      Error(1, QEL_LOCATION),
      Error(1, "n", QEL_LOCATION),
      Error(1, u"w", QEL_LOCATION),
      Error(1, u"w", "c", QEL_LOCATION),
      AddPosixError(Error(), ENOENT),
      MakeParameterError(1, u"m", QEL_LOCATION, {ErrorParameter::Narrow("path", "/a")}),
      Error::OutOfMemory(),
  };
  for (const Error& e : kinds) {
    // "$module" gives the same fixed module name for every kind.
    EXPECT_STREQ(e.GetAnsiParameter("$module"), "qel_backend_s3_lxa64_1");
    // Lookups match case exactly, and an unknown name gives null for text lookups and 0 for number
    // lookups.
    EXPECT_EQ(e.GetAnsiParameter("$Module"), nullptr);
    EXPECT_EQ(e.GetAnsiParameter("unknown"), nullptr);
    EXPECT_EQ(e.GetWideParameter("unknown"), nullptr);
    EXPECT_EQ(e.GetNumberParameter("unknown"), 0u);
    std::string names = e.GetParameterNames();
    EXPECT_TRUE(names.ends_with("$module")) << names;
  }
}

TEST(ErrorTest, ErrnoRecordCarriesLibcText) {
  Error e = AddPosixError(Error(), ENOENT);
  // On a success value, AddPosixError yields only the errno record, whose code is 0xFFF1.
  EXPECT_EQ(e.Code(), 0xFFF1u);
  EXPECT_EQ(e.GetNumberParameter("code"), static_cast<uint64_t>(ENOENT));
  EXPECT_STREQ(e.GetParameterNames(), "code,$module");
  // The message is the libc strerror text, widened byte by byte.
  EXPECT_EQ(e.GetMessage(), Widen(strerror(ENOENT)));
  // The location names AddPosixError itself and not its caller.
  EXPECT_STREQ(e.Location().function, "AddPosixError");
}

TEST(ErrorTest, MakeErrnoErrorReadsErrnoFirst) {
  // MakeErrnoError reads errno during the call, so errno is set immediately before it.
  errno = EACCES;
  Error e = MakeErrnoError(0x40014, QEL_LOCATION);
  // The outer error takes the given code, and its inner error is the 0xFFF1 errno record holding
  // EACCES.
  EXPECT_EQ(e.Code(), 0x40014u);
  EXPECT_EQ(e.InnerError().Code(), 0xFFF1u);
  EXPECT_EQ(e.InnerError().GetNumberParameter("code"), static_cast<uint64_t>(EACCES));
}

TEST(ErrorTest, ThrowIfPthreadErrorThrowsOnlyOnFailure) {
  // A result of 0 means the pthread call succeeded, so nothing is thrown.
  EXPECT_NO_THROW(ThrowIfPthreadError(0, 0x13, QEL_LOCATION));
  try {
    // A nonzero result is thrown as an Error with the given code and an inner errno record of that
    // number; the FAIL line below is reached only if nothing is thrown.
    ThrowIfPthreadError(EDEADLK, 0x13, QEL_LOCATION);
    FAIL() << "no throw";
  } catch (const Error& e) {
    EXPECT_EQ(e.Code(), 0x13u);
    EXPECT_EQ(e.InnerError().GetNumberParameter("code"), static_cast<uint64_t>(EDEADLK));
  }
}

TEST(ErrorTest, AddInnerErrorOnSuccessBecomesTheInnerError) {
  Error inner(0x40011, QEL_LOCATION);
  Error outer;
  // Adding a cause to a success value does not wrap it: the outer handle becomes the same record,
  // so the two compare equal.
  outer.AddInnerError(inner);
  EXPECT_EQ(outer, inner);
  EXPECT_EQ(outer.Code(), 0x40011u);
}

TEST(ErrorTest, SecondCauseReplacesTheFirst) {
  Error outer(0x40003, QEL_LOCATION);
  outer.AddInnerError(Error(2, QEL_LOCATION));
  // A record holds one inner link, so this call replaces the earlier cause rather than chaining it
  // underneath, and the inner's inner is success.
  outer.AddInnerError(Error(3, QEL_LOCATION));
  EXPECT_EQ(outer.InnerError().Code(), 3u);
  EXPECT_TRUE(outer.InnerError().InnerError().Succeeded());
}

TEST(ErrorTest, SharedRecordIsClonedBeforeItChanges) {
  Error original(0x40003, u"message", QEL_LOCATION);
  original.AddInnerError(Error(2, QEL_LOCATION));
  // From here two handles hold one record, so the next AddInnerError must clone the record before
  // changing it.
  Error shared = original;
  shared.AddInnerError(Error(3, QEL_LOCATION));
  EXPECT_EQ(original.InnerError().Code(), 2u);
  EXPECT_EQ(shared.InnerError().Code(), 3u);
  // The clone keeps the code and message but is a separate record.
  EXPECT_NE(original.Info(), shared.Info());
  EXPECT_EQ(shared.GetMessage(), u"message");
  EXPECT_EQ(shared.Code(), 0x40003u);

  // An errno record is treated the same way: the copy's clone keeps its "code" parameter, and the
  // original gets no inner error.
  Error errnoShared = AddPosixError(Error(), EIO);
  Error copy = errnoShared;
  copy.AddInnerError(Error(9, QEL_LOCATION));
  EXPECT_TRUE(errnoShared.InnerError().Succeeded());
  EXPECT_EQ(copy.GetNumberParameter("code"), static_cast<uint64_t>(EIO));
}

TEST(ErrorTest, CopiesShareAndSelfAssignmentIsSafe) {
  Error e(7, QEL_LOCATION);
  // A new record starts with one holder.
  EXPECT_EQ(Count(e), 1u);
  {
    Error copy = e;
    EXPECT_EQ(Count(e), 2u);
    // Assigning a handle to itself leaves the count as it was.
    copy = copy;
    EXPECT_EQ(Count(e), 2u);
  }
  // The copy's hold is dropped when it leaves scope.
  EXPECT_EQ(Count(e), 1u);
  // Assigning kNoError releases the record and leaves a success value.
  e = kNoError;
  EXPECT_TRUE(e.Succeeded());
}

TEST(ErrorTest, ReleasingAChainStopsAtAStillHeldRecord) {
  Error third(3, QEL_LOCATION);
  Error second(2, QEL_LOCATION);
  second.AddInnerError(third);
  Error first(1, QEL_LOCATION);
  first.AddInnerError(second);
  // The chain is first, then second, then third. The third record stays alive through second's
  // inner link after its own handle is dropped.
  third = kNoError;
  // second is held by `second` and by first's inner link.
  EXPECT_EQ(Count(second), 2u);
  // Releasing first drops its hold on second. The release stops there because the `second` handle
  // still holds that record, so second keeps its link to third.
  first = kNoError;
  EXPECT_EQ(Count(second), 1u);
  EXPECT_EQ(second.InnerError().Code(), 3u);
}

TEST(ErrorTest, NamedParameterRecords) {
  Error e = MakeParameterError(0x3b0001, u"Failed to parse XML.", QEL_LOCATION,
                               {ErrorParameter::Number("line", 3), ErrorParameter::Number("column", 14)});
  // Number parameters read back by exact name, so "Line" reads as 0.
  EXPECT_STREQ(e.GetParameterNames(), "line,column,$module");
  EXPECT_EQ(e.GetNumberParameter("line"), 3u);
  EXPECT_EQ(e.GetNumberParameter("column"), 14u);
  EXPECT_EQ(e.GetNumberParameter("Line"), 0u);
  EXPECT_EQ(e.GetMessage(), u"Failed to parse XML.");

  std::string path = "/a/b";
  // The texts of narrow and wide parameters are copied when the error is made, so changing `path`
  // afterwards leaves path1 as it was. A null message gives an empty message.
  Error two = MakeParameterError(0x40009, nullptr, QEL_LOCATION,
                                 {ErrorParameter::Narrow("path1", path.c_str()),
                                  ErrorParameter::Narrow("path2", "/c"),
                                  ErrorParameter::Wide("name", u"n\u00e4me")});
  path = "changed";
  EXPECT_STREQ(two.GetAnsiParameter("path1"), "/a/b");
  EXPECT_STREQ(two.GetAnsiParameter("path2"), "/c");
  EXPECT_EQ(std::u16string(two.GetWideParameter("name")), u"n\u00e4me");
  EXPECT_EQ(two.GetAnsiParameter("name"), nullptr);  // a wide parameter is not narrow
  EXPECT_EQ(two.GetMessage(), u"");

  Error clone = two;
  // The clone made for AddInnerError carries over the parameters and their order.
  clone.AddInnerError(Error(1, QEL_LOCATION));
  EXPECT_STREQ(clone.GetAnsiParameter("path1"), "/a/b");
  EXPECT_STREQ(clone.GetParameterNames(), "path1,path2,name,$module");
}

TEST(ErrorTest, OutOfMemoryRecordIsSharedAndNeverFreed) {
  Error a = Error::OutOfMemory();
  Error b = Error::OutOfMemory();
  // Every call returns the same record, so the two compare equal.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Code(), 0xFFF2u);
  // The shared record's location id is 0.
  EXPECT_EQ(a.Location().id, 0u);
  a.AddInnerError(Error(1, QEL_LOCATION));  // changes a clone, not the shared record
  EXPECT_TRUE(b.InnerError().Succeeded());
  // The process-wide record still has no inner link after the change made through a.
  EXPECT_EQ(GetOutOfMemoryErrorInfo()->inner, nullptr);
}

TEST(ErrorTest, ChainsSharedBetweenThreads) {
  Error root(0x40003, u"root", QEL_LOCATION);
  // On a failed error, AddPosixError adds the errno record as an inner cause, so the chain is
  // root, then code 5, then EIO.
  root.AddInnerError(AddPosixError(Error(5, QEL_LOCATION), EIO));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of root, so copies and clones change the record's holder
    // count from four threads at once.
    threads.emplace_back([root] {
      for (int i = 0; i < 2000; ++i) {
        Error local = root;
        local.AddInnerError(Error(static_cast<uint32_t>(i + 1), QEL_LOCATION));
        Error inner = root.InnerError();
        // Each clone must carry its own new cause while root's cause stays code 5; any mismatch
        // ends the process at once.
        if (inner.Code() != 5 || local.InnerError().Code() != static_cast<uint32_t>(i + 1)) abort();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // After the joins, every thread's copy is gone, so only root holds the record.
  EXPECT_EQ(Count(root), 1u);
  EXPECT_EQ(root.InnerError().InnerError().GetNumberParameter("code"), static_cast<uint64_t>(EIO));
}

TEST(ErrorTest, FileErrorsPairCodesWithSlots) {
  // An entry pairs an error code with a message slot: kNotFound pairs 0x40011 with slot 79.
  EXPECT_EQ(FileError::kNotFound.code, 0x40011u);
  EXPECT_EQ(FileError::kNotFound.message, 79u);
  // MakeError builds an Error that carries the entry's code.
  EXPECT_EQ(MakeError(FileError::kNotSupported, QEL_LOCATION).Code(), 0x4000eu);
}

}  // namespace
}  // namespace Common
