/* Shared macros of the public headers: symbol visibility, C linkage and
 * compile-time layout checks that work in C11 and C++17 alike. */
#ifndef ZQ_EXPORT_H
#define ZQ_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZQ_EXPORT __attribute__((visibility("default")))
#else
#define ZQ_EXPORT
#endif

#ifdef __cplusplus
#define ZQ_EXTERN_C_BEGIN extern "C" {
#define ZQ_EXTERN_C_END }
#define ZQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZQ_EXTERN_C_BEGIN
#define ZQ_EXTERN_C_END
#define ZQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* True on the 32-bit target whose record offsets are fixed by the host ABI. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define ZQ_ABI_32BIT 1
#else
#define ZQ_ABI_32BIT 0
#endif

#endif /* ZQ_EXPORT_H */
