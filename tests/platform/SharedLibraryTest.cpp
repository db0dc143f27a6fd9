// Libraries opened at their first use: the entry points of a table, all or none, and a
// message that names the library.

#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The list applies X to each function name, so the table macro can build one member per entry; a
// name added here must exist in the C library.
#define TWK_TEST_LIBC_FUNCTIONS(X) X(getpid) X(strlen)
TWK_SHARED_LIBRARY_TABLE(TestLibc, TWK_TEST_LIBC_FUNCTIONS)

using twk::platform::openSharedLibrary;

TEST(SharedLibrary, EveryEntryPointOrNoneAndTheLibraryNamed) {
    std::string error;
    const char* const names[] = {"getpid", "strlen"};
    void* addresses[2] = {};
    ASSERT_TRUE(openSharedLibrary("libc.so.6", names, addresses, error)) << error;
    // Addresses come back in the order of the names, so slot 0 is getpid and needs its type back
    // before the call.
    EXPECT_EQ(reinterpret_cast<decltype(&::getpid)>(addresses[0])(), ::getpid());

    EXPECT_FALSE(openSharedLibrary("libtwk-absent.so.7", names, addresses, error));
    EXPECT_EQ(error, "cannot load libtwk-absent.so.7: cannot open shared object file: No such file or directory");
    const char* const more[] = {"getpid", "twk_no_such_function"};
    // getpid alone would resolve; the one unknown name makes the whole request fail.
    EXPECT_FALSE(openSharedLibrary("libc.so.6", more, addresses, error));
    EXPECT_EQ(error,
              "cannot load libc.so.6: it has no twk_no_such_function (an older version than this program needs)");
}

TEST(SharedLibrary, ATableOpensOnceAndAFailureIsTriedAgain) {
    using Libc = twk::platform::SharedLibraryOnce<TestLibc>;
    std::string error;
    // This failure must not be remembered, or the open below would return null too.
    EXPECT_EQ(Libc::open("libtwk-absent.so.7", error), nullptr);
    EXPECT_EQ(error, "cannot load libtwk-absent.so.7: cannot open shared object file: No such file or directory");
    error.clear();
    const TestLibc* libc = Libc::open("libc.so.6", error);
    ASSERT_NE(libc, nullptr) << error;
    EXPECT_EQ(libc, &Libc::opened());
    EXPECT_EQ(libc->strlen("four"), 4u);
    EXPECT_EQ(libc->getpid(), ::getpid());
    // A repeated open gives back the same table, so pointers from earlier calls stay usable.
    EXPECT_EQ(Libc::open("libc.so.6", error), libc);
}

} // namespace
