// The few compile-time helpers the library takes from C++'s standard
// library, defined here: the plug-in builds with no C++ library headers at
// all (Android's ANDROID_STL=none gives the compiler -nostdinc++), and links
// nothing of one.
#ifndef ZQ_BASE_META_H
#define ZQ_BASE_META_H

namespace zq::meta {

template <class T, T V>
struct integral_constant {
    static constexpr T value = V;
    constexpr operator T() const { return V; }
};

template <class A, class B>
inline constexpr bool is_same_v = false;
template <class A>
inline constexpr bool is_same_v<A, A> = true;

template <bool C, class A, class B>
struct conditional {
    using type = A;
};
template <class A, class B>
struct conditional<false, A, B> {
    using type = B;
};
template <bool C, class A, class B>
using conditional_t = typename conditional<C, A, B>::type;

template <class T, T... I>
struct integer_sequence {};
template <decltype(sizeof(0))... I>
using index_sequence = integer_sequence<decltype(sizeof(0)), I...>;

// Both compilers the library is built with have a builtin for the sequence.
#if defined(__clang__)
template <class T, T N>
using make_integer_sequence = __make_integer_seq<integer_sequence, T, N>;
#else
template <class T, T N>
using make_integer_sequence = integer_sequence<T, __integer_pack(N)...>;
#endif
template <decltype(sizeof(0)) N>
using make_index_sequence = make_integer_sequence<decltype(sizeof(0)), N>;

}  // namespace zq::meta

#endif
