#include "codecs/codecimage.h"

#include <climits>
#include <cstdint>
#include <new>

#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "proc/quantizer.h"
#include "proc/reduce.h"

namespace Kestrixio {

std::string KXGroupedDigits(int64_t N)
{
    std::string s = std::to_string(N);
    for (int i = static_cast<int>(s.size()) - 3; i > (N < 0 ? 1 : 0); i -= 3)
        s.insert(static_cast<size_t>(i), ",");
    return s;
}

std::string KXOverPixelLimit(int64_t Width, int64_t Height)
{
    return std::to_string(Width) + " x " + std::to_string(Height) + " is over the limit of " +
           KXGroupedDigits(kxgMaxImagePixels) + " pixels";
}

std::string KXOverAnimationLimit(int64_t Frames, int64_t Width, int64_t Height)
{
    return std::string("its first ") + (Frames == 1 ? "frame" : KXGroupedDigits(Frames) + " frames") +
           " on a screen of " + std::to_string(Width) + " x " + std::to_string(Height) +
           (Frames == 1 ? " passes" : " pass") + " the limit of " + KXGroupedDigits(kxgMaxAnimationPixels) +
           " pixels for the frames of one animation";
}

std::string KXKindNotRead(const std::string& Kind, bool Plural)
{
    return Kind + (Plural ? ", which are not read" : ", which is not read");
}

bool KXCodecAllocate(TKXBitmap* Bitmap, int64_t Width, int64_t Height, TKXPixelFormat Format, TProgressRec& Progress)
{
    if (Width < 1 || Height < 1) {
        Progress.Refuse("its size, " + std::to_string(Width) + " x " + std::to_string(Height) + ", holds no pixel");
        return false;
    }
    int64_t pixels = 0;
    if (Width > INT32_MAX || Height > INT32_MAX || __builtin_mul_overflow(Width, Height, &pixels) ||
        pixels > kxgMaxImagePixels) {
        Progress.Refuse(KXOverPixelLimit(Width, Height));
        return false;
    }
    bool allocated = false;
    try {
        Bitmap->Allocate(static_cast<int>(Width), static_cast<int>(Height), Format);
        allocated = true;
    } catch (const EOutOfMemory&) {
    } catch (const std::bad_alloc&) {
    }
    if (!allocated)
        Progress.Refuse("there is no memory for its " + std::to_string(Width) + " x " + std::to_string(Height) +
                        " pixels");
    else
        Progress.Wrote(0);  // the picture holds no row yet
    return allocated;
}

bool KXDataCanFill(int64_t RasterBytes, int64_t Bytes, int64_t Out, int64_t In)
{
    if (Bytes < 0 || RasterBytes <= 0)
        return true;
    int64_t need = 0, have = 0;
    if (__builtin_mul_overflow(RasterBytes, In, &need))
        return false;
    if (__builtin_mul_overflow(Bytes, Out, &have) || __builtin_mul_overflow(have, kxCutShare, &have))
        return true;
    return need <= have;
}

std::string KXDataFillsTooLittle(const std::string& Data, const std::string& Pixels)
{
    static_assert(kxCutShare == 32, "the share is worded as an ordinal");
    return Data + " could fill less than a 32nd of " + Pixels;
}

std::unique_ptr<TKXBitmap> KXCodecCopyAs(TKXBitmap* Source, TKXPixelFormat Format)
{
    auto c = std::make_unique<TKXBitmap>();
    c->SetLocation(kxMemory);
    c->Assign(Source);
    if (c->GetPixelFormat() != Format)
        c->ConvertToPixelFormat(Format);
    return c;
}

bool KXCodecOneBitCopy(TKXBitmap* Source, std::unique_ptr<TKXBitmap>& Copy, TRGB (&Table)[2])
{
    Copy = Kestrixproc::_ConvertTo1bitEx(Source, Table[0], Table[1]);
    if (Copy)
        return !(Table[0] == TRGB{0, 0, 0} && Table[1] == TRGB{255, 255, 255});
    Copy = KXCodecCopyAs(Source, kx1g);
    if (Kestrixproc::OneColourTable(Source, Table))
        return true;
    Table[0] = TRGB{0, 0, 0};
    Table[1] = TRGB{255, 255, 255};
    return false;
}

TKXBitmap* KXCodecConvertedCopy(TKXBitmap* Source, TKXPixelFormat Format, std::unique_ptr<TKXBitmap>& Copy)
{
    if (Source->GetPixelFormat() == Format)
        return Source;
    Copy = KXCodecCopyAs(Source, Format);
    return Copy.get();
}

}  // namespace Kestrixio
