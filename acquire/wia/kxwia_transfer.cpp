// TKXWia's transfers: the banded-data callback that gathers each page, the page decoder,
// Transfer itself with the camera's capture, and item thumbnails.
#include <algorithm>
#include <cstring>
#include <exception>

#include <QtGlobal>

#include "acquire/wia/kxwia.h"
#include "codecs/bmp/bmp.h"
#include "codecs/ioparams.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/png/png.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/kestrixio.h"
#include "platform/safefile.h"

using namespace Kxwia;

namespace {

// A header may announce any size: the first reservation stops here, the rest grows.
constexpr size_t kWiaReserveCap = size_t(64) << 20;

class TWiaDataCallBack final : public TKXWiaObject<IWiaDataCallback> {
public:
    TWiaDataCallBack(TKXWia* Wia, TKXWiaOnProgress Progress) : FWia(Wia), FProgress(std::move(Progress)) {}

    HRESULT BandedDataCallback(int32_t Message, int32_t, int32_t PercentComplete, int32_t, int32_t Length, int32_t,
                               int32_t, uint8_t* Buffer) override
    {
        if (!FWia)
            return S_FALSE;
        try {
            return Handle(Message, PercentComplete, Length, Buffer);
        } catch (...) {
            // Given back to the caller of Transfer once the provider has returned.
            if (!FError)
                FError = std::current_exception();
            Drop();
            return S_FALSE;
        }
    }

    // No more pages after the transfer ended, whatever the provider keeps.
    void Detach() { FWia = nullptr; }
    bool Oversize() const { return FOversize; }
    std::exception_ptr Error() const { return FError; }

private:
    void Drop()
    {
        FHeaderReceived = false;
        FData.clear();
    }

    HRESULT Handle(int32_t Message, int32_t PercentComplete, int32_t Length, uint8_t* Buffer)
    {
        HRESULT result = S_OK;
        switch (Message) {
        case IT_MSG_DATA_HEADER:
            // A short header says nothing.
            if (Buffer && Length >= static_cast<int32_t>(sizeof(WIA_DATA_CALLBACK_HEADER))) {
                std::memcpy(&FHeader, Buffer, sizeof FHeader);
                FHeaderReceived = true;
                FData.clear();
                if (FHeader.lBufferSize > 0)
                    FData.reserve(std::min(static_cast<size_t>(FHeader.lBufferSize), kWiaReserveCap));
            }
            break;
        case IT_MSG_DATA:
            // Data before a header belong to no page.
            if (!FHeaderReceived || !Buffer || Length <= 0)
                break;
            if (static_cast<uint64_t>(FData.size()) + static_cast<uint64_t>(Length) >
                static_cast<uint64_t>(std::max<int64_t>(0, KXWiaMaxPageBytes))) {
                FOversize = true;
                Drop();
                return S_FALSE;
            }
            FData.insert(FData.end(), Buffer, Buffer + Length);
            break;
        case IT_MSG_TERMINATION:
        case IT_MSG_NEW_PAGE:
            if (FHeaderReceived && !FWia->GetPage(&FHeader, FData.data(), FData.size()))
                result = S_FALSE;
            Drop();
            break;
        default: break;
        }
        if (FProgress)
            result = FProgress(PercentComplete) ? S_OK : S_FALSE;
        return result;
    }

    TKXWia* FWia;
    TKXWiaOnProgress FProgress;
    WIA_DATA_CALLBACK_HEADER FHeader{};
    std::vector<uint8_t> FData;
    bool FHeaderReceived = false;
    bool FOversize = false;
    std::exception_ptr FError;
};

// A JPEG page's record is taken whole; other pages give their size, depth and resolution.
void CopyPageParams(TIOParamsVals& Page, TIOParamsVals* To, bool Whole)
{
    if (!To)
        return;
    if (Whole) {
        To->Assign(&Page);
        return;
    }
    To->SetDpiX(Page.DPIX);
    To->SetDpiY(Page.DPIY);
    To->BITSPERSAMPLE = Page.BITSPERSAMPLE;
    To->SAMPLESPERPIXEL = Page.SAMPLESPERPIXEL;
    To->WIDTH = Page.WIDTH;
    To->HEIGHT = Page.HEIGHT;
}

}  // namespace

