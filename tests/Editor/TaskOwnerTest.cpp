// The windows' task owners: the program's list of them, the busy probe, the two-step
// shutdown (every owner told to cancel before any waits), and one stop request per task.

#include "Application/Widgets/TaskState.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using twk::test::waitUntil;
using twkui::Task;
using twkui::TaskGroup;
using twkui::TaskOwner;

// Two windows whose running task each ends only once both were told to stop: a
// shutdown that waited for one before it told the other would hang.
TEST(TaskOwners, TheShutdownTellsEveryOwnerToStopBeforeItWaitsForAny) {
    std::vector<std::string> steps;
    TaskOwner a("A", {[&] { steps.push_back("cancel A"); }, [&] { steps.push_back("finish A"); }});
    Task<bool> ta(a);
    TaskOwner b("B", {[&] { steps.push_back("cancel B"); }, [&] { steps.push_back("finish B"); }});
    Task<bool> tb(b);
    const auto both = [&] { return ta.cancelRequested() && tb.cancelRequested(); };
    ASSERT_TRUE(ta.start([&] { return waitUntil(both); }, [](const std::string&) { return false; }));
    ASSERT_TRUE(tb.start([&] { return waitUntil(both); }, [](const std::string&) { return false; }));
    EXPECT_TRUE(a.busy() && b.busy());
    EXPECT_TRUE(twkui::anyTaskHeld());

    twkui::stopAllTasks();
    EXPECT_EQ(steps, (std::vector<std::string>{"cancel A", "cancel B", "finish A", "finish B"}));
    ASSERT_TRUE(ta.ended() && tb.ended());
    EXPECT_TRUE(a.busy()) << "a result not taken still counts";
    EXPECT_TRUE(ta.take());
    EXPECT_TRUE(tb.take());
    EXPECT_FALSE(a.busy() || b.busy());
    EXPECT_FALSE(twkui::anyTaskHeld());
}

int threadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// A task runs below the thread that starts it, and so does a thread the task starts;
// the starting thread keeps its priority.
TEST(TaskOwners, ATaskAndWhatItStartsRunBelowTheStartingThread) {
    const int ui = threadNice();
    auto task = twkui::startTask(
        [] {
            int inner = 0;
            std::thread([&] { inner = threadNice(); }).join();
            return std::vector<int>{threadNice(), inner};
        },
        [](const std::string&) { return std::vector<int>{}; });
    const int below = std::min(ui + twk::platform::kBelowNormalNice, 19);
    EXPECT_EQ(task.get(), (std::vector<int>{below, below}));
    EXPECT_EQ(threadNice(), ui);
}

// A start clears only its own task's stop request; a group's tasks have one each, and an
// owner that goes leaves the program's list.
TEST(TaskOwners, EveryTaskHasAStopRequestOfItsOwn) {
    const std::size_t before = twkui::taskOwners().size();
    {
        TaskOwner owner("window");
        Task<int> one(owner), two(owner);
        TaskGroup<int> group(owner);
        EXPECT_EQ(twkui::taskOwners().size(), before + 1);
        EXPECT_FALSE(owner.busy());

        one.cancel();
        std::promise<int> held;
        ASSERT_TRUE(two.hold(held.get_future()));
        EXPECT_FALSE(two.start([] { return 0; }, [](const std::string&) { return -1; })) << "one at a time";
        EXPECT_TRUE(one.cancelRequested()) << "another task's start cleared it";
        ASSERT_TRUE(one.start([] { return 1; }, [](const std::string&) { return -1; }));
        EXPECT_FALSE(one.cancelRequested());
        EXPECT_TRUE(owner.busy());

        auto& first = group.start([](auto& self) { return waitUntil([&] { return self.cancel.load(); }) ? 3 : 0; },
                                  [](const std::string&) { return -1; });
        auto& second = group.start([](auto&) { return 4; }, [](const std::string&) { return -1; });
        ASSERT_TRUE(waitUntil([&] { return second.ended(); }));
        EXPECT_EQ(group.firstEnded(), &second);
        EXPECT_EQ(group.take(second), 4);
        EXPECT_EQ(group.size(), 1u);
        EXPECT_FALSE(first.ended()) << "the other entry's flag is its own";

        owner.cancel();
        EXPECT_TRUE(two.cancelRequested());
        held.set_value(2);
        owner.wait();
        EXPECT_EQ(group.take(first), 3);
        EXPECT_EQ(one.take(), 1);
        EXPECT_EQ(two.take(), 2);
        EXPECT_FALSE(owner.busy());
    }
    EXPECT_EQ(twkui::taskOwners().size(), before);
}

} // namespace
