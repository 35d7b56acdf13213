/*
 * Checks the K_STR string library: creation, appending, printf forms, files and streams, then
 * number parsing, wildcards, natural ordering and folder scans. Str owns the record under test,
 * content() and expect_invariant() read it back, and ktest::LogCapture collects messages, so a
 * refusal can be judged by return value, log text and untouched data. Buffer sizes are compared
 * exactly, because growth gives the text plus its terminator and no slack. Tables of cases cover
 * the edges, while random runs are compared with std::string, fnmatch and the find command.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fnmatch.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "k_list.h"
#include "k_log.h"
#include "k_plant_test_util.h"
#include "k_str.h"
#include "k_test_support.h"

namespace {

/* Owns a K_STR for one test; the library calls take &s.p. */
struct Str {
    // NULL is a valid start: the creating calls fill it through &s.p, and the destructor's free
    // accepts a pointer that was never filled.
    K_STR *p = nullptr;
    Str() = default;
    explicit Str(K_STR *s) : p(s) {}
    ~Str() { free_kstr_nolog(&p); }
    // A copy would hold the same record, and both destructors would then free it.
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
};

// Built from the written count, so zeros inside the content survive: "a\0b" stays three bytes. A
// NULL record and a record without a buffer both give "", so tests that must tell them apart look
// at the pointers.
std::string content(const K_STR *s) { return s && s->data ? std::string(s->data, s->written) : std::string(); }

/* What every reader relies on: a terminator right after the content inside the buffer, and a
   NULL buffer only with both counts at zero. */
void expect_invariant(const K_STR *s) {
    // An ASSERT here leaves only this helper; the calling test carries on after it.
    ASSERT_NE(s, nullptr);
    if (!s->data) {
        EXPECT_EQ(s->length, 0u);
        EXPECT_EQ(s->written, 0u);
        return;
    }
    // Strictly less, so that the terminator's index lies inside the buffer: "hello" has written 5
    // and length 6.
    EXPECT_LT(s->written, s->length);
    EXPECT_EQ(s->data[s->written], '\0');
}

/* A size no allocator can serve; realloc and calloc fail on it with ENOMEM. Under ASan they only
   return NULL when allocator_may_return_null=1 (the test script sets it); otherwise ASan aborts. */
constexpr size_t HUGE_SIZE = SIZE_MAX / 2;

/* Creation and release */

TEST(NewKstr, SizeZeroHasNoBufferAndOtherSizesAZeroedOneWithRoomForTheTerminator) {
    Str empty(new_kstr(0));
    ASSERT_NE(empty.p, nullptr);
    EXPECT_EQ(empty.p->data, nullptr);
    EXPECT_EQ(empty.p->length, 0u);
    EXPECT_EQ(empty.p->written, 0u);

    Str ten(new_kstr(10));
    ASSERT_NE(ten.p, nullptr);
    // The length is the size asked for; the extra terminator byte is allocated but not counted.
    EXPECT_EQ(ten.p->length, 10u);
    EXPECT_EQ(ten.p->written, 0u);
    for (size_t i = 0; i <= 10; i++) EXPECT_EQ(ten.p->data[i], '\0') << i; /* 11 bytes, all in bounds */
}

TEST(NewKstr, RefusesTheLargestSizeAndReportsAllocationFailure) {
    ktest::LogCapture log;
    // One more byte for the terminator would make the allocation size wrap to 0, so the refusal
    // has to come before calloc is called.
    EXPECT_EQ(new_kstr(SIZE_MAX), nullptr);
    EXPECT_TRUE(log.contains("new_kstr: size " + std::to_string(SIZE_MAX) + " would wrap the terminator allocation"));

    // The check above works everywhere; from here on the test needs calloc to fail, so it is
    // skipped where it may not.
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    log.clear();
    EXPECT_EQ(new_kstr(HUGE_SIZE), nullptr);
    EXPECT_TRUE(log.contains("( str->data *)calloc( " + std::to_string(HUGE_SIZE + 1) + " , sizeof( char ) ) "))
        << log.text();
}

TEST(CharToKstr, CopiesBytesIncludingZerosWithRoomForOneMore) {
    Str s;
    // The destination must be NULL beforehand. Five bytes and the terminator give length 6, and
    // the zero in the middle does not end the copy.
    ASSERT_TRUE(char_to_kstr_ex("ab\0cd", 5, &s.p));
    EXPECT_EQ(content(s.p), std::string("ab\0cd", 5));
    EXPECT_EQ(s.p->length, 6u);
    expect_invariant(s.p);

    Str c(char_to_kstr("hello"));
    ASSERT_NE(c.p, nullptr);
    EXPECT_EQ(content(c.p), "hello");
    EXPECT_EQ(c.p->length, 6u);
    expect_invariant(c.p);

    EXPECT_EQ(char_to_kstr(NULL), nullptr);
}

TEST(CharToKstr, RefusesAFilledDestinationWithBothMessagesAndLeavesItAlone) {
    Str s(char_to_kstr("kept"));
    // Kept to show that the refusal neither frees nor replaces the caller's record.
    K_STR *before = s.p;
    ktest::LogCapture log;
    /* The source is not terminated: the message must stop at its length. */
    const char src[3] = {'x', 'y', 'z'};
    EXPECT_EQ(char_to_kstr_ex(src, 2, &s.p), FALSE);
    EXPECT_EQ(s.p, before);
    EXPECT_EQ(content(s.p), "kept");
    const auto lines = log.lines();
    // Two lines are expected: one tells what the destination already holds, the other what was
    // going to be copied.
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_NE(lines[0].find("destination K_STR **str is not NULL ("), std::string::npos);
    EXPECT_NE(lines[0].find("), it contain (kept). You must provide an empty destination."), std::string::npos);
    EXPECT_TRUE(lines[1].ends_with(" Data to copy: xy")) << lines[1];

    /* The filled destination is reported first, whatever the source: a missing source is
       named in the second message, and a destination without a buffer in the first. */
    struct Case {
        // False gives a record made by new_kstr(0). It has no buffer, yet it still counts as a
        // filled destination, since only a NULL pointer is accepted.
        bool dest_has_data;
        const char *src;
        size_t len;
        const char *first, *second;
    };
    const Case cases[] = {
        {true, NULL, 2, "), it contain (kept). You must provide", " Data to copy: NULL"},
        {false, "ab", 2, "), it contain (DATA_IS_NULL). You must provide", " Data to copy: ab"},
    };
    for (const Case &c : cases) {
        Str dest(c.dest_has_data ? char_to_kstr("kept") : new_kstr(0));
        K_STR *held = dest.p;
        log.clear();
        // In the first case the source is NULL as well, so the refusal also has to print it
        // without reading it.
        EXPECT_EQ(char_to_kstr_ex(c.src, c.len, &dest.p), FALSE);
        EXPECT_EQ(dest.p, held);
        const auto got = log.lines();
        ASSERT_EQ(got.size(), 2u) << log.text();
        EXPECT_NE(got[0].find(c.first), std::string::npos) << got[0];
        EXPECT_TRUE(got[1].ends_with(c.second)) << got[1];
    }
}

TEST(CharToKstr, NocopyAdoptsTheBuffer) {
    // The string must be a heap block, because it becomes the K_STR's own buffer; the test
    // therefore does not free it itself.
    char *heap = strdup("adopted");
    Str s(char_to_kstr_nocopy(heap));
    ASSERT_NE(s.p, nullptr);
    EXPECT_EQ(s.p->data, heap);
    EXPECT_EQ(s.p->written, 7u);
    // The terminator strdup wrote is counted: 7 characters give length 8.
    EXPECT_EQ(s.p->length, 8u);
    expect_invariant(s.p);
    EXPECT_EQ(char_to_kstr_nocopy(NULL), nullptr);
}

