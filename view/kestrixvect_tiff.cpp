// Vector objects kept in a private tag of a TIFF page.
#include <cstdint>
#include <string>

#include "codecs/tiff/tiffhandler.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"
#include "view/kestrixvect.h"

bool TKestrixVect::SaveObjectsToTIFF(const std::string& FileName, int Page)
{
    TMemoryStream kxv;
    if (!SaveToStreamKXV(&kxv))
        return false;
    TKXTIFFHandler tiff;
    try {
        TKXSafeFileWriter::CheckTarget(FileName);  // before a read that a pipe would hold up
        if (!tiff.ReadFile(FileName) || Page < 0 || Page >= tiff.GetPagesCount())
            return false;
        tiff.SetValueRAW(Page, kxgObjectsTIFFTag, ttByte, kxv.GetSize(), kxv.Memory());
        return tiff.WriteFile(FileName);
    } catch (const EStreamError&) {
        // The file could not be read or replaced: it stays as it was.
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