bool TKXWia::GetPage(const WIA_DATA_CALLBACK_HEADER* Header, const uint8_t* Data, size_t DataLen)
{
    if (!Header)
        return true;
    // The decoders read exactly the page's bytes.
    TKXMemStream stream(const_cast<uint8_t*>(Data), Data ? static_cast<int64_t>(DataLen) : 0);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params(nullptr);
    TKXBitmap page;
    const GUID& format = Header->guidFormatID;
    bool known = true;
    const bool jpeg = format == WiaImgFmt_JPEG;
    if (format == WiaImgFmt_MEMORYBMP || format == WiaImgFmt_BMP) {
        std::unique_ptr<TKXMask> alpha;
        bool truncated = false;
        Bmpfilt::BMPReadRecord(&stream, &page, 0, params, progress, false, format == WiaImgFmt_MEMORYBMP, alpha, true,
                               truncated);
    } else if (jpeg) {
        Jpegfilt::ReadJPegStream(&stream, nullptr, &page, params, progress, false, false, true, false, true);
    } else if (format == WiaImgFmt_PNG) {
        // Cameras hand over their files as they are, PNG among them.
        bool truncated = false;
        Pngfilt::ReadPNGRecord(&stream, &page, params, progress, false, truncated);
    } else if (format == WiaImgFmt_TIFF) {
        int pages = 0;
        std::unique_ptr<TKXMask> alpha;
        Tiffilt::TIFFReadStream(&page, &stream, pages, &params, progress, false, alpha, false, true, false);
    } else {
        known = false;
    }
    if (!DumpFileName.empty()) {
        try {
            TKXSafeFileWriter::WriteFile(DumpFileName, Data, Data ? static_cast<int64_t>(DataLen) : 0);
        } catch (const std::exception& e) {
            qWarning("The page could not be written to %s: %s", DumpFileName.c_str(), e.what());
        }
    }
    if (!known || aborting || page.GetWidth() <= 0 || page.GetHeight() <= 0) {
        qWarning("An acquired page in format %s was not decoded", GUIDToString(format).c_str());
        return true;
    }
    TKXBitmap* target = &page;
    if (TargetBitmap) {
        TargetBitmap->Assign(&page);
        target = TargetBitmap;
    }
    ++FPagesDecoded;
    if (OnPageAcquired) {
        TIOParamsVals* p = nullptr;
        OnPageAcquired(target, p);
        CopyPageParams(params, p, jpeg);
    }
    PageResolution.DpiX = params.DPIX;
    PageResolution.DpiY = params.DPIY;
    if (auto* io = dynamic_cast<TKestrixIO*>(FOwner))
        CopyPageParams(params, io->GetParams(), jpeg);
    return true;
}