TEST(Kstrdup, CopiesContentLengthAndWritten) {
    // The buffer is larger than its content on purpose: a copy sized by content would have length
    // 4 instead of 20.
    Str s(new_kstr(20));
    ASSERT_NE(kstrcat_bytes_ex(&s.p, "a\0b", 3), nullptr);
    Str d(kstrdup(s.p));
    ASSERT_NE(d.p, nullptr);
    // The copy has a buffer of its own, so changing or freeing one string leaves the other alone.
    EXPECT_NE(d.p->data, s.p->data);
    EXPECT_EQ(d.p->length, 20u);
    EXPECT_EQ(content(d.p), std::string("a\0b", 3));
    expect_invariant(d.p);

    /* Decompressed strings have written == length and the terminator one byte beyond. */
    Str full(new_kstr(4));
    // Filled by hand to get written == length, a state expect_invariant would reject, so the
    // fields are checked one by one below. Byte 4 exists because new_kstr(4) allocates five.
    memcpy(full.p->data, "wxyz", 4);
    full.p->written = 4;
    Str fd(kstrdup(full.p));
    ASSERT_NE(fd.p, nullptr);
    EXPECT_EQ(fd.p->length, 4u);
    EXPECT_EQ(content(fd.p), "wxyz");
    EXPECT_EQ(fd.p->data[4], '\0');

    ktest::LogCapture log;
    Str none(new_kstr(0));
    // A record without a buffer cannot be duplicated: the result is NULL, not an empty copy.
    EXPECT_EQ(kstrdup(none.p), nullptr);
    EXPECT_TRUE(log.contains("if( !(str->data) ) assert at line"));
    EXPECT_EQ(kstrdup(NULL), nullptr);
}

TEST(FreeKstr, SecondFreeFailsTheArgumentCheckAndNologVariantsAcceptNull) {
    K_STR *s = char_to_kstr("x");
    ktest::LogCapture log;
    EXPECT_EQ(_free_kstr(&s), TRUE);
    // The pointer is reset through its address. That is why the second call below meets NULL and
    // is refused instead of freeing the record twice.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(_free_kstr(&s), FALSE);
    EXPECT_TRUE(log.contains("if( !(ptr && (*ptr)) ) assert at line"));
    EXPECT_EQ(_free_kstr(NULL), FALSE);

    log.clear();
    // s is NULL by now. For the nolog form having nothing to free is a success, where _free_kstr
    // returned FALSE.
    EXPECT_EQ(free_kstr_nolog(&s), TRUE);
    EXPECT_EQ(free_kstr_nolog(NULL), TRUE);
    // These two take the record itself rather than the address of a pointer, so they cannot reset
    // the caller's variable.
    free_kstr_ptr(NULL);
    free_kstr_ptr_nolog(NULL);
    free_kstr_ptr(char_to_kstr("payload"));
    free_kstr_ptr_nolog(new_kstr(0));
    EXPECT_EQ(log.text(), "");

    K_STR *m = new_kstr(3);
    // Here the variable is passed by name and is still NULL afterwards, so the argument has to be
    // something that can be assigned to.
    EXPECT_EQ(free_kstr(m), TRUE);
    EXPECT_EQ(m, nullptr);
}

TEST(EmptyKstr, ZeroesTheBufferAndKeepsItsSize) {
    Str s(char_to_kstr("content"));
    ASSERT_EQ(empty_kstr(s.p), TRUE);
    EXPECT_EQ(s.p->written, 0u);
    EXPECT_EQ(s.p->length, 8u);
    // The whole buffer is checked, not just the first byte, so old content must not remain behind
    // a leading zero.
    for (size_t i = 0; i < s.p->length; i++) EXPECT_EQ(s.p->data[i], '\0');

    Str none(new_kstr(0));
    // Without a buffer there is nothing to clear, and this counts as failure even though the
    // string is already empty.
    EXPECT_EQ(empty_kstr(none.p), FALSE);
    EXPECT_EQ(empty_kstr(NULL), FALSE);
}

TEST(ResizeKstr, SetsExactSizeZeroesGrowthAndKeepsWritten) {
    Str s(char_to_kstr("abc"));
    ASSERT_EQ(resize_kstr(s.p, 16), TRUE);
    EXPECT_EQ(s.p->length, 16u);
    EXPECT_EQ(content(s.p), "abc");
    // Starts at 3, the old terminator, and runs through the new bytes, which realloc alone would
    // leave undefined.
    for (size_t i = 3; i < 16; i++) EXPECT_EQ(s.p->data[i], '\0') << i;

    // Shrinking is exact too. Five bytes still hold "abc" and its terminator.
    ASSERT_EQ(resize_kstr(s.p, 5), TRUE);
    EXPECT_EQ(s.p->length, 5u);
    EXPECT_EQ(content(s.p), "abc");
    expect_invariant(s.p);

    // Size 0 releases the buffer but keeps the record, which can be resized again later.
    ASSERT_EQ(resize_kstr(s.p, 0), TRUE);
    EXPECT_EQ(s.p->data, nullptr);
    EXPECT_EQ(s.p->length, 0u);
    EXPECT_EQ(s.p->written, 0u);

    {
        // A second resize to 0 succeeds but logs that the buffer is already gone. The block keeps
        // this capture away from the calls after it.
        ktest::LogCapture log;
        EXPECT_EQ(resize_kstr(s.p, 0), TRUE);
        EXPECT_TRUE(log.contains("Free( str->data ) already done or NULL at line")) << log.text();
    }

    // Growing from no buffer has to give a fully zeroed one, as new_kstr does.
    ASSERT_EQ(resize_kstr(s.p, 7), TRUE);
    ASSERT_NE(s.p->data, nullptr);
    EXPECT_EQ(s.p->length, 7u);
    for (size_t i = 0; i < 7; i++) EXPECT_EQ(s.p->data[i], '\0');

    EXPECT_EQ(resize_kstr(NULL, 4), FALSE);
}

TEST(ResizeKstr, FailedAllocationLeavesTheStringUnchanged) {
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    ktest::LogCapture log;
    Str s(char_to_kstr("abc"));
    char *data = s.p->data;
    EXPECT_EQ(resize_kstr(s.p, HUGE_SIZE), FALSE);
    // A failed realloc leaves the old block valid, so the record must go on pointing at it with
    // its old length of 4.
    EXPECT_EQ(s.p->data, data);
    EXPECT_EQ(s.p->length, 4u);
    EXPECT_EQ(content(s.p), "abc");
    EXPECT_TRUE(log.contains("( str->data *)realloc( char * sizeof( " + std::to_string(HUGE_SIZE) + " ) ) "))
        << log.text();

    Str none(new_kstr(0));
    EXPECT_EQ(resize_kstr(none.p, HUGE_SIZE), FALSE);
    EXPECT_EQ(none.p->data, nullptr);
    EXPECT_EQ(none.p->length, 0u);
    // A string without a buffer goes through calloc instead of realloc, and the message shows
    // which of the two failed.
    EXPECT_TRUE(log.contains("( str->data *)calloc( " + std::to_string(HUGE_SIZE) + " , sizeof( char ) ) "));
}

/* Appending */

TEST(KstrcatEx, GrowsToExactlyWhatTheAppendNeeds) {
    struct Case {
        const char *name;
        size_t initial; /* SIZE_MAX: start from a NULL destination */
        const char *before;
        const char *piece;
        size_t want_length;
    };
    // The size needed is written + piece + 1, so "abc" plus "de" needs 3 + 2 + 1 = 6. Lengths 4
    // and 5 grow to 6 and length 6 stays. The 10-byte buffer needs only 4 for "abc" and is not
    // shrunk.
    const Case cases[] = {
        {"NULL destination", SIZE_MAX, "", "hello", 6},
        {"size 0 string", 0, "", "abc", 4},
        {"room enough: no growth", 10, "", "abc", 10},
        {"exactly full: grows by the piece", 4, "abc", "de", 6},
        {"room for the piece but not its terminator", 5, "abc", "de", 6},
        {"exact fit", 6, "abc", "de", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Str s(c.initial == SIZE_MAX ? nullptr : new_kstr(c.initial));
        if (*c.before) {
            // The first text is added with resizing forbidden, so the setup cannot change the
            // initial length the case is about.
            ASSERT_NE(kstrcat_ex(&s.p, c.before, strlen(c.before), FALSE), nullptr);
        }
        K_STR *got = kstrcat_ex(&s.p, c.piece, strlen(c.piece), TRUE);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got, s.p);
        EXPECT_EQ(content(s.p), std::string(c.before) + c.piece);
        EXPECT_EQ(s.p->length, c.want_length);
        expect_invariant(s.p);
    }
}

