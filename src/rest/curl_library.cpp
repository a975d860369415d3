#include "rest/curl_library.hpp"

// These definitions replace libcurl's own for the rest of the program; curl.h's type-checking
// macros would turn the definition of curl_easy_setopt into a macro call.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace qcli {

// What the message functions answer when the library is missing.
constexpr const char* kNotLoaded = "libcurl could not be loaded";

namespace {

// The library's ABI name, the same for every libcurl 7.16 and later.
constexpr const char* kLibraryName = "libcurl.so.4";

// Every function the transport calls but the variadic ones: result, name, parameters,
// arguments, and the result when the library is missing (never reached in practice: the
// client is not built without the library).
#define QCLI_CURL_FUNCTIONS(X)                                                                   \
    X(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)                      \
    X(CURL*, curl_easy_init, (void), (), nullptr)                                                \
    X(void, curl_easy_cleanup, (CURL * curl), (curl), void())                                    \
    X(const char*, curl_easy_strerror, (CURLcode code), (code), qcli::kNotLoaded)                \
    X(void, curl_free, (void* p), (p), void())                                                   \
    X(CURLM*, curl_multi_init, (void), (), nullptr)                                              \
    X(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_INTERNAL_ERROR)             \
    X(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL * curl), (multi, curl),             \
      CURLM_INTERNAL_ERROR)                                                                      \
    X(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL * curl), (multi, curl),          \
      CURLM_INTERNAL_ERROR)                                                                      \
    X(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running),            \
      CURLM_INTERNAL_ERROR)                                                                      \
    X(CURLMcode, curl_multi_poll,                                                                \
      (CURLM * multi, struct curl_waitfd * extra, unsigned int count, int timeout_ms, int* ret), \
      (multi, extra, count, timeout_ms, ret), CURLM_INTERNAL_ERROR)                              \
    X(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued), nullptr)    \
    X(const char*, curl_multi_strerror, (CURLMcode code), (code), qcli::kNotLoaded)              \
    X(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text),       \
      (list, text), nullptr)                                                                     \
    X(void, curl_slist_free_all, (struct curl_slist * list), (list), void())                     \
    X(CURLU*, curl_url, (void), (), nullptr)                                                     \
    X(void, curl_url_cleanup, (CURLU * url), (url), void())                                      \
    X(CURLUcode, curl_url_set, (CURLU * url, CURLUPart part, const char* text, unsigned flags),  \
      (url, part, text, flags), CURLUE_OUT_OF_MEMORY)                                            \
    X(CURLUcode, curl_url_get, (CURLU * url, CURLUPart part, char** text, unsigned flags),       \
      (url, part, text, flags), CURLUE_OUT_OF_MEMORY)                                            \
    X(const char*, curl_url_strerror, (CURLUcode code), (code), qcli::kNotLoaded)

#define QCLI_CURL_VARIADIC_FUNCTIONS(X) \
    X(curl_easy_setopt)                 \
    X(curl_multi_setopt)                \
    X(curl_easy_getinfo)

struct Library {
    std::string error;  // empty once every function was found
#define QCLI_POINTER(result, name, parameters, arguments, missing) decltype(&::name) name = nullptr;
    QCLI_CURL_FUNCTIONS(QCLI_POINTER)
#undef QCLI_POINTER
#define QCLI_POINTER(name) decltype(&::name) name = nullptr;
    QCLI_CURL_VARIADIC_FUNCTIONS(QCLI_POINTER)
#undef QCLI_POINTER
};

Library open_library() {
    Library lib;
    // Never closed: libcurl keeps global state and resolver threads for the process's life.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        lib.error = why != nullptr ? why : std::string(kLibraryName) + ": cannot be opened";
        return lib;
    }
    auto find = [&](auto& pointer, const char* name) {
        if (!lib.error.empty()) {
            return;
        }
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) {
            lib.error = std::string(kLibraryName) + " has no " + name + " (libcurl too old)";
            return;
        }
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
    };
#define QCLI_FIND(result, name, parameters, arguments, missing) find(lib.name, #name);
    QCLI_CURL_FUNCTIONS(QCLI_FIND)
#undef QCLI_FIND
#define QCLI_FIND(name) find(lib.name, #name);
    QCLI_CURL_VARIADIC_FUNCTIONS(QCLI_FIND)
#undef QCLI_FIND
    if (!lib.error.empty()) {
        // A half-found library is not used at all.
        return Library{lib.error};
    }
    return lib;
}

const Library& library() {
    static const Library lib = open_library();
    return lib;
}

// The option's number tells the type of its one argument: libcurl numbers options from
// bases 0 (long), 10000 (data pointer), 20000 (function pointer), 30000 (curl_off_t) and
// 40000 (blob pointer). The argument is read as that type and passed on as such.
template <typename Handle, typename Option, typename Code>
Code forward_option(Code (*function)(Handle*, Option, ...), Handle* handle, Option option,
                    va_list arguments, Code missing) {
    if (function == nullptr) {
        return missing;
    }
    const long number = static_cast<long>(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        return function(handle, option, va_arg(arguments, long));
    }
    if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        return function(handle, option, va_arg(arguments, void*));
    }
    if (number < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        return function(handle, option, va_arg(arguments, AnyFunction));
    }
    if (number < CURLOPTTYPE_BLOB) {
        return function(handle, option, va_arg(arguments, curl_off_t));
    }
    return function(handle, option, va_arg(arguments, void*));
}

}  // namespace

Status load_curl_library() {
    const Library& lib = library();
    if (!lib.error.empty()) {
        return fail(lib.error);
    }
    return ok();
}

}  // namespace qcli

// The variadic functions start their argument lists after an enumeration, as libcurl's own
// definitions do; clang warns that such a parameter might be promoted, which these, int-sized,
// are not.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLMoption) == sizeof(int) &&
              sizeof(CURLINFO) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

#define QCLI_FORWARD(result, name, parameters, arguments, missing) \
    result name parameters {                                       \
        const auto& lib = qcli::library();                         \
        return lib.name != nullptr ? lib.name arguments : missing; \
    }
QCLI_CURL_FUNCTIONS(QCLI_FORWARD)
#undef QCLI_FORWARD

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode code = qcli::forward_option(qcli::library().curl_easy_setopt, curl, option, arguments,
                                         CURLE_FAILED_INIT);
    va_end(arguments);
    return code;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLMcode code = qcli::forward_option(qcli::library().curl_multi_setopt, multi, option,
                                          arguments, CURLM_INTERNAL_ERROR);
    va_end(arguments);
    return code;
}

// Every piece of information is answered through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    const auto& lib = qcli::library();
    if (lib.curl_easy_getinfo == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return lib.curl_easy_getinfo(curl, info, target);
}

}  // extern "C"
