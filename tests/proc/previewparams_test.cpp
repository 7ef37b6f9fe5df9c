// The preview dialog's parameter block (bytes, files, keys) and the processor's side of
// the dialog, driven through a stand-in dialog.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "proc/kestrixproc.h"
#include "proc/previewdialog.h"
#include "proc/previewparams.h"
#include "test_support.h"
#include "view/kestrixview.h"

namespace {

std::string Block(TIPDialogParams& P)
{
    TMemoryStream s;
    P.SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

// The defaults written by Python's struct module, field by field.
const char* const kReferenceScript = R"(import struct, sys
b = bytearray(221)
struct.pack_into('<i', b, 60, 1)
b[87:90] = b'\xff\xff\xff'
b[93:96] = b'\xff\xff\xff'
struct.pack_into('<ii', b, 104, 150, 150)
b[112:115] = b'\xff\xff\xff'
b[120] = 1
struct.pack_into('<iiiid', b, 124, 0, 0, 150, 150, 1.7)
b[148] = 1
struct.pack_into('<ii', b, 152, 10, 10)
struct.pack_into('<i', b, 172, 1)
struct.pack_into('<dd', b, 180, 0.0, 1.0)
struct.pack_into('<ii', b, 196, 1, 4)
struct.pack_into('<iiii', b, 204, -1, -1, -1, -1)
b[220] = 1
sys.stdout.buffer.write(bytes(b))
)";

}  // namespace

TEST(PreviewParamsInterop, DefaultBlockEqualsStructReferenceAndLoadsBack)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("ref.py"), kReferenceScript);
    std::string ref;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("ref.py"), &ref), 0);
    TIPDialogParams p;
    const std::string ours = Block(p);
    ASSERT_EQ(ours.size(), 221u);
    EXPECT_EQ(ours, ref);
    EXPECT_EQ(ours.substr(140, 8), std::string("\x33\x33\x33\x33\x33\x33\xFB\x3F", 8));

    // Every field changed, then the block read into a fresh object and written again.
    for (const char* key : {"CONTRAST_CONTRAST", "HSL_L", "BUMPMAP_SRC", "WAVE_PHASE", "FFT_BOTTOM"})
        p.SetProperty(key, "-123456");
    p.SetProperty("LENS_REF", "2.25");
    p.SetProperty("BUMPMAP_AUTO", "0");
    p.SetProperty("EQUALIZATION_EQDOWN", "7,8,9");
    p.SetProperty("USERFILTER_VALUES22", "-5");
    p.Unused[3] = 0xAB;
    const std::string changed = Block(p);
    kxtest::TBytesStream in(changed);
    TIPDialogParams q;
    q.LoadFromStream(&in);
    EXPECT_EQ(Block(q), changed);
    EXPECT_EQ(q.GetProperty("USERFILTER_VALUES22"), "-5");
    EXPECT_EQ(q.GetProperty("EQUALIZATION_EQDOWN"), "7,8,9");
    EXPECT_EQ(static_cast<uint8_t>(changed[123]), 0xAB);
}

TEST(PreviewParams, ShortStreamsFillOnlyTheirBytesAndNonZeroBooleansReadTrue)
{
    TIPDialogParams ref;
    const std::string full = Block(ref);
    for (int n : {0, 1, 44, 61, 120, 147, 220}) {
        TIPDialogParams p;
        p.SetProperty("RGB_R", "99");
        p.SetProperty("FFT_GRAYSCALE", "0");
        const std::string before = Block(p);
        kxtest::TBytesStream in(std::string(static_cast<size_t>(n), '\x02'));
        p.LoadFromStream(&in);
        const std::string after = Block(p);
        std::string want = before;
        for (int i = 0; i < n; ++i)
            want[static_cast<size_t>(i)] = '\x02';
        // A Boolean byte of 2 reads as True and is written back as 1.
        for (int b : {120, 148, 164, 220})
            if (b < n)
                want[static_cast<size_t>(b)] = '\x01';
        EXPECT_EQ(after, want) << n;
    }
}

