// GoogleTest fixture base: every test runs with a UI thread of its own.
#pragma once

#include <gtest/gtest.h>

#include "platform/testing/ui_thread.h"

namespace platform::testing {

class UiThreadTest : public ::testing::Test {
protected:
    UiThread uiThread_;
};

}  // namespace platform::testing