TEST(KstrcatEx, ResizeForbiddenFailsWithoutRoomAndLeavesTheString) {
    ktest::LogCapture log;
    Str s(new_kstr(5));
    ASSERT_NE(kstrcat_ex(&s.p, "abcd", 4, FALSE), nullptr); /* 4 + terminator fits in 5 */
    EXPECT_EQ(s.p->length, 5u);
    // This needs 4 + 1 + 1 = 6 bytes where 5 exist. The failure must not write part of the piece
    // either.
    EXPECT_EQ(kstrcat_ex(&s.p, "e", 1, FALSE), nullptr);
    EXPECT_EQ(content(s.p), "abcd");
    EXPECT_EQ(s.p->length, 5u);
    expect_invariant(s.p);
    EXPECT_TRUE(log.contains(": not enough space. Resize forbidden. 6 needed, 5 available")) << log.text();

    log.clear();
    K_STR *none = NULL;
    // Forbidding a resize also forbids creating the destination. The size reported is 3 bytes plus
    // the terminator.
    EXPECT_EQ(kstrcat_ex(&none, "xyz", 3, FALSE), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.contains(" to (nil): not enough space. Resize forbidden. 4 needed, destination is NULL"))
        << log.text();
}

TEST(KstrcatEx, RefusesBadArgumentsAndSizesThatWouldOverflow) {
    ktest::LogCapture log;
    Str s(char_to_kstr("abc"));
    EXPECT_EQ(kstrcat_ex(&s.p, NULL, 1, TRUE), nullptr);
    EXPECT_TRUE(log.contains("if( !(src) ) assert at line"));
    EXPECT_EQ(kstrcat_ex(NULL, "a", 1, TRUE), nullptr);
    // Added to the 3 bytes held and a terminator, this size would wrap round to 2 and look as if
    // it fitted.
    EXPECT_EQ(kstrcat_ex(&s.p, "a", SIZE_MAX - 1, TRUE), nullptr);
    EXPECT_TRUE(log.contains("size too large in kstrcat_ex: " + std::to_string(SIZE_MAX - 1)));

    /* A record whose count is near the top: the sum must be refused before any byte is touched. */
    char buf[4] = "abc";
    // SIZE_MAX - 3 written, plus 3, plus the terminator wraps to exactly 0. The record lives on
    // the stack, so it is reached through a plain pointer and not through Str, which would try to
    // free it.
    K_STR fake = {buf, sizeof buf, SIZE_MAX - 3};
    // Both modes must meet the overflow check before they compare the sum with the available room.
    for (int resize : {TRUE, FALSE}) {
        log.clear();
        K_STR *p = &fake;
        EXPECT_EQ(kstrcat_ex(&p, "abc", 3, resize), nullptr);
        EXPECT_TRUE(log.contains("integer overflow in kstrcat_ex size calculation")) << resize;
        EXPECT_EQ(p, &fake);
    }
    EXPECT_EQ(content(s.p), "abc");
}

TEST(KstrcatEx, FailedGrowthKeepsTheDestinationAndReturnsNull) {
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    ktest::LogCapture log;
    Str s(char_to_kstr("precious"));
    K_STR *before = s.p;
    char *data = s.p->data;
    /* realloc fails before a single source byte is read, so a short source is fine. */
    EXPECT_EQ(kstrcat_ex(&s.p, "x", HUGE_SIZE, TRUE), nullptr);
    ASSERT_EQ(s.p, before);
    EXPECT_EQ(s.p->data, data);
    EXPECT_EQ(s.p->length, 9u);
    EXPECT_EQ(content(s.p), "precious");
    expect_invariant(s.p);
    // The size in the message is the 8 bytes held, the piece and one terminator.
    EXPECT_TRUE(log.contains("( (*dest)->data *)realloc( char * sizeof( " + std::to_string(8 + HUGE_SIZE + 1) + " ) ) "))
        << log.text();
    /* Still usable afterwards. */
    ASSERT_NE(kstrcat_bytes_ex(&s.p, "!", 1), nullptr);
    EXPECT_EQ(content(s.p), "precious!");
}

TEST(KstrcatEx, AppendsItsOwnBytesWhenTheBufferGrows) {
    Str s(char_to_kstr("ab")); /* exact size: every self-append below reallocates */
    std::string model = "ab";
    for (int i = 0; i < 12; i++) {
        // The source lies in the very buffer that is being reallocated, so the append must find it
        // again after the block has moved. Each round doubles the content, from 2 bytes to 8192
        // after twelve.
        ASSERT_NE(kstrcat_bytes_ex(&s.p, s.p->data, s.p->written), nullptr);
        model += model;
    }
    EXPECT_EQ(content(s.p), model);
    expect_invariant(s.p);

    /* A slice from the middle, with and without growth. */
    Str t(char_to_kstr("0123456789"));
    // The buffer has exactly 11 bytes, so adding "3456" from offset 3 makes it grow while its own
    // bytes are the source.
    ASSERT_NE(kstrcat_bytes_ex(&t.p, t.p->data + 3, 4), nullptr);
    EXPECT_EQ(content(t.p), "01234567893456");
    ASSERT_EQ(resize_kstr(t.p, 64), TRUE);
    // With 64 bytes there is room, so this append happens in place. Offset 10 is the "3456" added
    // just before.
    ASSERT_NE(kstrcat_ex(&t.p, t.p->data + 10, 4, FALSE), nullptr);
    EXPECT_EQ(content(t.p), "012345678934563456");
    expect_invariant(t.p);
}

TEST(KstrcatBytesEx, RefusesZeroSizeAndCreatesANullDestination) {
    ktest::LogCapture log;
    K_STR *none = NULL;
    // A size of 0 is an error here, not an append of nothing, and it must not leave an empty
    // record in the destination.
    EXPECT_EQ(kstrcat_bytes_ex(&none, "a", 0), nullptr);
    EXPECT_TRUE(log.contains("Could not copy 0 or less (0) octet!"));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(kstrcat_bytes_ex(NULL, "a", 1), nullptr);
    EXPECT_TRUE(log.contains("if( !(dest) ) assert at line"));

    Str s;
    ASSERT_NE(kstrcat_bytes_ex(&s.p, "hello", 5), nullptr);
    EXPECT_EQ(s.p->length, 6u);
    EXPECT_EQ(s.p->written, 5u);
    EXPECT_EQ(s.p->data[5], '\0');
}

/* Formatting */

TEST(KstrprintfEx, ReplacesTheContentAndGrowsOnlyWhenNeeded) {
    Str s;
    ASSERT_NE(kstrprintf_ex(&s.p, "%d-%s", 42, "x"), nullptr);
    EXPECT_EQ(content(s.p), "42-x");
    EXPECT_EQ(s.p->length, 5u);

    /* A larger buffer is reused and never shrunk. */
    Str big(new_kstr(100));
    // Fifty bytes of old text make sure the ten new ones are followed by their own terminator and
    // not by leftover letters.
    ASSERT_NE(kstrcat_bytes_ex(&big.p, std::string(50, 'q').data(), 50), nullptr);
    ASSERT_NE(kstrprintf_ex(&big.p, "%010d", 7), nullptr);
    EXPECT_EQ(content(big.p), "0000000007");
    EXPECT_EQ(big.p->length, 100u);
    expect_invariant(big.p);

    /* Too small: resized to exactly the text plus its terminator, also past the stack buffer. */
    for (size_t n : {size_t(20), size_t(511), size_t(512), size_t(5000)}) {
        Str t(char_to_kstr("short"));
        // "short" starts with length 6, so each of these sizes has to grow the buffer: 20
        // characters give length 21, 5000 give 5001.
        ASSERT_NE(kstrprintf_ex(&t.p, "%s", std::string(n, 'z').c_str()), nullptr);
        EXPECT_EQ(content(t.p), std::string(n, 'z'));
        EXPECT_EQ(t.p->length, n + 1);
        expect_invariant(t.p);
    }

    Str none(new_kstr(0));
    // An empty text still needs its terminator, so a record without a buffer gets one of a single
    // byte.
    ASSERT_NE(kstrprintf_ex(&none.p, "%s", ""), nullptr);
    EXPECT_EQ(none.p->length, 1u);
    EXPECT_EQ(none.p->written, 0u);
    expect_invariant(none.p);
}

