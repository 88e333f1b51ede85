// FFmpeg is opened when this layer first uses it, not when the program starts
// (see FfmpegLibraries.h): each library is opened with dlopen, privately, and
// each function this layer calls is looked up once into the table.

#include "Platform/Video/FfmpegLibraries.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>

namespace platform::video::ffmpeg {

namespace {

#define VESK_SONAME_TEXT(x) #x
#define VESK_SONAME(name, major) "lib" name ".so." VESK_SONAME_TEXT(major)

// One FFmpeg library, opened for the table and kept open for the process.
class Library {
public:
    explicit Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "vesk-xt: cannot open %s (%s): no video can be sent or received\n", soname,
                         why != nullptr ? why : "unknown error");
        }
    }
    void* find(const char* name) const {
        if (handle_ == nullptr) {
            return nullptr;
        }
        void* found = ::dlsym(handle_, name);
        if (found == nullptr) {
            std::fprintf(stderr, "vesk-xt: FFmpeg lacks %s: no video can be sent or received\n", name);
        }
        return found;
    }

private:
    void* handle_;
};

// What an entry answers when its library or its function is missing: FFmpeg's own ways to fail.
template <class Result>
Result missing() {
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else if constexpr (std::is_same_v<Result, int>) {
        return AVERROR(ENOSYS);
    } else {
        static_assert(std::is_void_v<Result>);
    }
}

// Fills `entry` with the library's function of that name, or with one that fails.
template <class Result, class... Arguments>
void load(const Library& library, const char* name, Result (*&entry)(Arguments...)) {
    entry = reinterpret_cast<Result (*)(Arguments...)>(library.find(name));
    if (entry == nullptr) {
        entry = +[](Arguments...) -> Result { return missing<Result>(); };
    }
}

// av_strerror without libavutil: the failures above still get a text.
int describeWithoutLibrary(int status, char* text, size_t size) {
    if (text != nullptr && size > 0) {
        std::snprintf(text, size, "%s",
                      status == AVERROR(ENOSYS) ? "FFmpeg is not installed" : "FFmpeg error");
    }
    return 0;
}

Functions loadAll() {
    const Library avutil(VESK_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
    const Library avcodec(VESK_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
    const Library swscale(VESK_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR));
    Functions table;
#define VESK_LOAD(library, name) load(library, #name, table.name);
    VESK_FFMPEG_FUNCTIONS(VESK_LOAD)
#undef VESK_LOAD
    table.av_strerror = reinterpret_cast<decltype(table.av_strerror)>(avutil.find("av_strerror"));
    if (table.av_strerror == nullptr) {
        table.av_strerror = describeWithoutLibrary;
    }
    return table;
}

}  // namespace

const Functions& api() {
    static const Functions table = loadAll();
    return table;
}

}  // namespace platform::video::ffmpeg
