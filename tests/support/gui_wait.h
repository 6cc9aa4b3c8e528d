#pragma once

// Waiting for an asynchronous result in a GoogleTest GUI test. Qt's QTRY_* macros report through
// Qt Test's own failure channel, which GoogleTest never sees, so a timed-out wait would pass.

#include <QTest>

#include <gtest/gtest.h>

#define TELVA_TRY_VERIFY_WITH_TIMEOUT(expr, timeout_ms)                                                 \
    EXPECT_TRUE(QTest::qWaitFor([&]() { return static_cast<bool>(expr); }, timeout_ms))                \
        << "still false after " << (timeout_ms) << " ms: " #expr

#define TELVA_TRY_VERIFY(expr) TELVA_TRY_VERIFY_WITH_TIMEOUT(expr, 5000)

#define TELVA_TRY_COMPARE(actual, expected)                                                             \
    do {                                                                                                \
        (void)QTest::qWaitFor([&]() { return (actual) == (expected); }, 5000);                              \
        EXPECT_EQ(actual, expected);                                                                    \
    } while (false)