TEST(PreviewParams, KeysFollowTheirTypes)
{
    TIPDialogParams p;
    EXPECT_EQ(p.GetProperty("lens_ref"), "1.7");
    p.SetProperty("LENS_REF", "2,5");
    EXPECT_EQ(p.LENS_REF, 2.5);
    p.SetProperty("LENS_REF", "abc");
    EXPECT_EQ(p.LENS_REF, 1.7);
    p.SetProperty("ROTATE_ANGLE", "abc");
    EXPECT_EQ(p.ROTATE_ANGLE, 0.0);
    EXPECT_EQ(p.GetProperty("BUMPMAP_COL"), "255,255,255");
    p.SetProperty("Bumpmap_Col", "1,2,3");
    EXPECT_EQ(p.BUMPMAP_COL.r, 1);
    EXPECT_EQ(p.BUMPMAP_COL.g, 2);
    EXPECT_EQ(p.BUMPMAP_COL.b, 3);
    EXPECT_EQ(p.GetProperty("FFT_GRAYSCALE"), "1");
    p.SetProperty("WAVE_REFLECT", "true");
    EXPECT_TRUE(p.WAVE_REFLECT);
    p.SetProperty("MORPH_WINSIZE", "x7");
    EXPECT_EQ(p.MORPH_WINSIZE, 0);
    // Control characters vanish from keys and values.
    p.SetProperty("WAVE_\tAMPLITUDE\n", "4\r2");
    EXPECT_EQ(p.WAVE_AMPLITUDE, 42);

    p.SetProperty("USERFILTER_VALUES02", "17");
    EXPECT_EQ(p.USERFILTER.Values[0][2], 17);
    p.USERFILTER.Values[2][1] = -9;
    EXPECT_EQ(p.GetProperty("USERFILTER_VALUES21"), "-9");
    p.SetProperty("USERFILTER_DIVISOR", "16");
    EXPECT_EQ(p.USERFILTER.Divisor, 16);

    const std::string before = Block(p);
    for (const char* key : {"NO_SUCH_KEY", "", "USERFILTER_VALUES", "USERFILTER_VALUES0", "USERFILTER_VALUES30",
                            "USERFILTER_VALUES03", "USERFILTER_VALUES012", "USERFILTER_VALUES0X",
                            "USERFILTER_VALUES0123456789ABCDEF", "LENS_REF ", "LENS"}) {
        EXPECT_EQ(p.GetProperty(key), "INVALID PROPERTY") << key;
        p.SetProperty(key, "5");
    }
    EXPECT_EQ(Block(p), before);
}

