#pragma once
// The browser stand-in (tests/fakes/fake_browser.py) as a sign-in's URL hook: started
// with the URL, its exit code is the hook's answer.

#include "online/BrowserSignIn.h"
#include "platform/Os.h"
#include "platform/Process.h"

#include "tests/support/Wait.h"

#include <string>

namespace twk::test {

inline const std::string& browserStandIn() {
    static const std::string path = std::string(TWK_SOURCE_DIR) + "/tests/fakes/fake_browser.py";
    return path;
}

// `opened` (may be null) receives the URL.
inline OpenUrlHook browserStandInHook(std::string* opened = nullptr) {
    return [opened](const std::string& url) {
        if (opened) *opened = url;
        platform::SpawnOptions options;
        options.exe = TWK_PYTHON3;
        options.args = {browserStandIn(), url};
        options.env = platform::environmentEntries();
        platform::ChildProcess child;
        if (child.spawn(options).failure != platform::SpawnFailure::none ||
            !child.waitExit(static_cast<int>(hangCeiling().count())))
            return false;
        const platform::ExitStatus st = child.status();
        return st.known && st.code == 0 && st.signal == 0;
    };
}

} // namespace twk::test
