// KX_ASAN is defined in address-sanitizer builds, with the sanitizer's interface for marking
// memory that the program's own allocators hold but no caller may touch.
#pragma once

#include <cstddef>
#include <cstdint>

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

namespace Kxcoreutils {

// In the address-sanitizer build, marks the bytes of the allocation [Block, Block + BlockSize)
// that lie outside [Data, Data + Size) as out of bounds; elsewhere it does nothing. The
// allocation is handed back unmarked (ASAN_UNPOISON_MEMORY_REGION) where its memory is not
// the sanitizer's own heap.
inline void KXPoisonAround([[maybe_unused]] uint8_t* Block, [[maybe_unused]] size_t BlockSize,
                           [[maybe_unused]] uint8_t* Data, [[maybe_unused]] size_t Size)
{
#ifdef KX_ASAN
    ASAN_POISON_MEMORY_REGION(Block, static_cast<size_t>(Data - Block));
    ASAN_POISON_MEMORY_REGION(Data + Size, static_cast<size_t>(Block + BlockSize - (Data + Size)));
#endif
}

}  // namespace Kxcoreutils
