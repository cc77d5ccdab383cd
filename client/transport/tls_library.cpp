#include "tls_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace {

#define TLS_STRING(x) #x
#define TLS_VERSION_TEXT(major) TLS_STRING(major)
constexpr const char *library_name = "libssl.so." TLS_VERSION_TEXT(OPENSSL_VERSION_MAJOR);

}  // namespace

bool load_tls_library(tls_entry_points &entry, detail_text &problem) {
    void *library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = dlerror();
        problem.assign(reason != nullptr ? reason : library_name);
        return false;
    }
    bool found = true;
#define TLS_FIND(name)                                                       \
    entry.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (entry.name == nullptr && found) {                                    \
        problem.assign(#name " is missing from the TLS library");            \
        found = false;                                                       \
    }
    TLS_ENTRY_POINTS(TLS_FIND)
#undef TLS_FIND
    return found;
}
