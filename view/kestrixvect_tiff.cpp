// Vector objects kept in a private tag of a TIFF page.
#include <cstdint>
#include <string>

#include "codecs/tiff/tiffhandler.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "view/kestrixvect.h"

bool TKestrixVect::SaveObjectsToTIFF(const std::string& FileName, int Page, std::string* Failure)
{
    if (Failure)
        Failure->clear();
    TMemoryStream kxv;
    if (!SaveToStreamKXV(&kxv))
        return false;
    TKXTIFFHandler tiff;
    try {
        // An edit: read through the one descriptor it opened (a file that is not a regular
        // one is refused before), and replaced only while its name still leads there.
        TKXSafeFileEdit file(FileName);
        if (!tiff.ReadStream(file.Source()) || Page < 0 || Page >= tiff.GetPagesCount())
            return false;
        tiff.SetValueRAW(Page, kxgObjectsTIFFTag, ttByte, kxv.GetSize(), kxv.Memory());
        if (!tiff.WriteStream(file.Stream())) {
            if (Failure)
                *Failure = file.Stream()->WriteFailure();
            return false;
        }
        file.Commit();
        return true;
    } catch (const EStreamError& e) {
        // The file could not be read or replaced: it stays as it was.
        if (Failure)
            *Failure = e.what();
        return false;
    }
}

bool TKestrixVect::LoadObjectsFromTIFF(const std::string& FileName, int Page)
{
    TKXTIFFHandler tiff;
    if (!tiff.ReadFile(FileName))
        return false;
    const int tag = tiff.FindTag(Page, kxgObjectsTIFFTag);
    if (tag < 0)
        return false;
    const std::string bytes = tiff.GetString(Page, tag);
    TMemoryStream kxv;
    kxv.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    kxv.SetPosition(0);
    return LoadFromStreamKXV(&kxv);
}
