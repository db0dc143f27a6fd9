#pragma once
// The one way a window starts a background task, where a task stands, asked
// from the UI thread without waiting, and who owns a window's tasks.
//
// startTask runs a body on a thread of its own (never deferred), below the UI
// thread's priority, so that a task on a shared core leaves the frames their
// time; what the body starts inherits that priority. Neither a thread
// that cannot be made (std::system_error) nor an exception of the body (say
// std::bad_alloc) reaches the UI thread: either becomes the task's result through
// the window's `fail`, with the text "exception: " + what, so taking a result
// (get() on an ended task) never throws and the program keeps its unsaved work.
//
// A window holds one TaskOwner and starts its tasks through the Task and
// TaskGroup members it gives that owner, each with a stop request of its own.
// The owner joins the program's list when it is made: the test aids' busy probe
// asks every owner (anyTaskHeld), and the shutdown tells every owner to cancel
// before it waits for any (stopAllTasks), so that all their tools, requests and
// loops end together. Owners, tasks and groups are UI-thread objects; a task's
// body reads its stop request from its own thread.

#include "platform/Os.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace twkui {

// ---- Where a task stands ----

// The task has ended and its result is still to be taken (false for an empty future).
template <typename T>
bool taskEnded(const std::future<T>& task) {
    return task.valid() && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The task was started and has not ended yet.
template <typename T>
bool taskRunning(const std::future<T>& task) {
    return task.valid() && !taskEnded(task);
}

// ---- Starting a task ----

namespace detail {
// Test seams: the next `count` starts fail as a start without a thread does, or the
// next `count` bodies throw std::bad_alloc before they run. Any thread.
inline std::atomic<int> failingTaskStarts{0};
inline std::atomic<int> throwingTaskBodies{0};
inline void failTaskStarts(int count) { failingTaskStarts.store(count); }
inline void throwInTaskBodies(int count) { throwingTaskBodies.store(count); }
inline bool takeFault(std::atomic<int>& faults) {
    int left = faults.load();
    while (left > 0)
        if (faults.compare_exchange_weak(left, left - 1)) return true;
    return false;
}
} // namespace detail

// "exception: " + what() of the exception being handled; "exception: unknown error"
// for one that is not a std::exception. Only inside a catch block.
inline std::string currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    } catch (...) {
        return "exception: unknown error";
    }
}

// Starts `body` (a callable without arguments, moved into the task) on a thread of
// its own and returns its pending result. `fail` (called with the failure text,
// returning the body's type) makes the result of a body that throws, on the task's
// thread, or of a start that found no thread, at once on the calling thread (the
// returned future is then ready). `fail` should not throw itself.
template <typename Body, typename Fail>
auto startTask(Body body, Fail fail) -> std::future<std::invoke_result_t<Body&>> {
    using Result = std::invoke_result_t<Body&>;
    auto guarded = [body = std::move(body), fail]() mutable -> Result {
        try {
            twk::platform::setThreadBelowNormal();
            if (detail::takeFault(detail::throwingTaskBodies)) throw std::bad_alloc();
            return body();
        } catch (...) {
            return fail(currentExceptionText());
        }
    };
    try {
        if (detail::takeFault(detail::failingTaskStarts))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread for the task");
        return std::async(std::launch::async, std::move(guarded));
    } catch (...) {
        const std::string text = currentExceptionText();
        std::promise<Result> ready;
        if constexpr (std::is_void_v<Result>) {
            fail(text);
            ready.set_value();
        } else {
            ready.set_value(fail(text));
        }
        return ready.get_future();
    }
}

// ---- Task owners ----

class TaskOwner;

// What an owner asks of each kind of task it holds. A window whose tasks are
// neither a Task nor a TaskGroup derives its own. A slot is made with its
// owner (declared after it, so that it goes first) and leaves it when it goes.
class TaskSlot {
public:
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;
    // Running, or ended with its result not taken yet.
    virtual bool held() const = 0;
    // Sets the stop request of every task of the slot; returns at once.
    virtual void cancel() = 0;
    // Until every task of the slot has ended (results stay to be taken).
    virtual void wait() = 0;

protected:
    explicit TaskSlot(TaskOwner& owner);
    virtual ~TaskSlot();

private:
    TaskOwner& owner_;
};

// One window's tasks. Made, it joins the program's list of owners (in the order
// they are made); it leaves it when it goes, after its slots.
class TaskOwner {
public:
    // What the window adds to the shutdown's two steps; each may be empty.
    struct Steps {
        std::function<void()> cancel; // after its slots' stop requests are set; returns at once
        std::function<void()> finish; // after its slots' tasks ended: takes what must not be lost
    };

    explicit TaskOwner(std::string name, Steps steps = {});
    ~TaskOwner();
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    const std::string& name() const { return name_; }
    // A task of the window is held: running, or ended with its result not taken.
    bool busy() const {
        return std::any_of(slots_.begin(), slots_.end(), [](const TaskSlot* s) { return s->held(); });
    }
    // Every task of the window is told to stop; returns at once.
    void cancel() {
        for (TaskSlot* s : slots_) s->cancel();
        if (steps_.cancel) steps_.cancel();
    }
    // Waits for every task of the window, then its finish step.
    void wait() {
        for (TaskSlot* s : slots_) s->wait();
        if (steps_.finish) steps_.finish();
    }
    // cancel, then wait: what a window that goes takes its tasks down with.
    void stop() {
        cancel();
        wait();
    }

private:
    friend class TaskSlot;
    std::string name_;
    Steps steps_;
    std::vector<TaskSlot*> slots_; // in the order they were made
};

