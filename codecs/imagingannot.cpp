// The imaging annotation marks and their list.
#include "codecs/imagingannot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bitmap.h"
#include "core/kxview.h"

namespace {

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}

int SystemDPI(int v) { return v < 1 ? 96 : v; }

// A named block: the block type, its size word (12), the name in 8 bytes, then the data's
// length and the data.
void PutNamed(std::vector<uint8_t>& b, uint32_t Type, const char* Name, const void* Data, size_t Length)
{
    Put32(b, Type);
    Put32(b, 12);
    char name[8] = {};
    std::memcpy(name, Name, std::min<size_t>(strlen(Name), 8));
    b.insert(b.end(), name, name + 8);
    Put32(b, static_cast<uint32_t>(Length));
    const auto* d = static_cast<const uint8_t*>(Data);
    b.insert(b.end(), d, d + Length);
}

void PutNamedText(std::vector<uint8_t>& b, uint32_t Type, const char* Name, const std::string& Text)
{
    PutNamed(b, Type, Name, Text.c_str(), Text.size() + 1);
}

// The named blocks of the mark being read.
struct TMarkBlocks {
    std::vector<uint8_t> AnoDat, DIB, AnText;
    bool HasAnoDat = false, HasDIB = false, HasAnText = false;
};

}  // namespace

TKXImagingObject::TKXImagingObject() = default;
TKXImagingObject::~TKXImagingObject() = default;

void TKXImagingObject::Assign(const TKXImagingObject* Source)
{
    if (!Source || Source == this)
        return;
    attrib = Source->attrib;
    points = Source->points;
    text = Source->text;
    bitmap.reset();
    if (Source->bitmap) {
        bitmap = std::make_unique<TKXBitmap>();
        bitmap->Assign(Source->bitmap.get());
    }
}

TKXImagingAnnot::TKXImagingAnnot() = default;
TKXImagingAnnot::~TKXImagingAnnot() = default;

void TKXImagingAnnot::Clear() { FObjects.clear(); }

void TKXImagingAnnot::Assign(const TKXImagingAnnot* Source)
{
    if (Source == this)
        return;
    Clear();
    if (!Source)
        return;
    FObjects.reserve(Source->FObjects.size());
    for (const auto& o : Source->FObjects) {
        auto copy = std::make_unique<TKXImagingObject>();
        copy->Assign(o.get());
        FObjects.push_back(std::move(copy));
    }
}

TKXImagingObject* TKXImagingAnnot::GetObject(int Index) const
{
    if (Index < 0 || Index >= GetObjectsCount())
        return nullptr;
    return FObjects[static_cast<size_t>(Index)].get();
}

int TKXImagingAnnot::AddObject(std::unique_ptr<TKXImagingObject> Mark)
{
    if (!Mark)
        return -1;
    FObjects.push_back(std::move(Mark));
    return GetObjectsCount() - 1;
}

