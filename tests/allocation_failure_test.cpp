// What the library does when its one allocation, the decoder handle, fails.
// This executable replaces malloc and free with wrappers that forward to the
// real allocator but can be told to fail the next N allocations of the
// calling thread, and that count the calling thread's allocations and frees.
//
// The real allocator: glibc's __libc_malloc/__libc_free; under
// AddressSanitizer the next definition in the lookup order (the sanitizer's
// allocator, found with dlsym(RTLD_NEXT)), because memory from the sanitizer's
// operator new must go back to the sanitizer.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry_decoder.h"
#include "stdout_capture.h"
#include "zq_audio_decode.h"
#include "zq_pcm_decoder.h"

// Sanitizers that bring their own allocator (address, thread).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQ_TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZQ_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif

// The wrappers run before the sanitizer runtime is initialised (the dynamic
// loader allocates early), so they carry no sanitizer instrumentation: an
// unoptimised AddressSanitizer build would otherwise check shadow memory that
// is not mapped yet, and crash before main.
#if defined(__GNUC__)
#define ZQ_TEST_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread")))
#else
#define ZQ_TEST_UNINSTRUMENTED
#endif

namespace {

thread_local int fail_next = 0;       // allocations of this thread still to fail
thread_local int malloc_calls = 0;    // malloc calls of this thread
thread_local int live_blocks = 0;     // successful mallocs minus non-null frees

#ifdef ZQ_TEST_SANITIZER_ALLOCATOR
using MallocFn = void *(*)(size_t);
using FreeFn = void (*)(void *);
// dlsym may allocate while it resolves; such early requests are served from a
// small static arena, and free ignores pointers into it.
alignas(16) unsigned char bootstrap_arena[4096];
size_t bootstrap_used = 0;
thread_local bool resolving = false;
MallocFn real_malloc_fn = nullptr;
FreeFn real_free_fn = nullptr;

ZQ_TEST_UNINSTRUMENTED bool in_arena(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return b >= bootstrap_arena && b < bootstrap_arena + sizeof bootstrap_arena;
}

ZQ_TEST_UNINSTRUMENTED void resolve() {
    resolving = true;
    real_malloc_fn = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    real_free_fn = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

ZQ_TEST_UNINSTRUMENTED void *real_malloc(size_t size) {
    if (real_malloc_fn == nullptr) {
        if (resolving) {
            const size_t at = (bootstrap_used + 15) & ~static_cast<size_t>(15);
            if (at + size > sizeof bootstrap_arena) return nullptr;
            bootstrap_used = at + size;
            return bootstrap_arena + at;
        }
        resolve();
    }
    return real_malloc_fn(size);
}

ZQ_TEST_UNINSTRUMENTED void real_free(void *p) {
    if (in_arena(p)) return;
    if (real_free_fn == nullptr) resolve();
    real_free_fn(p);
}
#else
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *p);
void *real_malloc(size_t size) { return __libc_malloc(size); }
void real_free(void *p) { __libc_free(p); }
#endif

}  // namespace

extern "C" ZQ_TEST_UNINSTRUMENTED void *malloc(size_t size) noexcept {
    ++malloc_calls;
    if (fail_next > 0) {
        --fail_next;
        return nullptr;
    }
    void *p = real_malloc(size);
    if (p != nullptr) ++live_blocks;
    return p;
}

extern "C" ZQ_TEST_UNINSTRUMENTED void free(void *p) noexcept {
    if (p == nullptr) return;
    --live_blocks;
    real_free(p);
}

