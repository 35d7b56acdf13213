/*
 * Checks a run-time library loader against zlib, which the test binary also links, so that both
 * routes to the same function can be compared. A failing open or lookup leaves a text that
 * k_module_error returns until a later success empties it, so the text is read right after the
 * call. A close nulls the handle.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <string>
#include <thread>

#include "k_log.h"
#include "k_module.h"
#include "k_test_support.h"

namespace {

TEST(KModule, ZlibVersionThroughTheLoaderEqualsTheLinkedOne) {
    K_MODULE *zlib = k_module_open("libz.so.1");
    ASSERT_NE(zlib, nullptr) << k_module_error();
    EXPECT_STREQ(k_module_error(), "");
    using VersionFn = const char *(*)();
    auto version = reinterpret_cast<VersionFn>(k_module_symbol(zlib, "zlibVersion"));
    ASSERT_NE(version, nullptr) << k_module_error();
    EXPECT_STREQ(k_module_error(), "");
    EXPECT_STREQ(version(), zlibVersion());
    EXPECT_TRUE(k_module_close(&zlib));
    EXPECT_EQ(zlib, nullptr);
}

TEST(KModule, MissingLibraryAndSymbolLeaveTheirTexts) {
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(k_module_open("/nonexistent/libnothing.so"), nullptr);
    // Copied at once, because the text belongs to the loader and later calls in this thread
    // replace it.
    const std::string open_text = k_module_error();
    // Searching backwards from position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(open_text.rfind("cannot open /nonexistent/libnothing.so: error ", 0), 0u) << open_text;
    EXPECT_NE(open_text.find(", "), std::string::npos);
    EXPECT_NE(open_text.find("No such file or directory"), std::string::npos) << open_text;
    EXPECT_TRUE(log.contains(open_text));

    K_MODULE *zlib = k_module_open("libz.so.1");
    ASSERT_NE(zlib, nullptr);
    EXPECT_EQ(k_module_symbol(zlib, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(std::string(k_module_error()).rfind("no symbol no_such_symbol_here: error ", 0), 0u) << k_module_error();
    EXPECT_NE(k_module_symbol(zlib, "deflate"), nullptr);
    EXPECT_STREQ(k_module_error(), "");
    EXPECT_EQ(k_module_symbol(zlib, nullptr), nullptr);
    EXPECT_EQ(k_module_symbol(nullptr, "deflate"), nullptr);
    EXPECT_TRUE(k_module_close(&zlib));
}

TEST(KModule, InvalidUtf8PathIsStillTried) {
    EXPECT_EQ(k_module_open("/nonexistent/\xff\xfe.so"), nullptr);
    EXPECT_EQ(std::string(k_module_error()).rfind("cannot open /nonexistent/\xff\xfe.so: error ", 0), 0u);
}

TEST(KModule, FailureTextsArePerThread) {
    EXPECT_EQ(k_module_open("/nonexistent/main.so"), nullptr);
    std::string other;
    std::thread t([&] {
        // The main thread has already failed by now, yet a new thread starts with an empty text.
        EXPECT_STREQ(k_module_error(), "");
        EXPECT_EQ(k_module_open("/nonexistent/thread.so"), nullptr);
        other = k_module_error();
    });
    t.join();
    EXPECT_NE(other.find("/nonexistent/thread.so"), std::string::npos);
    // The other thread's later failure has not replaced this thread's text.
    EXPECT_NE(std::string(k_module_error()).find("/nonexistent/main.so"), std::string::npos);
}

TEST(KModule, CloseOfNothingIsTrueAndSuffixIsTheSharedLibraryOne) {
    K_MODULE *none = nullptr;
    EXPECT_TRUE(k_module_close(&none));
    EXPECT_TRUE(k_module_close(nullptr));
    EXPECT_STREQ(k_module_suffix(), ".so");
    EXPECT_EQ(k_module_open(nullptr), nullptr);
}

}  // namespace
