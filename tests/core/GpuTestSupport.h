#pragma once
// GPU tests run on lavapipe, Mesa's software Vulkan driver: the loader is told
// to load only its ICD, so results do not depend on the machine's GPU.

#include <cstdlib>
#include <string>

namespace twk::test {

// Sets an environment variable for a scope and restores the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Makes lavapipe the only Vulkan driver of this process.
inline void useLavapipe() {
    setenv("VK_DRIVER_FILES", TWK_LAVAPIPE_ICD, 1);
}

} // namespace twk::test