namespace {

struct Counts {
    int calls;
    int live;
};

template <typename Body>
Counts counted(Body body) {
    const int calls = malloc_calls, live = live_blocks;
    body();
    return {malloc_calls - calls, live_blocks - live};
}

pcm_dec_config stereo_config() { return {3840, 2, 16, 48000, 0, 1, 0}; }

TEST(AllocationFailure, WrapperReachesTheRealAllocator) {
    // The switch works and failing does not disturb later allocations.
    fail_next = 1;
    void *refused = std::malloc(16);
    void *granted = std::malloc(16);
    EXPECT_EQ(refused, nullptr);
    ASSERT_NE(granted, nullptr);
    std::memset(granted, 0xAB, 16);
    std::free(granted);
    EXPECT_EQ(fail_next, 0);
}

TEST(AllocationFailure, OpenAllocatesExactlyOneBlockAndCloseFreesIt) {
    const Counts close_null = counted([] { pcm_close_decoder(nullptr); });
    EXPECT_EQ(close_null.calls, 0);
    EXPECT_EQ(close_null.live, 0) << "pcm_close_decoder(NULL) must free nothing";

    const pcm_dec_config config = stereo_config();
    pcm_decoder *handle = nullptr;
    pcm_status status = 1;
    const Counts open = counted([&] { status = pcm_open_decoder(&handle, &config); });
    ASSERT_EQ(status, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(open.calls, 1) << "pcm_open_decoder made " << open.calls << " malloc calls";
    EXPECT_EQ(open.live, 1);
    const Counts close = counted([&] { pcm_close_decoder(handle); });
    EXPECT_EQ(close.calls, 0);
    EXPECT_EQ(close.live, -1) << "pcm_close_decoder must free the handle";
}

TEST(AllocationFailure, CoreOpenReportsNoMemoryAndLeavesTheHandleVariable) {
    const pcm_dec_config config = stereo_config();
    pcm_decoder *const sentinel = reinterpret_cast<pcm_decoder *>(static_cast<uintptr_t>(0x1234560));
    pcm_decoder *handle = sentinel;
    pcm_status status = 0;
    const Counts c = counted([&] {
        fail_next = 1;
        status = pcm_open_decoder(&handle, &config);
        fail_next = 0;
    });
    EXPECT_EQ(status, PCM_ERR_NO_MEMORY);
    EXPECT_EQ(handle, sentinel) << "a failed open must not write the caller's variable";
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.live, 0) << "nothing may stay allocated";
    if (status == 0) pcm_close_decoder(handle);
}

TEST(AllocationFailure, SetUpReportsTheOpenFailure) {
    // Raw and framed set-up both end in pcm_open_decoder.
    struct Case {
        const char *name;
        uint16_t ext_word;
    };
    const Case cases[] = {{"raw little-endian", 0},
                          {"raw big-endian", ZQ_WAV_EXT_BIG_ENDIAN},
                          {"framed stream", ZQ_WAV_EXT_FRAMED_STREAM}};
    for (const Case &k : cases) {
        const wav_format fmt = zq_test::make_wav_format(2, 48000, 16, k.ext_word);
        const decode_open_param param = zq_test::make_open_param(fmt);

        void *const sentinel = reinterpret_cast<void *>(static_cast<uintptr_t>(0xABCDE0));
        void *handle = sentinel;
        zq_dec_status status = 0;
        Counts c{0, 0};
        const std::string text = zq_test::capture_stdout([&] {
            c = counted([&] {
                fail_next = 1;
                status = zq_audio_decode_entry.init_decoder(&handle, &param);
                fail_next = 0;
            });
        });
        char code_line[64], handle_line[64];
        std::snprintf(code_line, sizeof code_line, "pcm decoder enter,n_ret:%d\n", PCM_ERR_NO_MEMORY);
        std::snprintf(handle_line, sizeof handle_line, "pcm decoder enter,h_decoder:%p\n", static_cast<void *>(nullptr));
        const std::string want = std::string("pcm_open_decoder fail. \n") + code_line + handle_line;

        EXPECT_EQ(status, DEC_ERR_UNDEFINED) << k.name;
        EXPECT_EQ(handle, sentinel) << k.name << ": a failed set-up must not write the host's variable";
        EXPECT_EQ(text, want) << k.name;
        EXPECT_EQ(c.live, 0) << k.name << ": nothing may stay allocated";
        EXPECT_EQ(fail_next, 0) << k.name << ": set-up never reached the allocation";
        if (status == 0) zq_audio_decode_entry.de_init(handle);
    }
}

}  // namespace
