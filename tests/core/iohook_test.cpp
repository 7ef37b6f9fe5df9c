// The I/O hook: calls reach whatever the I/O layer installed, and answer false before.
#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "core/iohook.h"
#include "platform/stream.h"

namespace {

// Stands in for the I/O layer: "loads" a 2 x 1 image and records what it was asked.
class FakeImageIO : public IKXImageIO {
public:
    bool LoadFromStreamFormat(TStream*, int FileFormat, TKXBitmap* Dest) override
    {
        lastFormat = FileFormat;
        Dest->Allocate(2, 1, kx24RGB);
        return true;
    }
    bool SaveToStream(TStream* Stream, int FileFormat, TKXBitmap*) override
    {
        lastFormat = FileFormat;
        Stream->WriteBuffer("PNG", 3);
        return true;
    }
    bool LoadFromFile(const std::string& FileName, TKXBitmap*) override
    {
        lastFile = FileName;
        return false;
    }
    int lastFormat = 0;
    std::string lastFile;
};

}  // namespace

TEST(ImageIOHook, RoutesToTheInstalledLayer)
{
    TKXBitmap b;
    TMemoryStream ms;
    EXPECT_FALSE(Kxcoreutils::KXLoadImageFromStream(&ms, 8, &b));
    FakeImageIO fake;
    Kxcoreutils::KXSetImageIO(&fake);
    EXPECT_TRUE(Kxcoreutils::KXLoadImageFromStream(&ms, 8, &b));
    EXPECT_EQ(fake.lastFormat, 8);
    EXPECT_EQ(b.GetWidth(), 2);
    EXPECT_TRUE(Kxcoreutils::KXSaveImageToStream(&ms, 5, &b));
    EXPECT_EQ(ms.GetSize(), 3);
    EXPECT_FALSE(Kxcoreutils::KXLoadImageFromFile("x.png", &b));
    EXPECT_EQ(fake.lastFile, "x.png");
    Kxcoreutils::KXSetImageIO(nullptr);
    EXPECT_FALSE(Kxcoreutils::KXSaveImageToStream(&ms, 5, &b));
}
