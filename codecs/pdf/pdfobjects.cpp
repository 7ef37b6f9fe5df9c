// PDF objects writing their own syntax, and the file structure around them.
#include "codecs/pdf/pdfobjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/stream.h"

namespace Kxcoreutils {

namespace {

// A name's bytes: outside "!".."~", and the delimiters and "#", as "#" and two hex digits.
std::string PDFNameText(std::string_view Name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "/";
    for (char c : Name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 33 || b > 126 || std::string_view("#()<>[]{}/%").find(c) != std::string_view::npos) {
            s += '#';
            s += kHex[b >> 4];
            s += kHex[b & 15];
        } else {
            s += c;
        }
    }
    return s;
}

// The next code point of UTF-8 at P (advanced); U+FFFD for a byte that starts none.
uint32_t PDFNextCodePoint(std::string_view S, size_t& P)
{
    const auto b0 = static_cast<unsigned char>(S[P++]);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    uint32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (P + static_cast<size_t>(extra) > S.size())
        return P = S.size(), 0xFFFD;
    for (int i = 0; i < extra; ++i) {
        const auto b = static_cast<unsigned char>(S[P]);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        cp = cp << 6 | (b & 0x3F);
        ++P;
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

}  // namespace

void kxpdf_Write(TStream* Stream, std::string_view Text)
{
    Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void kxpdf_WriteLn(TStream* Stream, std::string_view Text)
{
    std::string line(Text);
    line += '\n';
    kxpdf_Write(Stream, line);
}

std::string kxpdf_NumberText(double Value)
{
    if (!std::isfinite(Value))
        return "0";
    char buf[400];
    // The shortest text that reads back as Value, in fixed notation (no exponent).
    const auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    return s == "-0" ? "0" : s;
}

std::string kxpdf_TextString(std::string_view Text)
{
    bool ascii = true;
    for (char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    if (ascii)
        return std::string(Text);
    std::string s = "\xFE\xFF";
    auto unit = [&](uint32_t U) {
        s += static_cast<char>(U >> 8);
        s += static_cast<char>(U & 0xFF);
    };
    for (size_t p = 0; p < Text.size();) {
        const uint32_t cp = PDFNextCodePoint(Text, p);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// Objects

void TKXPDFRefObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    kxpdf_Write(Stream, std::to_string(FNumber) + " " + std::to_string(FGeneration) + " R");
}

void TKXPDFNumericObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    kxpdf_Write(Stream, kxpdf_NumberText(FValue));
}

void TKXPDFBooleanObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    kxpdf_Write(Stream, FValue ? "true" : "false");
}

void TKXPDFStringObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    std::string s = "(";
    for (char c : FText) {
        switch (c) {
        case '\b': s += "\\b"; break;
        case '\t': s += "\\t"; break;
        case '\n': s += "\\n"; break;
        case '\f': s += "\\f"; break;
        case '\r': s += "\\r"; break;
        case '(': s += "\\("; break;
        case ')': s += "\\)"; break;
        case '\\': s += "\\\\"; break;
        default: s += c; break;
        }
    }
    s += ')';
    kxpdf_Write(Stream, s);
}

void TKXPDFNameObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    kxpdf_Write(Stream, PDFNameText(FName));
}

void TKXPDFArrayObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    kxpdf_Write(Stream, "[");
    for (auto& e : FItems) {
        e->Write(Stream);
        kxpdf_Write(Stream, " ");
    }
    kxpdf_Write(Stream, "]");
}

void TKXPDFDictionaryObject::Add(std::string Key, TKXPDFObjectPtr Value)
{
    FItems.emplace_back(std::move(Key), std::move(Value));
}

void TKXPDFDictionaryObject::Insert(int Index, std::string Key, TKXPDFObjectPtr Value)
{
    const size_t at = Index < 0 ? 0 : std::min(static_cast<size_t>(Index), FItems.size());
    FItems.emplace(FItems.begin() + static_cast<std::ptrdiff_t>(at), std::move(Key), std::move(Value));
}

TKXPDFObject* TKXPDFDictionaryObject::Get(std::string_view Key) const
{
    for (const auto& [k, v] : FItems)
        if (k == Key)
            return v.get();
    return nullptr;
}

void TKXPDFDictionaryObject::Replace(std::string_view Key, TKXPDFObjectPtr Value)
{
    for (auto& [k, v] : FItems)
        if (k == Key) {
            v = std::move(Value);
            return;
        }
    Add(std::string(Key), std::move(Value));
}

void TKXPDFDictionaryObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    kxpdf_Write(Stream, "<< ");
    for (auto& [k, v] : FItems) {
        kxpdf_Write(Stream, PDFNameText(k) + " ");
        v->Write(Stream);
        kxpdf_Write(Stream, "\n");
    }
    kxpdf_Write(Stream, ">>");
}

TKXPDFStreamObject::TKXPDFStreamObject()
{
    FDictionary.Add("Length", std::make_unique<TKXPDFNumericObject>(0));
}

