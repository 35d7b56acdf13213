/*
 * Checks the reactor interface on a platform where it is not supported. Creation returns null and
 * logs the reason at info level, and the remaining entry points must accept a null reactor, return
 * 0 where they return a value, and call no callback.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "k_reactor.h"
#include "k_test_support.h"

namespace {

const char *const kRefusal =
    "k_reactor_new: epoll/eventfd not available on this platform; reactor mode unsupported (use thread mode)";

TEST(Reactor, NewRefusesAndSaysSoOnlyAtInfoLevel) {
    {
        ktest::LogCapture log(LOG_INFO);
        EXPECT_EQ(k_reactor_new(), nullptr);
        EXPECT_TRUE(log.contains(kRefusal)) << log.text();
    }
    {
        // Notice is one level less verbose than info, so the same refusal must now stay out of the
        // log.
        ktest::LogCapture log(LOG_NOTICE);
        EXPECT_EQ(k_reactor_new(), nullptr);
        EXPECT_FALSE(log.contains("k_reactor_new"));
    }
}

void never_called(K_REACTOR *, int, int, void *) { ADD_FAILURE() << "an inert reactor calls nothing"; }
void never_posted(void *) { ADD_FAILURE() << "an inert reactor runs nothing"; }

TEST(Reactor, EveryOtherEntryPointIsInert) {
    static_assert(ENOSYS == 38, "the error number stored for an unimplemented function");
    // Address 1 cannot be read, so destroy passes only if it clears the caller's pointer without
    // looking behind it.
    K_REACTOR *reactor = reinterpret_cast<K_REACTOR *>(0x1);
    k_reactor_destroy(&reactor);
    EXPECT_EQ(reactor, nullptr);
    k_reactor_destroy(nullptr);

    k_reactor_run(nullptr);
    k_reactor_stop(nullptr);
    k_reactor_wakeup(nullptr);
    k_reactor_unwatch(nullptr, 3);
    k_reactor_post(nullptr, never_posted, nullptr);
    EXPECT_EQ(k_reactor_watch(nullptr, 3, 1, never_called, nullptr), 0);
    EXPECT_EQ(k_reactor_pending(nullptr), 0);

    K_REACTOR_STATS stats;
    // The non-zero fill makes sure that zeros found afterwards, padding included, were written by
    // the call.
    memset(&stats, 0xAB, sizeof stats);
    k_reactor_get_stats(nullptr, &stats);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&stats);
    for (size_t i = 0; i < sizeof stats; i++) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    k_reactor_get_stats(nullptr, nullptr);

    int error = 0;
    EXPECT_EQ(k_reactor_connect(nullptr, "127.0.0.1", "80", never_called, nullptr, &error), 0);
    EXPECT_EQ(error, ENOSYS);
    // The error pointer is optional too.
    EXPECT_EQ(k_reactor_connect(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
