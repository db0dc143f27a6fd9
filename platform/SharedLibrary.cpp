#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <string_view>

namespace twk::platform {

bool openSharedLibrary(const char* soname, std::span<const char* const> names, std::span<void*> addresses,
                       std::string& error) {
    const std::string prefix = std::string("cannot load ") + soname + ": ";
    if (names.size() != addresses.size()) {
        error = prefix + "the table's names and addresses differ in number";
        return false;
    }
    // RTLD_LOCAL: the library's symbols serve only the lookups below, never a later library.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        std::string_view reason = why ? why : "not found";
        // The loader's text starts with the name this message already gave.
        const std::string own = std::string(soname) + ": ";
        if (reason.substr(0, own.size()) == own) reason.remove_prefix(own.size());
        error = prefix + std::string(reason);
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        void* address = ::dlsym(handle, names[i]);
        if (address == nullptr) {
            ::dlclose(handle);
            error = prefix + "it has no " + names[i] + " (an older version than this program needs)";
            return false;
        }
        addresses[i] = address;
    }
    return true;
}

} // namespace twk::platform