bool TKXWia::Transfer(TKXWiaItem* Item, bool Multi)
{
    FPagesDecoded = 0;
    if (!FDevMgr)
        return false;
    ConnectToDefault();
    if (!FRoot || !FRoot->WiaItem)
        return false;
    TKXWiaItem* item = Item;
    if (!GetDefaultItem(item, false) && !CaptureNewPicture)
        return false;
    if (item) {
        // A device that refuses the multi-page medium transfers page by page.
        if (!Multi || !WriteProperty(WIA_IPA_TYMED, TKXVariant::I4(TYMED_MULTIPAGE_CALLBACK), item))
            WriteProperty(WIA_IPA_TYMED, TKXVariant::I4(TYMED_CALLBACK), item);
    }
    TKXComPtr<IWiaItem> xfer = item ? item->WiaItem : TKXComPtr<IWiaItem>();
    const TKXWiaDeviceInfo* device = GetDevicesInfo(CurrentDeviceIndex);
    const bool camera = device && device->DeviceType == kxwDigitalCamera;
    // Only a picture this transfer took is deleted after it: a camera that took none
    // transfers a picture it already held.
    bool captured = false;
    if (CaptureNewPicture) {
        FLastDeviceEvent = kxeNone;
        TKXComPtr<IWiaItem> made;
        captured = FRoot->WiaItem->DeviceCommand(0, WIA_CMD_TAKE_PICTURE, made.Put()) == S_OK;
        if (camera && !captured) {
            // A camera that took no picture (its driver cannot take any, or this one failed)
            // announces none: its last picture is transferred without waiting, and the tree
            // stays as it is, with the items a caller may hold.
            if (TKXComPtr<IWiaItem> last = LastImageOnDevice())
                xfer = last;
        } else if (camera) {
            for (int i = 0; i < 50; ++i) {
                FRoot->WiaItem->DeviceCommand(0, WIA_CMD_SYNCHRONIZE, made.Put());
                if (FLastDeviceEvent != kxeNone)
                    break;
                PauseForEvent(100);
                if (FLastDeviceEvent != kxeNone)
                    break;
            }
            UpdateItems();
            TKXWiaItem* last = nullptr;
            if (GetDefaultItem(last, true))
                xfer = last->WiaItem;
        }
        if (made)
            xfer = made;
    }
    if (!xfer)
        return false;
    if (RequestedFormat == kxtfBitmap)
        WriteProperty(WIA_IPA_FORMAT, TKXVariant::Clsid(WiaImgFmt_MEMORYBMP), xfer.Get());
    else if (RequestedFormat == kxtfJpeg)
        WriteProperty(WIA_IPA_FORMAT, TKXVariant::Clsid(WiaImgFmt_JPEG), xfer.Get());
    TKXComPtr<IWiaDataTransfer> data;
    if (xfer->QueryInterface(IID_IWiaDataTransfer, data.PutVoid()) != S_OK || !data)
        return false;
    TKXComPtr<TWiaDataCallBack> callback(new TWiaDataCallBack(this, OnTransferProgress));
    WIA_DATA_TRANSFER_INFO info{};
    info.ulSize = sizeof info;
    const HRESULT hr = data->idtGetBandedData(&info, callback.Get());
    callback->Detach();
    if (captured && DeleteCapturedPicture && camera)
        xfer->DeleteItem(0);
    if (std::exception_ptr e = callback->Error())
        std::rethrow_exception(e);
    return hr == S_OK && !callback->Oversize() && FPagesDecoded > 0;
}

bool TKXWia::GetItemThumbnail(TKXWiaItem* Item, TKXBitmap* Bitmap)
{
    if (!Bitmap)
        return false;
    const TKXVariant thumb = GetItemProperty(WIA_IPC_THUMBNAIL, Item);
    const TKXVariant w = GetItemProperty(WIA_IPC_THUMB_WIDTH, Item);
    const TKXVariant h = GetItemProperty(WIA_IPC_THUMB_HEIGHT, Item);
    if (!thumb.IsByteVector() || !w.IsInteger() || !h.IsInteger())
        return false;
    const int64_t width = w.Int, height = h.Int;
    if (width <= 0 || height <= 0 || width > INT32_MAX / 4 || height > INT32_MAX || width > kxgMaxImagePixels / height)
        return false;
    // Bottom-up rows of width x 3 bytes, each padded to 32 bits.
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    if (thumb.Bytes.size() / row < static_cast<size_t>(height))
        return false;
    Bitmap->Allocate(static_cast<int>(width), static_cast<int>(height), kx24RGB);
    for (int64_t y = 0; y < height; ++y)
        std::memcpy(Bitmap->GetScanLine(static_cast<int>(y)), thumb.Bytes.data() + static_cast<size_t>(height - 1 - y) * row,
                    static_cast<size_t>(width) * 3);
    return true;
}