namespace detail {
struct OwnerList {
    std::mutex mutex;
    std::vector<TaskOwner*> owners; // in the order they were made
};
inline OwnerList& ownerList() {
    static OwnerList list;
    return list;
}
} // namespace detail

inline TaskOwner::TaskOwner(std::string name, Steps steps) : name_(std::move(name)), steps_(std::move(steps)) {
    detail::OwnerList& list = detail::ownerList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    list.owners.push_back(this);
}

inline TaskOwner::~TaskOwner() {
    detail::OwnerList& list = detail::ownerList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    std::erase(list.owners, this);
}

inline TaskSlot::TaskSlot(TaskOwner& owner) : owner_(owner) { owner_.slots_.push_back(this); }

inline TaskSlot::~TaskSlot() { std::erase(owner_.slots_, this); }

// The owners of the program as they stand, in the order they were made.
inline std::vector<TaskOwner*> taskOwners() {
    detail::OwnerList& list = detail::ownerList();
    const std::lock_guard<std::mutex> lock(list.mutex);
    return list.owners;
}

// The test aids' busy probe: some owner holds a task.
inline bool anyTaskHeld() {
    const std::vector<TaskOwner*> owners = taskOwners();
    return std::any_of(owners.begin(), owners.end(), [](const TaskOwner* o) { return o->busy(); });
}

// The shutdown: every owner is told to cancel, then every owner waits (and
// takes its finish step), in the order they were made.
inline void stopAllTasks() {
    const std::vector<TaskOwner*> owners = taskOwners();
    for (TaskOwner* o : owners) o->cancel();
    for (TaskOwner* o : owners) o->wait();
}

// ---- Tasks ----

// One task of a window at a time, with its own stop request.
template <typename T>
class Task final : public TaskSlot {
public:
    explicit Task(TaskOwner& owner) : TaskSlot(owner) {}
    // Stops a running task and waits for it.
    ~Task() override {
        cancel_.store(true);
        wait();
    }

    // Clears this task's stop request and starts `body` through startTask (its
    // result type T; `fail` as startTask's). False, nothing started, while a task
    // is held.
    template <typename Body, typename Fail>
    bool start(Body body, Fail fail) {
        if (future_.valid()) return false;
        cancel_.store(false);
        future_ = startTask(std::move(body), std::move(fail));
        return true;
    }
    // Holds a result made elsewhere (a window's own launcher, a test's promise) as
    // start does: false, nothing changed, while a task is held.
    bool hold(std::future<T> result) {
        if (future_.valid()) return false;
        cancel_.store(false);
        future_ = std::move(result);
        return true;
    }

    // The task's stop request for its body (read on any thread).
    const std::atomic<bool>* flag() const { return &cancel_; }
    bool cancelRequested() const { return cancel_.load(); }

    bool held() const override { return future_.valid(); }
    bool running() const { return taskRunning(future_); }
    bool ended() const { return taskEnded(future_); }
    // The result (waiting for it while the task runs); the task is empty then.
    T take() { return future_.get(); }
    // Stops the task at its next step; returns at once.
    void cancel() override { cancel_.store(true); }
    void wait() override {
        if (future_.valid()) future_.wait();
    }
    // Waits for a held task and drops its result.
    void drop() {
        wait();
        future_ = {};
    }

private:
    std::future<T> future_;
    std::atomic<bool> cancel_{false};
};

struct NoShare {};

// Several tasks of one kind at a time, oldest first, each with its own stop
// request and what else it shares with the window (`Share`: atomics the body
// writes and the frame reads, such as progress). An entry stays where it is
// until its result is taken, so a body may keep it.
template <typename T, typename Share = NoShare>
class TaskGroup final : public TaskSlot {
public:
    struct Entry {
        std::atomic<bool> cancel{false};
        Share share{};
        std::future<T> result;
        bool ended() const { return taskEnded(result); }
    };

    explicit TaskGroup(TaskOwner& owner) : TaskSlot(owner) {}
    ~TaskGroup() override {
        TaskGroup::cancel();
        TaskGroup::wait();
    }

    // Starts `body(Entry&)` (returning T) through startTask as the newest entry.
    template <typename Body, typename Fail>
    Entry& start(Body body, Fail fail) {
        Entry& e = entries_.emplace_back();
        e.result = startTask([body = std::move(body), &e]() mutable -> T { return body(e); }, std::move(fail));
        return e;
    }
    // Holds a result made elsewhere as the newest entry.
    Entry& hold(std::future<T> result) {
        Entry& e = entries_.emplace_back();
        e.result = std::move(result);
        return e;
    }

    std::list<Entry>& entries() { return entries_; }
    const std::list<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The oldest entry whose task ended; null when none did.
    Entry* firstEnded() {
        const auto at = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.ended(); });
        return at == entries_.end() ? nullptr : &*at;
    }
    // The entry's result (waiting for it while the task runs); the entry goes.
    T take(Entry& entry) {
        const auto at =
            std::find_if(entries_.begin(), entries_.end(), [&entry](const Entry& e) { return &e == &entry; });
        struct Erase {
            std::list<Entry>& list;
            typename std::list<Entry>::iterator at;
            ~Erase() { list.erase(at); }
        } erase{entries_, at};
        return at->result.get();
    }
    // Drops the entries whose task ended, their results unused.
    void dropEnded() {
        entries_.remove_if([](const Entry& e) { return e.ended(); });
    }

    bool held() const override { return !entries_.empty(); }
    void cancel() override {
        for (Entry& e : entries_) e.cancel.store(true);
    }
    void wait() override {
        for (Entry& e : entries_)
            if (e.result.valid()) e.result.wait();
    }
    // Waits for every entry and drops them all.
    void drop() {
        wait();
        entries_.clear();
    }

private:
    std::list<Entry> entries_;
};

} // namespace twkui