TEST(KstrprintfCatEx, AppendsAndGrowsToExactlyTheNeededSize) {
    Str s;
    ASSERT_NE(kstrprintf_cat_ex(&s.p, "%s=%d", "a", 1), nullptr); /* NULL destination: as kstrprintf_ex */
    EXPECT_EQ(content(s.p), "a=1");
    EXPECT_EQ(s.p->length, 4u);
    ASSERT_NE(kstrprintf_cat_ex(&s.p, ";%s=%d", "bb", 22), nullptr);
    EXPECT_EQ(content(s.p), "a=1;bb=22");
    // "a=1" has 3 characters and ";bb=22" has 6, and the terminator makes 10. The next append
    // gives 9 + 3000 + 1 = 3010 in the same way.
    EXPECT_EQ(s.p->length, 10u);
    ASSERT_NE(kstrprintf_cat_ex(&s.p, "%s", std::string(3000, 'L').c_str()), nullptr);
    EXPECT_EQ(s.p->written, 3009u);
    EXPECT_EQ(s.p->length, 3010u);
    expect_invariant(s.p);

    Str roomy(new_kstr(64));
    ASSERT_NE(kstrprintf_cat_ex(&roomy.p, "%c%c", 'x', 'y'), nullptr);
    ASSERT_NE(kstrprintf_cat_ex(&roomy.p, "%c", 'z'), nullptr);
    EXPECT_EQ(content(roomy.p), "xyz");
    EXPECT_EQ(roomy.p->length, 64u);
}

TEST(KstrprintfForms, ArgumentsMayPointIntoTheDestination) {
    Str s(char_to_kstr("ab"));
    // The argument is the destination's own text, which the append may move. The text goes "ab",
    // "ab[ab]" and so on, from length n to 2n + 2, which reaches 254 after six rounds.
    for (int i = 0; i < 6; i++) ASSERT_NE(kstrprintf_cat_ex(&s.p, "[%s]", s.p->data), nullptr);
    std::string model = "ab";
    for (int i = 0; i < 6; i++) model += "[" + model + "]";
    EXPECT_EQ(content(s.p), model);
    expect_invariant(s.p);

    /* Replacing the content by a text made from it, in place and with growth. */
    Str r(new_kstr(200));
    ASSERT_NE(kstrcat_bytes_ex(&r.p, "mid", 3), nullptr);
    // Nothing has to grow in 200 bytes, so printing straight into the buffer would overwrite "mid"
    // while it is still being read.
    ASSERT_NE(kstrprintf_ex(&r.p, "<%s|%s>", r.p->data, r.p->data), nullptr);
    EXPECT_EQ(content(r.p), "<mid|mid>");
    Str g(char_to_kstr("grow"));
    // Here the old text is needed three times while its buffer must grow from 5 to 13 bytes, so it
    // has to stay readable until the formatting is done.
    ASSERT_NE(kstrprintf_ex(&g.p, "%s%s%s", g.p->data, g.p->data, g.p->data), nullptr);
    EXPECT_EQ(content(g.p), "growgrowgrow");
    EXPECT_EQ(g.p->length, 13u);
}

TEST(KstrprintfForms, FormattingFailureIsReportedAndLeavesTheString) {
    /* In the C locale a non-ASCII wide character cannot be converted: vsnprintf returns -1. */
    const wchar_t bad[] = {0x20AC, 0};
    ktest::LogCapture log;
    Str s(char_to_kstr("keep"));
    // This relies on the process still being in the C locale. After a setlocale to a UTF-8 locale
    // the character would convert and both calls would succeed.
    EXPECT_EQ(kstrprintf_ex(&s.p, "%ls", bad), nullptr);
    EXPECT_TRUE(log.contains("there was an error while computing the new size according to format \"%ls\" for K_STR "))
        << log.text();
    EXPECT_EQ(kstrprintf_cat_ex(&s.p, "%ls", bad), nullptr);
    EXPECT_TRUE(log.contains("vsnprintf size estimation failed for format \"%ls\"")) << log.text();
    EXPECT_EQ(content(s.p), "keep");

    log.clear();
    EXPECT_EQ(kstrprintf_ex(&s.p, NULL), nullptr);
    EXPECT_EQ(kstrprintf_cat_ex(&s.p, NULL), nullptr);
    EXPECT_TRUE(log.contains("if( !(format) ) assert at line"));
}

/* Files and streams */

class KstrFile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets its own folder and
    // fixed file names cannot collide.
    ktest::TempDir dir;
};

TEST_F(KstrFile, RoundTripOfEveryByteValueMatchesCmp) {
    std::string bytes;
    // Forty rounds of 256 give 10240 bytes. Each round starts one value later, so a byte value
    // does not always fall on the same offset within a block.
    for (int round = 0; round < 40; round++)
        for (int b = 0; b < 256; b++) bytes.push_back(static_cast<char>((b + round) & 0xff));
    Str s;
    ASSERT_TRUE(char_to_kstr_ex(bytes.data(), bytes.size(), &s.p));

    const std::string written = dir.file("written.bin"), expected = dir.file("expected.bin");
    ktest::write_file(expected, bytes);
    ASSERT_EQ(kstr_to_file(s.p, written.c_str()), TRUE);
    // An outside tool compares the files, so an error shared by the library's writer and reader
    // cannot hide itself.
    EXPECT_EQ(ktest::run_command("cmp '" + written + "' '" + expected + "'"), 0);
    struct stat st;
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    // The mask picks the permission bits of group and others, which must all be off.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "new files are private to their owner";

    Str back(file_to_kstr(expected.c_str()));
    ASSERT_NE(back.p, nullptr);
    EXPECT_EQ(content(back.p), bytes);
    EXPECT_EQ(back.p->length, bytes.size() + 1);
    expect_invariant(back.p);
}

TEST_F(KstrFile, EmptyStringsAndFilesAndTruncationOfLongerFiles) {
    const std::string path = dir.file("f");
    // The old file is longer on purpose: without truncation "new" would be followed by 997 old
    // bytes.
    ktest::write_file(path, std::string(1000, 'o'));
    Str s(char_to_kstr("new"));
    ASSERT_EQ(kstr_to_file(s.p, path.c_str()), TRUE);
    EXPECT_EQ(ktest::read_file(path), "new");

    Str none(new_kstr(0)); /* written 0 and no buffer */
    ASSERT_EQ(kstr_to_file(none.p, path.c_str()), TRUE);
    EXPECT_EQ(ktest::read_file(path), "");

    Str back(file_to_kstr(path.c_str()));
    ASSERT_NE(back.p, nullptr);
    // An empty file loads as a one-byte buffer holding the terminator, not as the bufferless
    // record that was saved. A round trip therefore keeps the content but not the NULL.
    EXPECT_EQ(back.p->written, 0u);
    EXPECT_EQ(back.p->length, 1u);
    EXPECT_STREQ(back.p->data, "");
}

TEST_F(KstrFile, FailuresAreLoggedAndReturned) {
    ktest::LogCapture log;
    const std::string missing = dir.file("missing");
    EXPECT_EQ(file_to_kstr(missing.c_str()), nullptr);
    EXPECT_TRUE(log.contains("Unable to open " + missing + " for reading. Errno: No such file or directory"));

    EXPECT_EQ(file_to_kstr(NULL), nullptr);
    EXPECT_TRUE(log.contains("Unable to make a string from NULL filename"));

    EXPECT_EQ(file_to_kstr(dir.path().c_str()), nullptr); /* a folder opens but cannot be read */

    Str s(char_to_kstr("x"));
    // The folders above the target do not exist, and saving must not create them.
    const std::string nodir = dir.file("no/such/folder");
    EXPECT_EQ(kstr_to_file(s.p, nodir.c_str()), FALSE);
    EXPECT_TRUE(log.contains("Couldn't open " + nodir + " for writing (0600). Errno: No such file or directory"));
    EXPECT_EQ(kstr_to_file(NULL, nodir.c_str()), FALSE);
    EXPECT_EQ(kstr_to_file(s.p, NULL), FALSE);
}

