// What the multi-image I/O component needs of a thumbnail view: an interface declared
// here and implemented by the view, so that io/ never includes the view layer. The
// component reaches it from a TKXView through a cross cast; the view's paint locks,
// bitmap-change registrations, Update and ImageChange come from TKXView itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/color.h"

class TKXBitmap;
class TStream;

class IKXMViewHost {
public:
    // Number of items.
    virtual int MViewImageCount() = 0;
    // The selected item, -1 when none.
    virtual int MViewSelectedIndex() = 0;
    // Inserts an empty item at Index (appends past the end) without touching the
    // selection; the view logs and announces the insert.
    virtual void MViewInsertImage(int Index) = 0;
    // Deletes item Index; logged and announced.
    virtual void MViewDeleteImage(int Index) = 0;
    // Stores a copy of Bitmap as item Index's picture.
    virtual void MViewStoreImage(int Index, TKXBitmap* Bitmap) = 0;
    // The same for a picture the caller drops once the call returns: the view may keep it
    // without a second copy in memory while the caller still holds the first.
    virtual void MViewHandOverImage(int Index, TKXBitmap* Bitmap) { MViewStoreImage(Index, Bitmap); }
    // Copies item Index's picture into Bitmap (loading it first when it is named only).
    virtual void MViewCopyImage(int Index, TKXBitmap* Bitmap) = 0;
    // Display time in milliseconds.
    virtual int MViewDelayTime(int Index) = 0;
    virtual void MViewSetDelayTime(int Index, int Milliseconds) = 0;
    virtual void MViewSetImageBackground(int Index, TColor Color) = 0;
    // Loads a single-image file into item Index through the view's own loader, as format
    // FormatId (0: by content, else by the name's extension); false when the load failed,
    // the item then holding the rows its reader kept (a file cut short), else the
    // wrong-image placeholder. With a WebAddress the file is a downloaded copy of it,
    // reachable only while the call runs: the records name the address instead, and a
    // failed load that kept no rows deletes the item with no wrong-image event. Why takes
    // the loader's reason of a failed load.
    virtual bool MViewSetImageFromFile(int Index, const std::string& FileName, int FormatId,
                                       const std::string& WebAddress, std::string& Why) = 0;
    // The operation being announced: 0 none, 1 insert, 2 delete, 3 move, 4 swap, with the
    // item index and the second index of a move or a swap.
    virtual void MViewLastOp(int& Op, int& Index, int& P1) = 0;
    // The bytes the view's image store takes for a picture of Width x Height of BitsPerPixel,
    // with or without alpha, as the view keeps it (a thumbnail where it keeps thumbnails); -1
    // for one it cannot hold.
    virtual int64_t MViewStoredBytes(int Width, int Height, int BitsPerPixel, bool HasAlpha) = 0;
    // The temporary folder of the view's image store (where its first picture makes it) and
    // the room of its disk, as Kxcoreutils::KXFolderRoom gives it; false where it cannot be told.
    virtual bool MViewStoreRoom(std::string& Folder, int64_t& Free, int64_t& Disk) = 0;
    // Reserves room in the view's image store for pictures whose blocks take Bytes together
    // (MViewStoredBytes), so that storing them needs no growth; raises the store's file error
    // where the disk cannot give it.
    virtual void MViewPrepareSpace(int64_t Bytes) = 0;

protected:
    ~IKXMViewHost() = default;
};
