/*
 * Checks that what() returns a KLException's message unchanged, even when empty or taken from
 * another exception, and that KLException_SSL adds its "(SSL) " prefix only once, whether it is
 * copied, thrown, stored in an exception_ptr or rethrown and caught as the base type.
 */
#include "core/KLException.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

TEST(KLException, WhatGivesTheMessageExactly)
{
    EXPECT_STREQ(KLException("no such element", 631, "src").what(), "no such element");
    EXPECT_STREQ(KLException("", 631, "src").what(), "");
    const KLException original("first failure", 1, "src");
    // Built from another exception, the new number and source leave the message as it was.
    EXPECT_STREQ(KLException(original, 2, "other").what(), "first failure");
}

TEST(KLException, SslPrefixIsAddedOnceAcrossCopiesAndRethrows)
{
    const KLException_SSL ssl("problem with SSL key pair", 1, "src");
    EXPECT_STREQ(ssl.what(), "(SSL) problem with SSL key pair");
    KLException_SSL copy = ssl;
    EXPECT_STREQ(copy.what(), "(SSL) problem with SSL key pair");

    std::exception_ptr stored;
    try {
        throw copy;
    } catch (...) {
        stored = std::current_exception();
    }
    try {
        std::rethrow_exception(stored);
    } catch (const KLException& caught) {
        EXPECT_STREQ(caught.what(), "(SSL) problem with SSL key pair");
    }
}
