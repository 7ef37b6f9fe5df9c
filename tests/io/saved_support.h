// The bytes of a small picture saved by the I/O component, for tests that need a file of
// one format to hand to another's reader.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "test_support.h"

namespace kxiotest {

// A black picture of W x H pixels saved as Dir's file Name (its ending picks the writer).
inline std::string SavedBytes(const kxtest::TempDir& Dir, const std::string& Name, int W, int H)
{
    TKXBitmap picture(W, H, kx24RGB);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&picture);
    io.SaveToFile(Dir.file(Name));
    EXPECT_FALSE(io.Aborting) << Name;
    return kxtest::ReadFileBytes(Dir.file(Name));
}

}  // namespace kxiotest