TEST_F(KstrFile, FilesOfTwoGibibytesAreRefused) {
    const std::string path = dir.file("sparse");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 2147483648LL), 0); /* sparse: costs no disk */
    fclose(f);
    ktest::LogCapture log;
    EXPECT_EQ(file_to_kstr(path.c_str()), nullptr);
    EXPECT_TRUE(log.contains("file size >= 4GB is not possible yet. " + path + " is 2147483648 oct")) << log.text();
}

/* A write that fails part way (the file size limit stands for a full disk) is reported, and the
   file that was there keeps its bytes and its mode. */
TEST(KstrToFile, AFullDiskIsReportedAsFailureAndKeepsTheOldFile) {
    ktest::TempDir dir;
    const std::string path = dir.file("kept");
    ktest::write_file(path, "old");
    // 0640 differs from the private mode new files get, so the last mode check can tell a kept
    // mode from a default one.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    Str big(char_to_kstr(std::string(64 * 1024, 'b').c_str()));
    // The size limit and the signal setting hold for a whole process, so they are applied in a
    // child and the tests that follow are not affected. The child gives 0 for the expected
    // failure, 1 for any other outcome and 2 when the limit could not be set.
    EXPECT_EQ(ktest::run_in_child([&] {
                  // Going over the limit raises SIGXFSZ, which ends the process by default. Once
                  // it is ignored, the write fails with EFBIG instead, the "File too large" in the
                  // message.
                  signal(SIGXFSZ, SIG_IGN);
                  // 4096 bytes against a string of 65536, so the save starts normally and fails on
                  // the way.
                  const rlimit limit{4096, 4096};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
                  ktest::LogCapture log;
                  return kstr_to_file(big.p, path.c_str()) == FALSE && log.contains("Couldn't finish writing " + path +
                                                                                    ". Errno: File too large") ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ktest::read_file(path), "old");
    Str s(char_to_kstr("new"));
    ASSERT_EQ(kstr_to_file(s.p, path.c_str()), TRUE);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a file rewritten keeps its mode";
    // The folder must list just the one name, so neither the failed save nor the good one may
    // leave a temporary file.
    EXPECT_EQ(ktest::run_command("test \"$(ls -A '" + dir.path() + "')\" = kept"), 0) << "nothing beside it";
}

TEST(KstrToFile, NeverWritesThroughAPlantedLink) {
    Str s(char_to_kstr("the string's bytes"));
    ktest::expect_save_ignores_planted_links([&](const std::string &path) { return kstr_to_file(s.p, path.c_str()) == TRUE; });
}

TEST(FileToKstr, AFileShorterThanItsSizeGivesTheBytesItHolds) {
    /* Kernel attribute files report a size of a page and hold a few bytes: the same as a file that
       shrank between taking its size and reading it. */
    const char *candidates[] = {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/devices/system/cpu/possible"};
    for (const char *path : candidates) {
        struct stat st;
        // These files depend on the kernel and its settings, so one that is missing or reports
        // size 0 is passed over.
        if (stat(path, &st) != 0 || st.st_size == 0) continue;
        const std::string truth = ktest::read_file(path);
        // Only a file holding fewer bytes than its reported size shows the case; one with nothing
        // to read proves nothing.
        if (truth.empty() || static_cast<off_t>(truth.size()) >= st.st_size) continue;
        ktest::LogCapture log;
        Str s(file_to_kstr(path));
        ASSERT_NE(s.p, nullptr) << path;
        EXPECT_EQ(content(s.p), truth);
        EXPECT_EQ(s.p->written, truth.size());
        expect_invariant(s.p);
        EXPECT_TRUE(log.contains(std::string(path) + " ended after " + std::to_string(truth.size()) + " of its "))
            << log.text();
        // One suitable file is enough. Reaching the end of the loop means that none was found, and
        // the test is skipped.
        return;
    }
    GTEST_SKIP() << "no file whose size is larger than its content";
}

TEST(KstrToFd, WritesTheContentAndReportsAStreamThatRefusesWrites) {
    FILE *mem = tmpfile();
    ASSERT_NE(mem, nullptr);
    Str s;
    // The zero in the middle shows that the number of bytes written comes from the record and not
    // from strlen.
    ASSERT_TRUE(char_to_kstr_ex("a\0b\n", 4, &s.p));
    EXPECT_EQ(kstr_to_fd(s.p, mem, 0), TRUE);
    // C requires a repositioning call between writing and reading on one stream; this one also
    // flushes what was written.
    rewind(mem);
    char buf[8] = {};
    // Asks for 8 bytes but expects 4, so a terminator or any other surplus byte in the stream
    // would show.
    EXPECT_EQ(fread(buf, 1, sizeof buf, mem), 4u);
    EXPECT_EQ(std::string(buf, 4), std::string("a\0b\n", 4));
    fclose(mem);

    // Opened for reading only, so fwrite accepts nothing and the message counts 0 of 4.
    FILE *readonly = fopen("/dev/null", "r");
    ASSERT_NE(readonly, nullptr);
    ktest::LogCapture log;
    EXPECT_EQ(kstr_to_fd(s.p, readonly, 0), FALSE);
    EXPECT_TRUE(log.contains("Couldn't write file, fwrite 0 of 4 octets")) << log.text();
    EXPECT_TRUE(log.contains("There were some errors when writing to " + std::to_string(fileno(readonly))));
    fclose(readonly);
    EXPECT_EQ(kstr_to_fd(NULL, stdout, 0), FALSE);
    EXPECT_EQ(kstr_to_fd(s.p, NULL, 0), FALSE);
}

TEST(Kfgets, ReadsBoundedLines) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("abcdef\nxy\nlast", f);
    rewind(f);
    char buf[16];
    struct Step {
        size_t size;
        const char *want; /* NULL: end of input */
    };
    // A size of 4 leaves three characters and the terminator, so the first call stops at "abc" and
    // the second goes on with "def\n". The last line has no newline and is still returned before
    // the end is reported.
    const Step steps[] = {{4, "abc"}, {16, "def\n"}, {16, "xy\n"}, {16, "last"}, {16, NULL}};
    for (const Step &st : steps) {
        char *got = kfgets(buf, st.size, f);
        if (!st.want) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_EQ(got, buf);
            EXPECT_STREQ(buf, st.want);
        }
    }
    fclose(f);
}

TEST(Kfgets, LargestAcceptedSizeIsIntMaxMinusOne) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("line\n", f);
    rewind(f);
    ktest::LogCapture log;
    char small[8];
    for (size_t size : {size_t(2147483647), size_t(SIZE_MAX)}) {
        // The buffer has just 8 bytes, so the size must be refused before anything is read into
        // it.
        EXPECT_EQ(kfgets(small, size, f), nullptr);
        EXPECT_TRUE(log.contains("size of " + std::to_string(size) + " too big, >INT_MAX for buffer ")) << log.text();
    }
    EXPECT_EQ(kfgets(small, 0, f), nullptr);
    EXPECT_EQ(kfgets(NULL, 8, f), nullptr);
    EXPECT_EQ(kfgets(small, 8, NULL), nullptr);

    /* The accepted bound promises that many bytes: reserve them without committing memory. */
    const size_t size = K_STR_KFGETS_MAX;
    void *mem = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char *big = static_cast<char *>(mem);
    // The refused calls above took nothing from the stream, so the line is still there in full.
    EXPECT_EQ(kfgets(big, size, f), big);
    EXPECT_STREQ(big, "line\n");
    munmap(mem, size);
    fclose(f);
}

/* Randomised: sequences of operations against std::string as the model of the content and an
   exact model of the buffer size. */
