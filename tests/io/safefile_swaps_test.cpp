// Edits and saves of a file in a folder whose owner swaps the file, or the folder itself,
// for a link at each step of the save: the linked file stays as it was, and what is saved
// takes the owner and mode of the file read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/pcx/pcx.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "edit_support.h"
#include "test_support.h"
#include "view/kestrixvect.h"
#include "view/optimisegif.h"

namespace {

using kxtest::EditPicture;
using kxtest::Said;

// A file of each kind the edits and saves work on (a DCX of two pages), and others of each
// kind with other pixels, for the files the links lead to: a result made from one of those
// shows.
struct TFixtures : kxtest::TEditFiles {
    TFixtures() : kxtest::TEditFiles(2) {}
    kxtest::TEditFiles Others{2, 3};
};

// What a call that gives its reason said: "" for a success (Done), else the reason.
std::string Outcome(bool Done, const std::string& Why)
{
    if (Done)
        return std::string();
    return Why.empty() ? std::string("failed without a reason") : Why;
}

// What a save said: "" when it succeeded, else the words of what it raised or of its failure.
// An I/O component's GetSaveFailure must say the same.
std::string SaidBy(TKestrixIO& IO, const std::function<bool()>& Run)
{
    try {
        if (Run())
            return "";
        return Outcome(false, IO.GetSaveFailure());
    } catch (const std::exception& e) {
        if (IO.GetSaveFailure() != e.what())
            return std::string(e.what()) + ", but GetSaveFailure says \"" + IO.GetSaveFailure() + "\"";
        return e.what();
    }
}

struct TFile {
    std::string Bytes;
    unsigned Mode = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
    ino_t Ino = 0;
    bool Regular = false;
};

TFile Look(const std::string& Path)
{
    TFile f;
    struct stat st{};
    if (::lstat(Path.c_str(), &st) != 0)
        return f;
    f.Mode = st.st_mode & 07777;
    f.Uid = st.st_uid;
    f.Gid = st.st_gid;
    f.Ino = st.st_ino;
    f.Regular = S_ISREG(st.st_mode);
    if (f.Regular)
        f.Bytes = kxtest::ReadFileBytes(Path);
    return f;
}

// Puts a link to To in the place of Path, and Path's file (or folder) under the name Aside,
// in one step, as the owner of the folder can.
void SwapForALink(const std::string& Path, const std::string& Aside, const std::string& To)
{
    ASSERT_EQ(::symlink(To.c_str(), Aside.c_str()), 0);
    ASSERT_EQ(::renameat2(AT_FDCWD, Aside.c_str(), AT_FDCWD, Path.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
}

// The file Path named another way: "d/./a" for "d/a".
std::string OtherwiseNamed(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return Path.substr(0, slash) + "/." + Path.substr(slash);
}

// The JPEG Source turned into Dest: "" for a success, else what it said.
std::string Transformed(const std::string& Source, const std::string& Dest)
{
    std::string why;
    const bool done =
        Kestrixio::JpegLosslessTransform(Source, Dest, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}, &why);
    return Outcome(done, why);
}

const char* StepName(TKXSafeFileStep S)
{
    switch (S) {
    case TKXSafeFileStep::Look: return "between the look and the open";
    case TKXSafeFileStep::Read: return "at the read";
    case TKXSafeFileStep::Start: return "at the writer's start";
    case TKXSafeFileStep::Commit: return "at the commit";
    }
    return "";
}

}  // namespace

// Every edit and a few saves, with the file or its folder swapped for a link at each of
// their steps (between the look that tells an edit from a copy and the open, the read, the
// writer's start, the commit). The file a link names is never written, read into the result,
// or given another owner or mode: what is saved is what the row makes of the file without a
// swap, and the linked files hold other pixels. An edit whose file was swapped refuses,
// saying why; a save puts its file in the link's place. A swapped folder changes nothing: the
// edit or save goes to the folder it started in. What is saved has the owner (where root runs
// the test) and the mode of the file that was there when it started. Both with unnamed new
// files and with named ones, as on a file system without unnamed files.
TEST(SafeFileSwaps, AFileOrItsFolderSwappedForALinkLeavesTheLinkedFileAlone)
{
    const bool root = ::geteuid() == 0;
    TFixtures fixtures;
    auto picture = EditPicture(12, 8, 1);
    TKestrixIO io;
    io.SetAttachedKXBitmap(picture.get());
    io.GetParams()->IPTC_INFO.AddStringItem(2, 120, "A caption");
    TKestrixVect view;
    view.GetKXBitmap()->Assign(picture.get());
    view.SetObjKind(view.AddNewObject(), kxkLINE);
    struct Row {
        const char* Name;
        const char* Ext;  // of the file edited or saved over
        bool Edit;        // else a save, which reads nothing of the file
        std::function<std::string(const std::string&)> Run;  // "" for a success, else what it said
    };
    const auto byIO = [&](const std::function<bool(const std::string&)>& Run) {
        return [&io, Run](const std::string& F) { return SaidBy(io, [&] { return Run(F); }); };
    };
    const Row rows[] = {
        {"a JPEG transformed in place", "jpg", true,
         [](const std::string& F) {
             std::string why;
             const bool done =
                 Kestrixio::JpegLosslessTransform2(F, Jpegfilt::jtRotate90, false, Jpegfilt::jcCopyAll, TRect{}, &why);
             return Outcome(done, why);
         }},
        {"a JPEG transformed onto itself", "jpg", true,
         [](const std::string& F) { return Transformed(F, F); }},
        {"a JPEG transformed onto itself, named otherwise", "jpg", true,
         [](const std::string& F) { return Transformed(OtherwiseNamed(F), F); }},
        {"a TIFF page inserted", "tif", true, byIO([&](const std::string& F) { return io.InsertToFileTIFF(F) == 3; })},
        {"a TIFF page replaced", "tif", true, byIO([&](const std::string& F) { return io.ReplaceFileTIFF(F) == 2; })},
        {"a TIFF page deleted", "tif", true,
         [](const std::string& F) { return Said([&] { return Kestrixio::DeleteTIFFIm(F, 0) == 1 ? "" : "failed"; }); }},
        {"TIFF pages of the file inserted into itself", "tif", true,
         [](const std::string& F) {
             return Said([&] { return Kestrixio::InsertTIFFImageFile(F, F, F, 1) ? "" : "failed"; });
         }},
        {"TIFF pages of the file inserted into itself, named otherwise", "tif", true,
         [](const std::string& F) {
             const std::string other = OtherwiseNamed(F);
             return Said([&] { return Kestrixio::InsertTIFFImageFile(other, other, F, 1) ? "" : "failed"; });
         }},
        {"TIFF pages of the file inserted into another's, over the file", "tif", true,
         [&](const std::string& F) {
             const std::string first = fixtures.Others.Dir.file("a.tif");
             return Said([&] { return Kestrixio::InsertTIFFImageFile(first, F, F, 1) ? "" : "failed"; });
         }},
        {"a GIF frame inserted", "gif", true, byIO([&](const std::string& F) { return io.InsertToFileGIF(F) == 3; })},
        {"a GIF frame replaced", "gif", true, byIO([&](const std::string& F) { return io.ReplaceFileGIF(F) == 2; })},
        {"a GIF frame deleted", "gif", true,
         [](const std::string& F) { return Said([&] { return Kestrixio::DeleteGIFIm(F, 0) == 1 ? "" : "failed"; }); }},
        {"a GIF frame inserted by the GIF coder", "gif", true,
         [&](const std::string& F) {
             return Said([&] {
                 TProgressRec progress;
                 return Giffilter::_InsertGIFIm(F, picture.get(), *io.GetParams(), progress) == 3 ? "" : "failed";
             });
         }},
        {"a GIF made to loop", "gif", true,
         [](const std::string& F) {
             return Said([&] {
                 Giffilter::_GIFMakeAnimate(F, 3, 0, 0);
                 return "";
             });
         }},
        {"a GIF optimised in place", "gif", true,
         [](const std::string& F) {
             return Said([&] {
                 Kestrixio::KXOptimizeGIF(F, F);
                 return "";
             });
         }},
        {"a DCX page inserted", "dcx", true, byIO([&](const std::string& F) {
             io.InsertToFileDCX(F);
             return !io.Aborting;
         })},
        {"a DCX page deleted", "dcx", true,
         [](const std::string& F) {
             return Said([&] {
                 Kestrixio::DeleteDCXIm(F, 0);
                 return "";
             });
         }},
        {"vector objects kept in a TIFF page", "tif", true,
         [&](const std::string& F) {
             std::string why;
             const bool done = view.SaveObjectsToTIFF(F, 1, &why);
             return Outcome(done, why);
         }},
        {"IPTC put into a JPEG", "jpg", true, byIO([&](const std::string& F) { return io.InjectJpegIPTC(F); })},
        {"EXIF put into a JPEG", "jpg", true, byIO([&](const std::string& F) { return io.InjectJpegEXIF(F); })},
        {"a PNG saved over it", "png", false, byIO([&](const std::string& F) {
             io.SaveToFile(F);
             return !io.Aborting;
         })},
        {"a TIFF saved over it", "tif", false, byIO([&](const std::string& F) {
             io.SaveToFileTIFF(F);
             return !io.Aborting;
         })},
        {"bytes saved over it", "png", false,
         [](const std::string& F) {
             return Said([&] {
                 TKXSafeFileWriter::WriteFile(F, "new bytes", 9);
                 return "";
             });
         }},
        {"layers saved over it", "png", false,
         [&](const std::string& F) {
             return Said([&] {
                 view.LayersSaveToFile(F, -1);
                 return "";
             });
         }},
    };
    // What each row makes of the file without a swap.
    std::vector<std::string> made;
    for (const Row& r : rows) {
        kxtest::TempDir plain;
        const std::string f = plain.file("a." + std::string(r.Ext));
        kxtest::WriteFileBytes(f, fixtures.Bytes(r.Ext));
        EXPECT_EQ(r.Run(f), "") << r.Name;
        made.push_back(kxtest::ReadFileBytes(f));
        EXPECT_TRUE(made.back() != fixtures.Bytes(r.Ext)) << r.Name << " changes nothing";
    }
    const TKXSafeFileStep steps[] = {TKXSafeFileStep::Look, TKXSafeFileStep::Read, TKXSafeFileStep::Start,
                                     TKXSafeFileStep::Commit};
    for (bool named : {false, true}) {
        KXSafeFileAllowUnnamed(!named);
        for (const Row& r : rows)
            for (bool folder : {false, true})
                for (TKXSafeFileStep step : steps) {
                    if (step == TKXSafeFileStep::Read && !r.Edit)
                        continue;  // a save reads nothing
                    SCOPED_TRACE(std::string(r.Name) + (folder ? ", its folder swapped " : ", the file swapped ") +
                                 StepName(step) + (named ? ", named new files" : ", unnamed new files"));
                    // top/d/a.<ext> is the file, of another user where root runs the test; the
                    // folder's owner swaps it for a link to the private file mine/secret.<ext>, or
                    // the folder for a link to the private folder other/, which holds a file of
                    // the same name. Both private files are of the same kind as the file, with
                    // other pixels.
                    kxtest::TempDir top;
                    const std::string dir = top.file("d/"), mine = top.file("mine/"), other = top.file("other/");
                    for (const std::string& d : {dir, mine, other})
                        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
                    const std::string name = "a." + std::string(r.Ext), file = dir + name;
                    const std::string secret = mine + "secret." + r.Ext, hidden = other + name;
                    const std::string before = fixtures.Bytes(r.Ext);
                    kxtest::WriteFileBytes(file, before);
                    for (const std::string& f : {secret, hidden})
                        kxtest::WriteFileBytes(f, fixtures.Others.Bytes(r.Ext));
                    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
                    ASSERT_EQ(::chmod(secret.c_str(), 04755), 0);
                    ASSERT_EQ(::chmod(hidden.c_str(), 0600), 0);
                    if (root)
                        ASSERT_EQ(::chown(file.c_str(), kxtest::UnprivilegedUid(), kxtest::UnprivilegedGid()), 0);
                    const TFile was = Look(file), linked = Look(folder ? hidden : secret);
                    bool swapped = false;
                    KXSafeFileOnStep([&](TKXSafeFileStep S, const std::string& Name) {
                        if (swapped || S != step || Name != file)
                            return;
                        swapped = true;
                        if (folder)
                            SwapForALink(top.file("d"), top.file("aside"), other);
                        else
                            SwapForALink(file, dir + "aside", secret);
                    });
                    const std::string said = r.Run(file);
                    KXSafeFileOnStep(nullptr);
                    if (!swapped) {
                        ADD_FAILURE() << "the step never came";
                        continue;
                    }

                    // The linked file, as it was.
                    const TFile now = Look(folder ? hidden : secret);
                    EXPECT_TRUE(now.Bytes == linked.Bytes) << "the linked file was written";
                    EXPECT_EQ(now.Mode, linked.Mode);
                    EXPECT_EQ(now.Uid, linked.Uid);
                    EXPECT_EQ(now.Gid, linked.Gid);
                    EXPECT_EQ(now.Ino, linked.Ino);
                    EXPECT_EQ(kxtest::DirEntries(folder ? other : mine),
                              std::vector<std::string>{folder ? name : "secret." + std::string(r.Ext)});

                    // The file the edit or save started with: where the swap put it.
                    const std::string started = folder ? top.file("aside/") + name : dir + "aside";
                    const TFile result = Look(folder ? started : file);
                    if (r.Edit && !folder) {
                        // Swapped before the open: refused there; after: at the commit.
                        EXPECT_EQ(said, step == TKXSafeFileStep::Look
                                            ? "Cannot open file \"" + file + "\". Another file took its name in the "
                                                  "folder \"" + dir + "\" as it was opened"
                                            : "Cannot create file \"" + file + "\". Its name in the folder \"" + dir +
                                                  "\" no longer leads to the file that was read: another file took "
                                                  "it while it was edited, and the edit does not replace that one");
                        EXPECT_FALSE(result.Regular) << "the link was replaced";
                        EXPECT_TRUE(Look(started).Bytes == before) << "the file read changed";
                        EXPECT_EQ(kxtest::DirEntries(dir), (std::vector<std::string>{name, "aside"}));
                        continue;
                    }
                    EXPECT_EQ(said, "");
                    EXPECT_TRUE(result.Regular) << "the link stays";
                    EXPECT_TRUE(result.Bytes == made[size_t(&r - rows)]) << "not what the row makes of the file";
                    EXPECT_EQ(result.Mode, was.Mode);
                    EXPECT_EQ(result.Uid, was.Uid);
                    EXPECT_EQ(result.Gid, was.Gid);
                    if (folder) {
                        EXPECT_EQ(kxtest::DirEntries(top.file("aside/")), std::vector<std::string>{name});
                    } else {
                        EXPECT_TRUE(Look(started).Bytes == before) << "the file moved aside changed";
                        EXPECT_EQ(kxtest::DirEntries(dir), (std::vector<std::string>{name, "aside"}));
                    }
                }
    }
    KXSafeFileAllowUnnamed(true);
}