void TKXImagingAnnot::LoadFromStandardBuffer(const uint8_t* Buffer, int64_t Length)
{
    if (!Buffer || Length < 8)
        return;
    const bool wide = Get32(Buffer + 4) == 0;  // 16-bit data: 4 more bytes after a length
    TKXImagingMarkAttributes attrib;
    TMarkBlocks blocks;
    auto finish = [&]() {
        const int32_t type = static_cast<int32_t>(attrib.uType);
        if (type >= 1) {
            auto m = std::make_unique<TKXImagingObject>();
            m->attrib = attrib;
            if ((type == 1 || type == 2 || type == 12) && blocks.HasDIB) {
                auto bmp = std::make_unique<TKXBitmap>();
                if (KXImagingDIBToBitmap(blocks.DIB.data(), static_cast<int64_t>(blocks.DIB.size()), bmp.get()))
                    m->bitmap = std::move(bmp);
            } else if ((type == 3 || type == 4) && blocks.HasAnoDat && blocks.AnoDat.size() >= 8) {
                const uint8_t* d = blocks.AnoDat.data();
                const uint64_t held = (blocks.AnoDat.size() - 8) / 8;
                const uint64_t n = std::min<uint64_t>(Get32(d + 4), held);
                m->points.resize(static_cast<size_t>(n));
                for (uint64_t i = 0; i < n; ++i) {
                    m->points[i].x = static_cast<int32_t>(Get32(d + 8 + 8 * i));
                    m->points[i].y = static_cast<int32_t>(Get32(d + 12 + 8 * i));
                }
            } else if (type >= 7 && type <= 10 && blocks.HasAnText) {
                const std::vector<uint8_t>& t = blocks.AnText;
                if (t.size() > 16) {
                    const auto* from = reinterpret_cast<const char*>(t.data() + 16);
                    m->text.assign(from, strnlen(from, t.size() - 16));
                }
                if (t.size() >= 12) {
                    const auto scale = static_cast<int32_t>(Get32(t.data() + 8));
                    if (scale != 0) {
                        const double h = std::nearbyint(72000.0 / scale * m->attrib.lfFont.lfHeight /
                                                        SystemDPI(gSystemDPIY));
                        if (std::isfinite(h) && std::fabs(h) < 2147483647.0)
                            m->attrib.lfFont.lfHeight = static_cast<int32_t>(h);
                    }
                }
            }
            FObjects.push_back(std::move(m));
        }
        attrib = TKXImagingMarkAttributes();
        blocks = TMarkBlocks();
    };
    int64_t pos = 8;
    while (Length - pos >= 8) {
        const uint32_t type = Get32(Buffer + pos);
        const uint32_t size = Get32(Buffer + pos + 4);
        pos += 8;
        if (type == 5) {
            finish();
            attrib = TKXImagingMarkAttributes();
            const int64_t n = std::min<int64_t>(Length - pos, int64_t(sizeof(attrib)));
            std::memcpy(&attrib, Buffer + pos, static_cast<size_t>(n));
            if (n < int64_t(sizeof(attrib)))
                break;
            pos += n;
        } else if (type == 2 || type == 6) {
            const int64_t head = wide ? 16 : 12;
            if (Length - pos < head)
                break;
            char name[9] = {};
            std::memcpy(name, Buffer + pos, 8);
            const int64_t len = Get32(Buffer + pos + 8);
            pos += head;
            if (len > Length - pos)
                break;
            const uint8_t* d = Buffer + pos;
            // Set blocks are only passed over; the mark's own keep their data.
            if (type == 6) {
                if (std::strcmp(name, "OiAnoDat") == 0) {
                    blocks.AnoDat.assign(d, d + len);
                    blocks.HasAnoDat = true;
                    // An image mark's block is 56 bytes: a short one is zero-filled.
                    const int32_t t = static_cast<int32_t>(attrib.uType);
                    if ((t == 1 || t == 2 || t == 12) && blocks.AnoDat.size() < 56)
                        blocks.AnoDat.resize(56, 0);
                } else if (std::strcmp(name, "OiDIB") == 0) {
                    blocks.DIB.assign(d, d + len);
                    blocks.HasDIB = true;
                } else if (std::strcmp(name, "OiAnText") == 0) {
                    blocks.AnText.assign(d, d + len);
                    blocks.HasAnText = true;
                }
            }
            pos += len;
        } else {
            // Other block types are passed over by their size word.
            if (int64_t(size) > Length - pos)
                break;
            pos += size;
        }
    }
    finish();
}

std::vector<uint8_t> TKXImagingAnnot::SaveToStandardBuffer() const
{
    std::vector<uint8_t> b;
    if (FObjects.empty())
        return b;
    Put32(b, 0);
    Put32(b, 1);
    PutNamedText(b, 2, "OiGroup", "0");
    PutNamedText(b, 2, "OiIndex", "1");
    const int dpix = SystemDPI(gSystemDPIX), dpiy = SystemDPI(gSystemDPIY);
    for (size_t i = 0; i < FObjects.size(); ++i) {
        const TKXImagingObject& m = *FObjects[i];
        Put32(b, 5);
        Put32(b, sizeof(m.attrib));
        const auto* a = reinterpret_cast<const uint8_t*>(&m.attrib);
        b.insert(b.end(), a, a + sizeof(m.attrib));
        const int32_t type = static_cast<int32_t>(m.attrib.uType);
        if (type == 1) {
            std::vector<uint8_t> d;
            for (uint32_t v : {1u, 1000u, uint32_t(dpix), uint32_t(dpiy), uint32_t(dpix), uint32_t(dpiy)})
                Put32(d, v);
            d.resize(56, 0);
            PutNamed(b, 6, "OiAnoDat", d.data(), d.size());
            if (m.bitmap) {
                const std::vector<uint8_t> dib = KXImagingBitmapToDIB(m.bitmap.get());
                if (!dib.empty())
                    PutNamed(b, 6, "OiDIB", dib.data(), dib.size());
            }
        } else if (type == 3 || type == 4) {
            std::vector<uint8_t> d;
            Put32(d, static_cast<uint32_t>(m.points.size()));
            Put32(d, static_cast<uint32_t>(m.points.size()));
            for (const TKXImagingPoint& p : m.points) {
                Put32(d, static_cast<uint32_t>(p.x));
                Put32(d, static_cast<uint32_t>(p.y));
            }
            PutNamed(b, 6, "OiAnoDat", d.data(), d.size());
        } else if (type >= 7 && type <= 10) {
            std::vector<uint8_t> d;
            const size_t len = strnlen(m.text.c_str(), m.text.size());
            Put32(d, 0);
            Put32(d, 1000);
            Put32(d, static_cast<uint32_t>(72000 / dpiy));
            Put32(d, static_cast<uint32_t>(len));
            d.insert(d.end(), m.text.begin(), m.text.begin() + static_cast<std::ptrdiff_t>(len));
            d.push_back(0);
            PutNamed(b, 6, "OiAnText", d.data(), d.size());
        }
        PutNamedText(b, 6, "OiGroup", "0");
        PutNamedText(b, 6, "OiIndex", std::to_string(i));
    }
    return b;
}
