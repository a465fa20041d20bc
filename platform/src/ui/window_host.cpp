#include "window_host.h"

namespace platform::ui::windowhost {

namespace {
std::atomic<Host*> shown{nullptr};
}

Host* current() noexcept { return shown.load(std::memory_order_acquire); }
void setCurrent(Host* host) noexcept { shown.store(host, std::memory_order_release); }

}  // namespace platform::ui::windowhost