TEST(KstrModel, RandomSequencesMatchStdString) {
    const char *words[] = {"", "a", "word", "with space", "0123456789abcdef"};
    for (unsigned seed = 1; seed <= 150; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

        Str s;
        std::string model;
        // Tracks the exact buffer size: it rises to what an operation needs, and only a resize can
        // lower it.
        size_t length = 0;
        // 0 starts from a NULL destination, 1 from a record without a buffer and 2 from a buffer
        // of up to 39 bytes.
        const size_t start = pick(3);
        if (start > 0) {
            length = start == 1 ? 0 : pick(40);
            s.p = new_kstr(length);
        }

        for (int step = 0; step < 120; step++) {
            const size_t op = pick(8);
            const size_t written = model.size();
            if (op == 0 || op == 1) { /* bytes, zeros included */
                // At least one byte, because kstrcat_bytes_ex refuses a size of 0.
                std::string piece(1 + pick(40), '\0');
                for (char &c : piece) c = static_cast<char>(rng() % 4 == 0 ? 0 : 'a' + rng() % 26);
                const bool resize = op == 0;
                // Without permission to resize, a NULL destination counts as no room, just as a
                // buffer that lacks the terminator's byte does.
                const bool fits = s.p && length >= written + piece.size() + 1;
                K_STR *got = resize ? kstrcat_bytes_ex(&s.p, piece.data(), piece.size())
                                    : kstrcat_ex(&s.p, piece.data(), piece.size(), FALSE);
                if (resize || fits) {
                    ASSERT_NE(got, nullptr);
                    model += piece;
                    length = std::max(length, written + piece.size() + 1);
                } else {
                    ASSERT_EQ(got, nullptr);
                }
            } else if (op == 2) { /* printf append, sometimes past the stack buffer */
                // In about one round out of five the width goes up to 899. With the longest word
                // and the two separators that gives 917 characters, which fits the 1024 bytes of
                // tmp below.
                const int width = rng() % 5 == 0 ? static_cast<int>(pick(900)) : 0;
                const int n = static_cast<int>(rng() % 100000);
                const char *w = words[pick(5)];
                ASSERT_NE(kstrprintf_cat_ex(&s.p, "%*d:%s;", width, n, w), nullptr);
                char tmp[1024];
                const int len = snprintf(tmp, sizeof tmp, "%*d:%s;", width, n, w);
                model.append(tmp, len);
                length = std::max(length, written + len + 1);
            } else if (op == 3) { /* printf replace */
                const unsigned n = rng();
                const char *w = words[pick(5)];
                ASSERT_NE(kstrprintf_ex(&s.p, "%x/%s", n, w), nullptr);
                char tmp[64];
                const int len = snprintf(tmp, sizeof tmp, "%x/%s", n, w);
                model.assign(tmp, len);
                // A replacement starts at offset 0, so unlike the appends it does not add the old
                // written count to the size needed.
                length = std::max(length, static_cast<size_t>(len) + 1);
            } else if (op == 4) { /* empty */
                if (s.p && s.p->data) {
                    // Only the content goes; length stays as it was, so the model's length is left
                    // alone.
                    ASSERT_EQ(empty_kstr(s.p), TRUE);
                    model.clear();
                } else if (s.p) {
                    ASSERT_EQ(empty_kstr(s.p), FALSE);
                }
            } else if (op == 5) { /* resize, never at or below written */
                // resize_kstr refuses a NULL record. Nothing has changed, so the checks at the end
                // of the step can be skipped.
                if (!s.p) continue;
                // One above written at the least, so the content and its terminator survive the
                // resize and the model stays right.
                const size_t size = written + 1 + pick(30);
                ASSERT_EQ(resize_kstr(s.p, size), TRUE);
                length = size;
            } else { /* append a slice of its own content */
                if (written == 0) continue;
                // The offset is below written and the count at most written - off, so the slice
                // stays inside the content. With 10 bytes and offset 7 it is 1 to 3 bytes long.
                const size_t off = pick(written);
                const size_t n = 1 + pick(written - off);
                const std::string slice = model.substr(off, n);
                ASSERT_NE(kstrcat_bytes_ex(&s.p, s.p->data + off, n), nullptr);
                model += slice;
                length = std::max(length, written + n + 1);
            }
            // A run that began without a record has none until the first successful append or
            // print.
            if (!s.p) continue;
            ASSERT_EQ(s.p->written, model.size()) << "step " << step << " op " << op;
            ASSERT_EQ(s.p->length, length) << "step " << step << " op " << op;
            ASSERT_EQ(content(s.p), model) << "step " << step << " op " << op;
            if (s.p->data) {
                ASSERT_LT(s.p->written, s.p->length);
                ASSERT_EQ(s.p->data[s.p->written], '\0');
            }
        }
    }
}

/* Number conversions */

TEST(StrToInt, AcceptsTheNumberUpToTheRangeEndOrANewline) {
    struct Case {
        const char *in;
        bool ok;
        int want;
        // With nullptr nothing at all may be logged for the input.
        const char *message;
    };
    // A newline ends the number, while a trailing space or letter makes the conversion fail; an
    // empty text counts as 0. 2147483648 still fits a 64-bit long, so the int limits need a check
    // of their own, whereas the twenty nines already overflow strtol.
    const Case cases[] = {
        {"42", true, 42, nullptr},
        {"42\n", true, 42, nullptr},
        {"42\nrest of the file", true, 42, nullptr},
        {" 42", true, 42, nullptr},
        {"-17", true, -17, nullptr},
        {"", true, 0, nullptr},
        {"2147483647", true, INT32_MAX, nullptr},
        {"-2147483648", true, INT32_MIN, nullptr},
        {"42 ", false, 0, "Impossible conversion for 42 "},
        {"x", false, 0, "Impossible conversion for x"},
        {"2147483648", false, 0, "OVERFLOW reached when converting 2147483648 to int"},
        {"-2147483649", false, 0, "UNDERFLOW reached when converting -2147483649 to int"},
        {"99999999999999999999", false, 0, "OVERFLOW reached"},
    };
    for (const Case &c : cases) {
        ktest::LogCapture log(LOG_ERR);
        // A failed conversion must leave this value in place.
        int out = 12345;
        EXPECT_EQ(str_to_int(c.in, &out, 10), c.ok ? TRUE : FALSE) << c.in;
        EXPECT_EQ(out, c.ok ? c.want : 12345) << c.in;
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.in << ": " << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << c.in;
        }
    }
}

TEST(StrToInt, ConvertsASubRangeWithTheCallersBase) {
    int out = 0;
    // The end index is exclusive: 1 to 3 of "a12b" covers "12" and stops before the b.
    EXPECT_TRUE(str_to_int_ex("a12b", 1, 3, &out, 10));
    EXPECT_EQ(out, 12);
    // Base 0 lets the prefix choose, so 0x1F is read as hexadecimal, 31.
    EXPECT_TRUE(str_to_int_ex("0x1F", 0, 4, &out, 0));
    EXPECT_EQ(out, 31);
    EXPECT_TRUE(str_to_int_ex("777", 0, 3, &out, 8));
    EXPECT_EQ(out, 0777);
    EXPECT_TRUE(str_to_int_ex("zz", 0, 2, &out, 36));
    EXPECT_EQ(out, 35 * 36 + 35);
    /* A range running past the text stops at its terminator. */
    EXPECT_TRUE(str_to_int_ex("12", 0, 40, &out, 10));
    EXPECT_EQ(out, 12);
    ktest::LogCapture log(LOG_DEBUG);
    out = 7;
    // A start beyond the end fails without a message, and so does a NULL text given to str_to_int.
    // The _ex form logs its failed argument check for NULL, as seen below.
    EXPECT_FALSE(str_to_int_ex("12", 2, 1, &out, 10));
    EXPECT_FALSE(str_to_int(nullptr, &out, 10));
    EXPECT_EQ(out, 7);
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(str_to_int_ex(nullptr, 0, 1, &out, 10));
    EXPECT_TRUE(log.contains("assert"));
}