TEST(PreviewParams, TextsAreTheSameUnderACommaLocale)
{
    kxtest::TempDir dir;
    if (kxtest::RunCommand("localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no locale compiler";
    const char* oldPath = std::getenv("LOCPATH");
    const std::string keepPath = oldPath ? oldPath : "";
    setenv("LOCPATH", dir.path().c_str(), 1);
    const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    TIPDialogParams p;
    const std::string got = p.GetProperty("lens_ref");
    p.SetProperty("GAMMACORRECTION_VALUE", "2.5");
    const double gamma = p.GAMMACORRECTION_VALUE;
    std::setlocale(LC_ALL, oldLocale.c_str());
    if (oldPath)
        setenv("LOCPATH", keepPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    EXPECT_EQ(got, "1.7");
    EXPECT_EQ(gamma, 2.5);
}

TEST(PreviewParams, FilesRoundTripAndAFailedSaveKeepsTheOldFile)
{
    kxtest::TempDir dir;
    const std::string name = dir.file("p.ipd");
    EXPECT_THROW(TIPDialogParams().LoadFromFile(name), EFOpenError);

    TIPDialogParams p;
    p.SetProperty("SHARPEN_SIZE", "9");
    p.SaveToFile(name);
    const std::string saved = kxtest::ReadFileBytes(name);
    EXPECT_EQ(saved, Block(p));
    TIPDialogParams q;
    q.LoadFromFile(name);
    EXPECT_EQ(q.SHARPEN_SIZE, 9);

    // The disk "fills" after 100 bytes: the save fails and the old file stays whole.
    p.SetProperty("SHARPEN_SIZE", "11");
    {
        kxtest::FileSizeLimit limit;
        limit.Set(100);
        EXPECT_THROW(p.SaveToFile(name), EStreamError);
        limit.Lift();
    }
    EXPECT_EQ(kxtest::ReadFileBytes(name), saved);
    EXPECT_EQ(kxtest::DirEntries(dir.path()).size(), 1u);
}

// ---------------------------------------------------------------------------
// DoPreviews through a stand-in dialog

namespace {

struct DialogLog {
    int Created = 0, Executed = 0;
    TKXPreviewDialogSetup Setup;
    std::string Received;  // the source image as given, dumped
};

// Accepts (or cancels) at once; on accept it inverts every pixel of its image.
class FakeDialog : public IKXPreviewDialog {
public:
    FakeDialog(DialogLog& Log, bool Accept) : FLog(Log), FAccept(Accept) { ++Log.Created; }
    void Setup(const TKXPreviewDialogSetup& S) override { FLog.Setup = S; }
    TKXBitmap* SourceImage() override { return &FImage; }
    void UpdateViews() override
    {
        FLog.Received = std::to_string(FImage.GetPixelFormat()) + ":" + std::to_string(FImage.GetWidth()) + "x" +
                        std::to_string(FImage.GetHeight());
    }
    QWidget* Form() override { return nullptr; }
    bool Execute() override
    {
        ++FLog.Executed;
        if (!FAccept)
            return false;
        for (int y = 0; y < FImage.GetHeight(); ++y) {
            uint8_t* row = FImage.GetScanLine(y);
            for (int i = 0; i < FImage.GetWidth() * 3; ++i)
                row[i] = static_cast<uint8_t>(255 - row[i]);
        }
        return true;
    }
    std::string MacroText() override { return "NEGATIVE"; }
    std::string OperationName() override { return "Negative"; }
    bool LockPreview() override { return true; }

private:
    DialogLog& FLog;
    bool FAccept;
    TKXBitmap FImage;
};

class DialogScope {
public:
    DialogScope(DialogLog& Log, bool Accept)
    {
        Kestrixproc::KXSetPreviewDialogFactory(
            [&Log, Accept](TKestrixProc*) { return std::make_unique<FakeDialog>(Log, Accept); });
    }
    ~DialogScope() { Kestrixproc::KXSetPreviewDialogFactory({}); }
};

void Pattern(TKXBitmap* B)
{
    for (int y = 0; y < B->GetHeight(); ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int x = 0; x < B->GetWidth() * 3; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
}

}  // namespace

TEST(KestrixProcPreviews, TinyImagesAndMissingDialogsGiveFalseAfterFinishing)
{
    DialogLog log;
    TKestrixProc proc;
    int finished = 0;
    proc.OnFinishWork = [&](TObject*) { ++finished; };
    proc.GetKXBitmap()->Allocate(1, 1, kx24RGB);
    {
        DialogScope scope(log, true);
        EXPECT_FALSE(proc.DoPreviews(PreviewEffect(peAll)));
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.Created, 0);
    // No dialog installed: the same answer for a normal image.
    proc.GetKXBitmap()->Allocate(20, 10, kx24RGB);
    EXPECT_FALSE(proc.DoPreviews(PreviewEffect(peAll)));
    EXPECT_EQ(finished, 2);
}

TEST(KestrixProcPreviews, AcceptPutsTheResultBackAndCancelChangesNothing)
{
    TKestrixProc proc;
    TKXBitmap* img = proc.GetKXBitmap();
    img->Allocate(12, 8, kx8g);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            img->SetPixels_kx8(x, y, static_cast<uint8_t>(x * 20 + y));
    proc.SetReBackground(0x123456);
    proc.SetFilterFolder("/tmp/filters");
    const std::string before(reinterpret_cast<const char*>(img->GetScanLine(0)), 12);
    {
        DialogLog log;
        DialogScope scope(log, false);
        EXPECT_FALSE(proc.DoPreviews(PreviewEffect(peLens) | PreviewEffect(peWave)));
        EXPECT_EQ(log.Executed, 1);
        EXPECT_EQ(log.Received, std::to_string(kx24RGB) + ":12x8");
        EXPECT_EQ(log.Setup.Effects, PreviewEffect(peLens) | PreviewEffect(peWave));
        EXPECT_EQ(log.Setup.Params, proc.GetIPDialogParams());
        EXPECT_EQ(log.Setup.Background, TColor(0x123456));
        EXPECT_EQ(log.Setup.FilterFolder, "/tmp/filters");
        EXPECT_EQ(log.Setup.Processor, &proc);
        EXPECT_FALSE(log.Setup.LockPreview);
    }
    EXPECT_EQ(img->GetPixelFormat(), kx8g);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img->GetScanLine(0)), 12), before);
    EXPECT_EQ(proc.GetUndoCount(), 0);

    DialogLog log;
    DialogScope scope(log, true);
    bool okEvent = false;
    proc.OnPreviewOK = [&](TObject*) { okEvent = true; };
    EXPECT_TRUE(proc.DoPreviews(PreviewEffect(peAll)));
    EXPECT_TRUE(okEvent);
    EXPECT_EQ(proc.GetMacrosText(), "NEGATIVE");
    EXPECT_EQ(proc.GetUndoCaptions(0), "Negative");
    EXPECT_EQ(proc.GetPRPreviewParams() & (1u << prppDefaultLockPreview), 1u << prppDefaultLockPreview);
    ASSERT_EQ(img->GetPixelFormat(), kx24RGB);
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(img->GetPixels_kx24RGB(x, 3).g, 255 - (x * 20 + 3));
}

TEST(KestrixProcPreviews, EllipticSelectionChangesOnlyItsInside)
{
    TKestrixView v;
    v.SetBounds(0, 0, 80, 80);
    v.GetKXBitmap()->Allocate(40, 30, kx24RGB);
    Pattern(v.GetKXBitmap());
    v.Update();
    v.SelectionBase = kxsbBitmap;
    v.SelectEllipse(20, 15, 16, 12, kxspReplace);
    TKXMask* mask = v.GetSelectionMask();
    ASSERT_FALSE(mask->IsEmpty());
    TKXBitmap before;
    before.Assign(v.GetKXBitmap());

    DialogLog log;
    DialogScope scope(log, true);
    EXPECT_TRUE(v.GetKestrixProc()->DoPreviews(PreviewEffect(peAll)));
    const std::string boxSize = std::to_string(mask->X2 - mask->X1 + 1) + "x" + std::to_string(mask->Y2 - mask->Y1 + 1);
    EXPECT_EQ(log.Received, std::to_string(kx24RGB) + ":" + boxSize);
    int inside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TRGB a = before.GetPixels_kx24RGB(x, y), b = v.GetKXBitmap()->GetPixels_kx24RGB(x, y);
            if (mask->GetPixel(x, y)) {
                ++inside;
                EXPECT_EQ(b.r, 255 - a.r) << x << "," << y;
            } else {
                EXPECT_TRUE(a == b) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 100);
    // The corners of the ellipse's box are outside it and stayed.
    EXPECT_FALSE(mask->GetPixel(mask->X1, mask->Y1));
}
