#pragma once
// The desktop tests' zenity: tests/fakes/zenity.sh named by TWK_ZENITY for one
// scope, answering from a queue in a scratch folder and logging every call's
// arguments. Needs TWK_SOURCE_DIR and the core's JSON reader.

#include "core/Json.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace twk::test {

class FakeZenity {
public:
    FakeZenity()
        : tool_("TWK_ZENITY", std::string(TWK_SOURCE_DIR) + "/tests/fakes/zenity.sh"),
          log_("TWK_FAKE_ZENITY_LOG", (dir_ / "zenity.log").string()),
          queue_("TWK_FAKE_ZENITY_QUEUE", (dir_ / "queue.txt").string()) {}

    // The answers of the next calls, in order: "RC [STDOUT]" each (the fake's
    // escapes \n, \0 and \\ in STDOUT). Replaces what is left of the queue.
    void answer(std::initializer_list<std::string> lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        writeFile(dir_ / "queue.txt", text);
    }

    // Every call's arguments since the start, in call order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        const std::string text = readFile(dir_ / "zenity.log");
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            twk::JsonValue array;
            std::string error;
            EXPECT_TRUE(twk::parseJson(text.substr(at, end - at), array, error)) << error;
            std::vector<std::string> args;
            for (const twk::JsonValue& v : array.items) args.push_back(v.text);
            out.push_back(std::move(args));
            at = end + 1;
        }
        return out;
    }

    void clearLog() { writeFile(dir_ / "zenity.log", std::string()); }

    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_{"twk_zenity_"};
    ScopedEnv tool_, log_, queue_;
};

} // namespace twk::test