TEST(StrToInt, NologFormWritesItsMessagesIntoTheCallersString) {
    ktest::LogCapture log(LOG_DEBUG);
    K_STR *infos = nullptr;
    int out = 3;
    // infos starts as NULL and is created by the first message. The second message replaces the
    // text instead of being appended to it.
    EXPECT_FALSE(str_to_int_nolog("2147483648", 0, 10, &out, 10, &infos));
    ASSERT_NE(infos, nullptr);
    EXPECT_STREQ(infos->data, "OVERFLOW reached when converting 2147483648 to int");
    EXPECT_FALSE(str_to_int_nolog("4x", 0, 2, &out, 10, &infos));
    EXPECT_STREQ(infos->data, "Impossible conversion for 4x");
    EXPECT_TRUE(str_to_int_nolog("-5", 0, 2, &out, 10, &infos));
    EXPECT_EQ(out, -5);
    EXPECT_EQ(log.text(), "");
    free_kstr(infos);
}

TEST(StrToLong, IsThirtyTwoBitsAndAllowsTrailingText) {
    struct Case {
        const char *in;
        bool ok;
        long want;
        const char *message;
    };
    // Text after the number is accepted, unlike in str_to_int, but an input without digits fails,
    // the empty one included. The range is that of a 32-bit int although the result is a long, and
    // an out-of-range message shows the limit: 2147483648 is logged as 2147483647.
    const Case cases[] = {
        {"12abc", true, 12, " number : 12    valid  (but additional characters remain"},
        {"-300", true, -300, " number : -300    valid  (and represents all characters read)"},
        {"2147483647", true, INT32_MAX, "valid"},
        {"abc", false, 0, " number : 0  invalid  (no digits found, 0 returned)"},
        {"", false, 0, "no digits found"},
        {"2147483648", false, 0, " number : 2147483647  invalid  (overflow occurred)"},
        {"-2147483649", false, 0, " number : -2147483648  invalid  (underflow occurred)"},
    };
    for (const Case &c : cases) {
        ktest::LogCapture log(LOG_DEBUG);
        long out = 99;
        EXPECT_EQ(str_to_long(c.in, &out, 10), c.ok ? TRUE : FALSE) << c.in;
        EXPECT_EQ(out, c.ok ? c.want : 99) << c.in;
        // Successes are logged as well, so each row has a message to look for.
        EXPECT_TRUE(log.contains(c.message)) << c.in << ": " << log.text();
    }
}

TEST(StrToLongLong, ReportsTheWholeInputOnFailure) {
    struct Case {
        const char *in;
        bool ok;
        long long want;
        const char *message;
    };
    // A failure quotes the input itself rather than the limit it was cut to. A success quotes the
    // part that was read and then the rest: '5' and ' apples'.
    const Case cases[] = {
        {"9223372036854775807", true, INT64_MAX, "number : '9223372036854775807' valid (and represents all characters read)"},
        {"-9223372036854775808", true, INT64_MIN, "valid"},
        {"5 apples", true, 5, " number : '5' valid (remaining characters: ' apples')"},
        {"9223372036854775808", false, 0, "number: '9223372036854775808' invalid (overflow occurred)"},
        {"-9223372036854775809", false, 0, "number: '-9223372036854775809' invalid (underflow occurred)"},
        {"pear", false, 0, "number: 'pear' invalid (no digits found, 0 returned)"},
    };
    for (const Case &c : cases) {
        ktest::LogCapture log(LOG_DEBUG);
        long long out = 99;
        EXPECT_EQ(str_to_long_long(c.in, &out, 10), c.ok ? TRUE : FALSE) << c.in;
        EXPECT_EQ(out, c.ok ? c.want : 99) << c.in;
        EXPECT_TRUE(log.contains(c.message)) << c.in << ": " << log.text();
    }
    long long out = 0;
    // Positions 2 to 5 cover "-42"; the letters on both sides are not part of the conversion.
    EXPECT_TRUE(str_to_long_long_ex("xx-42yy", 2, 5, &out, 10));
    EXPECT_EQ(out, -42);
}

/* Wildcards */

