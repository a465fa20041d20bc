// Each test process draws on an X display of its own (pictures of the screen must show
// this test's window only, while other tests run at the same time) and talks on the
// session bus dbus-run-session gave it.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/x_display.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!platform::startPrivateDisplay()) {
        std::fprintf(stderr, "e2e_app_tests: cannot start Xvfb\n");
        return 1;
    }
    int status = RUN_ALL_TESTS();
    platform::stopPrivateDisplay();
    return status;
}
