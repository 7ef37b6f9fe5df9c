// KX_ASAN is defined in address-sanitizer builds, with the sanitizer's interface for marking
// memory that the program's own allocators hold but no caller may touch.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#ifdef KX_ASAN
#include <sanitizer/asan_interface.h>
#endif