TEST(Wildcard, MatchesStarsClassesAndEscapes) {
    struct Case {
        const char *text, *pattern;
        int want;
    };
    // The result is 1 for a match, 0 for a mismatch and -2 when the text ends before the pattern
    // is satisfied, as with "abc" against "abcd". A ] placed first in a class is an ordinary
    // member, an unclosed class does not match, and a backslash at the very end stands for itself.
    // The last row makes a matcher that retries each star do far more work than one that goes back
    // only to the latest.
    const Case cases[] = {
        {"abc", "a*c", 1},      {"abc", "a?", 0},        {"abc", "abcd", -2},    {"bx", "[a-c]x", 1},
        {"bx", "[^a-c]x", 0},   {"dx", "[^a-c]x", 1},    {"", "", 1},            {"", "*", 1},
        {"", "?", -2},          {"abc", "*", 1},         {"abc", "***c", 1},     {"abc", "*d", -2},
        {"a]", "a[]]", 1},      {"a-", "a[-x]", 1},      {"a-", "a[x-]", 1},     {"a]", "a[^]]", 0},
        {"*", "\\*", 1},        {"x", "\\*", 0},         {"a?b", "a\\?b", 1},    {"ab", "a[b", 0},
        {"ab", "a[", 0},        {"ABC", "abc", 0},       {"a\\", "a\\", 1},      {"abcabd", "*ab?", 1},
        {"mississippi", "*s*s*ip*", 1}, {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", -2},
    };
    for (const Case &c : cases) EXPECT_EQ(k_str_wildcard_match(c.text, c.pattern), c.want) << c.text << " " << c.pattern;
    // The star also runs across the slash, so a pattern for a file name works on a whole path.
    EXPECT_EQ(k_str_wildcard_match_nocase("DIR/IMG.PNG", "*.png"), 1);
    EXPECT_EQ(k_str_wildcard_match_nocase("B", "[a-c]"), 1);
    // Case is ignored inside a negated class too, so b counts as one of the excluded A to C.
    EXPECT_EQ(k_str_wildcard_match_nocase("b", "[^A-C]"), 0);
    EXPECT_EQ(k_str_wildcard_match_nocase("abc", "ABD"), 0);
}

/* A random pattern of a small alphabet, in the forms fnmatch(3) and the matcher agree on: no
   "[!", no "[:", every class closed, ranges within one case, backslashes outside classes. */
std::string random_pattern(std::mt19937 &rng) {
    static const char *const tokens[] = {"a", "b", "A", "B", "/", "?", "*", "**", "\\a", "\\*", "\\?",
                                         "[ab]", "[^a]", "[a-b]", "[A-B]", "[]a]", "[a-]", "[^]b]", "[-B]"};
    std::uniform_int_distribution<size_t> n(0, 6), pick(0, std::size(tokens) - 1);
    std::string p;
    for (size_t i = n(rng); i > 0; --i) p += tokens[pick(rng)];
    return p;
}

std::string random_text(std::mt19937 &rng, const char *alphabet, size_t max_len) {
    // The alphabet must not be empty: strlen - 1 would wrap and the index would run far outside
    // it.
    std::uniform_int_distribution<size_t> n(0, max_len), pick(0, strlen(alphabet) - 1);
    std::string t;
    for (size_t i = n(rng); i > 0; --i) t += alphabet[pick(rng)];
    return t;
}

TEST(Wildcard, AgreesWithFnmatchOnRandomPatterns) {
    std::mt19937 rng(1109);
    for (int i = 0; i < 40000; ++i) {
        const std::string p = random_pattern(rng);
        // The text also draws on *, ?, - and ], so that escaped characters and unusual class
        // members find something to match.
        const std::string t = random_text(rng, "abAB/*?-]", 6);
        // With no flags fnmatch lets * and ? match a slash, which is how the matcher here behaves.
        const bool want = fnmatch(p.c_str(), t.c_str(), 0) == 0;
        const bool want_nocase = fnmatch(p.c_str(), t.c_str(), FNM_CASEFOLD) == 0;
        // Compared with 1 because both 0 and -2 mean no match, and fnmatch does not tell them
        // apart.
        ASSERT_EQ(k_str_wildcard_match(t.c_str(), p.c_str()) == 1, want) << "text '" << t << "' pattern '" << p << "'";
        ASSERT_EQ(k_str_wildcard_match_nocase(t.c_str(), p.c_str()) == 1, want_nocase)
            << "text '" << t << "' pattern '" << p << "'";
    }
}

/* Natural order */

TEST(NaturalCompare, OrdersNumbersByValueAndLettersWithoutCase) {
    struct Case {
        const char *a, *b;
        int want;
    };
    // Runs of digits compare by value, so 2 comes before 10. Ties are settled afterwards: fewer
    // leading zeros first (x1 before x01), then upper case before lower case. A digit sorts after
    // ! but before letters and ~. The number with 22 digits does not fit a 64-bit integer, so
    // values cannot simply be converted and compared.
    const Case cases[] = {
        {"file2", "file10", -1}, {"file10", "file9", 1}, {"File2", "file2", -1}, {"file2", "File2", 1},
        {"x1", "x01", -1},       {"x01", "x1", 1},      {"a", "A", 1},          {"abc", "abc", 0},
        {"", "", 0},             {"", "a", -1},         {"a", "", 1},           {"a1", "a!", 1},
        {"a1", "a~", -1},        {"a1", "ab", -1},      {"007", "7", 1},        {"10", "9", 1},
        {"abc", "abcd", -1},     {"img12b", "img12a", 1}, {"00", "0", 1},       {"1000000000000000000000", "999", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(k_str_natural_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // NULL sorts before any text, even before the empty one checked below, and equals only another
    // NULL.
    EXPECT_EQ(k_str_natural_compare(nullptr, "a"), -1);
    EXPECT_EQ(k_str_natural_compare("a", nullptr), 1);
    EXPECT_EQ(k_str_natural_compare(nullptr, nullptr), 0);
    EXPECT_EQ(k_str_natural_compare(nullptr, ""), -1);
    /* Byte ranges may hold zeros and stop before a text's end. */
    EXPECT_EQ(k_str_natural_compare_ex("a2\0x", 4, "a2\0y", 4), -1);
    // Five bytes of "file10" are "file1", which sorts before "file9"; the full name would sort
    // after it.
    EXPECT_EQ(k_str_natural_compare_ex("file10", 5, "file9", 5), -1);
}

TEST(NaturalCompare, IsAntisymmetricAndTransitive) {
    std::mt19937 rng(2024);
    std::vector<std::string> words;
    // The zero is listed twice, so leading zeros turn up often. With so few characters many words
    // are close to each other, which is where the tie rules apply.
    for (int i = 0; i < 300; ++i) words.push_back(random_text(rng, "0012aAbB_~.", 6));
    auto cmp = [](const std::string &x, const std::string &y) {
        return k_str_natural_compare_ex(x.data(), x.size(), y.data(), y.size());
    };
    // Each word also meets itself here, and there the result can only be 0. Sorting needs this
    // symmetry, and the ordering of triples checked next.
    for (const std::string &x : words)
        for (const std::string &y : words) ASSERT_EQ(cmp(x, y), -cmp(y, x)) << x << " / " << y;
    for (const std::string &x : words)
        for (const std::string &y : words) {
            // A pair in the wrong order says nothing about a chain, and the same two words come up
            // again the other way round.
            if (cmp(x, y) > 0) continue;
            for (const std::string &z : words) {
                if (cmp(y, z) <= 0) {
                    ASSERT_LE(cmp(x, z), 0) << x << " <= " << y << " <= " << z;
                }
            }
        }
}

/* Directory scans */

std::vector<std::string> list_texts(LIST *list, bool kstr) {
    // The texts are copied, so the caller may destroy the list afterwards. The flag must match the
    // mode the list was scanned with, since the cast of each node's pointer is not checked.
    std::vector<std::string> out;
    list_foreach(node, list) {
        out.push_back(kstr ? static_cast<K_STR *>(node->ptr)->data : static_cast<char *>(node->ptr));
    }
    return out;
}

/* A tree with a sub-folder, a link loop back to the top, a link to a file and a fifo. */
void make_scan_tree(const ktest::TempDir &tmp) {
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.file("sub/deeper").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.file("empty").c_str(), 0700), 0);
    for (const char *f : {"a.txt", "B.TXT", "c.png", "sub/d.txt", "sub/e.bin", "sub/deeper/f.Txt"})
        ktest::write_file(tmp.file(f), f);
    // The target is relative to sub, so it leads back to the top. A scan that followed folder
    // links would go round and meet the same files again.
    ASSERT_EQ(symlink("..", tmp.file("sub/loop").c_str()), 0);
    // This link and the fifo below end in .txt, so it is their type and not their name that must
    // keep them out of the results.
    ASSERT_EQ(symlink(tmp.file("a.txt").c_str(), tmp.file("link.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(tmp.file("pipe.txt").c_str(), 0600), 0);
}

TEST(ScanDir, AgreesWithFindOverALinkLoop) {
    ktest::TempDir tmp;
    make_scan_tree(tmp);
    for (const char *pattern : {"*", "*.txt", "*/sub/*", "*[bc].*", "*.t?t"}) {
        std::vector<std::string> want;
        ASSERT_TRUE(ktest::command_lines("find '" + tmp.path() + "' -mindepth 1 -type f -ipath '" + pattern + "'", &want));
        LIST *list = new_generic_list(0);
        EXPECT_TRUE(scan_dir_ex(tmp.path().c_str(), pattern, list, 1, K_SCAN_DIR_KSTR));
        std::vector<std::string> got = list_texts(list, true);
        list_destroy(&list);
        // Neither side promises an order, so both are sorted before they are compared.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << pattern;
    }
}

TEST(ScanDir, WithoutRecursionListsOnlyTheTopFiles) {
    ktest::TempDir tmp;
    make_scan_tree(tmp);
    LIST *list = new_generic_list(0);
    // scan_dir fills the list with plain char pointers, hence the false passed to list_texts.
    EXPECT_TRUE(scan_dir(tmp.path().c_str(), list, 0));
    std::vector<std::string> got = list_texts(list, false);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{tmp.file("B.TXT"), tmp.file("a.txt"), tmp.file("c.png")}));
    list_destroy(&list);

    /* Depth first: a sub-folder's files come where the sub-folder was met. */
    list = new_generic_list(0);
    EXPECT_TRUE(scan_dir_to_list(tmp.path().c_str(), "*.txt", list, 1, K_SCAN_DIR_KSTR));
    got = list_texts(list, true);
    // The lambda looks into got by reference at each call. A missing name gives the list's size,
    // so the count is checked first.
    const auto pos = [&](const std::string &name) { return std::find(got.begin(), got.end(), tmp.file(name)) - got.begin(); };
    ASSERT_EQ(got.size(), 4u);
    // The two matching files under sub may come in either order, but no file from the top folder
    // may stand between them.
    EXPECT_EQ(std::abs(pos("sub/d.txt") - pos("sub/deeper/f.Txt")), 1);
    list_destroy(&list);

    list = new_generic_list(0);
    // With 7 as the last argument the scan still reports success but adds nothing to the list.
    EXPECT_TRUE(scan_dir_ex(tmp.path().c_str(), "*", list, 1, 7));
    EXPECT_EQ(list->nb_items, 0u);
    list_destroy(&list);
}

TEST(ScanDir, FailsOnlyWhenTheFolderCannotBeOpened) {
    ktest::LogCapture log(LOG_ERR);
    LIST *list = new_generic_list(0);
    EXPECT_FALSE(scan_dir("/nonexistent/folder", list, 1));
    EXPECT_TRUE(log.contains("cannot open directory: /nonexistent/folder"));
    // The folder itself can be opened, so the refusal here and in the next call comes from the
    // NULL list.
    EXPECT_FALSE(scan_dir_to_list("/tmp", "*", nullptr, 0, 0));
    EXPECT_FALSE(scan_dir("/tmp", nullptr, 0));
    list_destroy(&list);
}

}  // namespace
