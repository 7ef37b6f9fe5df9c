// A small PDF object model: objects that write their own PDF syntax, indirect-object
// numbering, the catalog, page tree and pages, and the file's header, body,
// cross-reference table and trailer. Output uses bare line feeds; numbers are plain
// decimal text whatever the locale; positions are 64-bit.
//
// Ownership: arrays and dictionaries own their elements; the indirect-object list only
// borrows (its objects belong to the document that registered them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TStream;

namespace Kxcoreutils {

class TKXPDFObject {
public:
    virtual ~TKXPDFObject() = default;
    virtual void Write(TStream* Stream) = 0;

    int ObjectNumber = 0;  // 0 for a direct object
    int64_t Position = 0;  // where it was last written (an indirect object: its "n 0 obj" line)
};

using TKXPDFObjectPtr = std::unique_ptr<TKXPDFObject>;

class TKXPDFRefObject : public TKXPDFObject {
public:
    TKXPDFRefObject(int ObjectNumber, int Generation) : FNumber(ObjectNumber), FGeneration(Generation) {}
    void Write(TStream* Stream) override;

private:
    int FNumber, FGeneration;
};

class TKXPDFNumericObject : public TKXPDFObject {
public:
    explicit TKXPDFNumericObject(double Value) : FValue(Value) {}
    void Write(TStream* Stream) override;
    double Value() const { return FValue; }

private:
    double FValue;
};

class TKXPDFBooleanObject : public TKXPDFObject {
public:
    explicit TKXPDFBooleanObject(bool Value) : FValue(Value) {}
    void Write(TStream* Stream) override;

private:
    bool FValue;
};

// A literal string of bytes; the writer escapes what the syntax needs.
class TKXPDFStringObject : public TKXPDFObject {
public:
    explicit TKXPDFStringObject(std::string Text) : FText(std::move(Text)) {}
    void Write(TStream* Stream) override;

private:
    std::string FText;
};

class TKXPDFNameObject : public TKXPDFObject {
public:
    explicit TKXPDFNameObject(std::string Name) : FName(std::move(Name)) {}
    void Write(TStream* Stream) override;

private:
    std::string FName;
};

class TKXPDFArrayObject : public TKXPDFObject {
public:
    void Write(TStream* Stream) override;
    void Add(TKXPDFObjectPtr Element) { FItems.push_back(std::move(Element)); }
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    std::vector<TKXPDFObjectPtr> FItems;
};

class TKXPDFDictionaryObject : public TKXPDFObject {
public:
    void Write(TStream* Stream) override;
    // Appends, or inserts before position Index (clamped to the entries).
    void Add(std::string Key, TKXPDFObjectPtr Value);
    void Insert(int Index, std::string Key, TKXPDFObjectPtr Value);
    // The value of Key, or nullptr.
    TKXPDFObject* Get(std::string_view Key) const;
    // Replaces the value of Key in its place; appended when Key is not there.
    void Replace(std::string_view Key, TKXPDFObjectPtr Value);
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& Key(int Index) const { return FItems[static_cast<size_t>(Index)].first; }

private:
    std::vector<std::pair<std::string, TKXPDFObjectPtr>> FItems;
};

class TKXPDFStreamObject : public TKXPDFObject {
public:
    // A dictionary holding "Length" 0 and no data.
    TKXPDFStreamObject();
    TKXPDFStreamObject(const void* Data, int64_t Length);
    // "Length" takes the data's length, then the dictionary, "stream", the data, "endstream".
    void Write(TStream* Stream) override;

    TKXPDFDictionaryObject& Dictionary() { return FDictionary; }
    std::vector<uint8_t> Data;

private:
    TKXPDFDictionaryObject FDictionary;
};

// The bytes of Text, and of Text followed by one line feed.
void kxpdf_Write(TStream* Stream, std::string_view Text);
void kxpdf_WriteLn(TStream* Stream, std::string_view Text);

// A number as PDF writes it: integral values without a fraction, others in plain decimal.
std::string kxpdf_NumberText(double Value);

// Bytes for a string object that readers show as Text (UTF-8): Text itself when ASCII,
// otherwise UTF-16BE behind the byte-order mark (ill-formed UTF-8 as U+FFFD).
std::string kxpdf_TextString(std::string_view Text);

using TKXPDFObjectList = std::vector<TKXPDFObject*>;

// Appends Obj to the indirect objects; its number becomes the new count, which is returned.
int kxpdf_AddIndirectObject(TKXPDFObjectList& List, TKXPDFObject* Obj);
// A dictionary with "Type" /Catalog, registered.
std::unique_ptr<TKXPDFDictionaryObject> kxpdf_AddCatalog(TKXPDFObjectList& List);
// A page dictionary: Type /Page, Resources (when given), MediaBox, Contents; registered
// and appended to PageList. Returns its index in PageList.
int kxpdf_AddPage(TKXPDFObjectList& List, std::vector<std::unique_ptr<TKXPDFDictionaryObject>>& PageList,
                  TKXPDFDictionaryObject* Resources, int ContentsObjectNumber,
                  std::unique_ptr<TKXPDFArrayObject> MediaBox);
// The page tree, registered before it is filled: Type /Pages, Kids, Count; each page gets
// its Parent and the catalog (List's first object) its Pages.
std::unique_ptr<TKXPDFDictionaryObject> kxpdf_AddPageTree(
    TKXPDFObjectList& List, std::vector<std::unique_ptr<TKXPDFDictionaryObject>>& PageList);
// "%PDF-1.4" and the binary comment line.
void kxpdf_WriteHeader(TStream* Stream);
// Each object as "n 0 obj", its text, "endobj"; its Position becomes its first line's.
void kxpdf_WriteIndirectObjects(TStream* Stream, const TKXPDFObjectList& List);
// The cross-reference table and the trailer.
void kxpdf_WriteFooter(TStream* Stream, const TKXPDFObjectList& List, const TKXPDFObject* Info);

}  // namespace Kxcoreutils