TKXPDFStreamObject::TKXPDFStreamObject(const void* Bytes, int64_t Length) : TKXPDFStreamObject()
{
    const auto* p = static_cast<const uint8_t*>(Bytes);
    Data.assign(p, p + Length);
}

void TKXPDFStreamObject::Write(TStream* Stream)
{
    Position = Stream->GetPosition();
    FDictionary.Replace("Length", std::make_unique<TKXPDFNumericObject>(static_cast<double>(Data.size())));
    FDictionary.Write(Stream);
    kxpdf_Write(Stream, "\nstream\n");
    Stream->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
    kxpdf_Write(Stream, "\nendstream");
}

// ---------------------------------------------------------------------------
// Document structure

int kxpdf_AddIndirectObject(TKXPDFObjectList& List, TKXPDFObject* Obj)
{
    List.push_back(Obj);
    Obj->ObjectNumber = static_cast<int>(List.size());
    return Obj->ObjectNumber;
}

std::unique_ptr<TKXPDFDictionaryObject> kxpdf_AddCatalog(TKXPDFObjectList& List)
{
    auto catalog = std::make_unique<TKXPDFDictionaryObject>();
    catalog->Add("Type", std::make_unique<TKXPDFNameObject>("Catalog"));
    kxpdf_AddIndirectObject(List, catalog.get());
    return catalog;
}

int kxpdf_AddPage(TKXPDFObjectList& List, std::vector<std::unique_ptr<TKXPDFDictionaryObject>>& PageList,
                  TKXPDFDictionaryObject* Resources, int ContentsObjectNumber,
                  std::unique_ptr<TKXPDFArrayObject> MediaBox)
{
    auto page = std::make_unique<TKXPDFDictionaryObject>();
    page->Add("Type", std::make_unique<TKXPDFNameObject>("Page"));
    if (Resources)
        page->Add("Resources", std::make_unique<TKXPDFRefObject>(Resources->ObjectNumber, 0));
    page->Add("MediaBox", std::move(MediaBox));
    page->Add("Contents", std::make_unique<TKXPDFRefObject>(ContentsObjectNumber, 0));
    kxpdf_AddIndirectObject(List, page.get());
    PageList.push_back(std::move(page));
    return static_cast<int>(PageList.size()) - 1;
}

std::unique_ptr<TKXPDFDictionaryObject> kxpdf_AddPageTree(
    TKXPDFObjectList& List, std::vector<std::unique_ptr<TKXPDFDictionaryObject>>& PageList)
{
    auto tree = std::make_unique<TKXPDFDictionaryObject>();
    const int n = kxpdf_AddIndirectObject(List, tree.get());
    tree->Add("Type", std::make_unique<TKXPDFNameObject>("Pages"));
    auto kids = std::make_unique<TKXPDFArrayObject>();
    for (auto& page : PageList) {
        kids->Add(std::make_unique<TKXPDFRefObject>(page->ObjectNumber, 0));
        page->Add("Parent", std::make_unique<TKXPDFRefObject>(n, 0));
    }
    tree->Add("Kids", std::move(kids));
    tree->Add("Count", std::make_unique<TKXPDFNumericObject>(static_cast<double>(PageList.size())));
    if (!List.empty())
        if (auto* catalog = dynamic_cast<TKXPDFDictionaryObject*>(List.front()))
            catalog->Add("Pages", std::make_unique<TKXPDFRefObject>(n, 0));
    return tree;
}

void kxpdf_WriteHeader(TStream* Stream)
{
    kxpdf_WriteLn(Stream, "%PDF-1.4");
    kxpdf_WriteLn(Stream, "%\xC8\xD2\xF0\xFE");
}

void kxpdf_WriteIndirectObjects(TStream* Stream, const TKXPDFObjectList& List)
{
    for (TKXPDFObject* obj : List) {
        const int64_t at = Stream->GetPosition();
        kxpdf_WriteLn(Stream, std::to_string(obj->ObjectNumber) + " 0 obj");
        obj->Write(Stream);
        kxpdf_Write(Stream, "\n");
        kxpdf_WriteLn(Stream, "endobj");
        obj->Position = at;
    }
}

void kxpdf_WriteFooter(TStream* Stream, const TKXPDFObjectList& List, const TKXPDFObject* Info)
{
    const int64_t P = Stream->GetPosition();
    const size_t N = List.size();
    std::string text = "xref\n0 " + std::to_string(N + 1) + "\n0000000000 65535 f \n";
    for (const TKXPDFObject* obj : List) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(obj->Position));
        text += entry;
    }
    text += "trailer\n<< /Size " + std::to_string(N + 1) + "\n/Root 1 0 R\n/Info " +
            std::to_string(Info ? Info->ObjectNumber : 0) + " 0 R\n>>\nstartxref\n" + std::to_string(P) +
            "\n%%EOF\n";
    kxpdf_Write(Stream, text);
}

}  // namespace Kxcoreutils
