#pragma once
// An environment in which xdg-open uses $BROWSER and nothing of a desktop: for the
// tests that open a URL through the real xdg-open.

#include "tests/support/ScopedEnv.h"

#include <memory>
#include <string>
#include <vector>

namespace twk::test {

class HeadlessBrowser {
public:
    // `browser`: the absolute path of the program that xdg-open is to start.
    explicit HeadlessBrowser(const std::string& browser) {
        vars_.push_back(std::make_unique<ScopedEnv>("BROWSER", browser.c_str()));
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS"})
            vars_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

} // namespace twk::test
