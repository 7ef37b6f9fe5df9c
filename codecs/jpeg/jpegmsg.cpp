// The texts of libjpeg's message codes, as the JPEG exceptions carry them: every printf
// conversion shown as one "?", a "0x" right before a two- or four-digit hexadecimal
// conversion going with it, a few entries reworded, the banners empty.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/jpeg/jpeg.h"

namespace Jpegfilt {

namespace {

struct TMsg {
    int Code;
    const char* Text;
};

#define JCOPYRIGHT_SHORT ""
#define JVERSION ""
#define JMESSAGE(code, string) {code, string},
const TMsg kLibraryMessages[] = {
#include <jerror.h>
};
#undef JMESSAGE

const std::map<int, const char*>& Reworded()
{
    static const std::map<int, const char*> m = {
        {JERR_NO_HUFF_TABLE, "Huffman table was not defined"},
        {JERR_NO_QUANT_TABLE, "Quantization table was not defined"},
        {JERR_NO_SOI, "Not a JPEG file: starts with ?"},
        {JTRC_ADOBE, "Adobe APP14 marker: version ?, flags ?, transform ?"},
        {JTRC_DAC, "Define Arithmetic Table ?"},
        {JTRC_HUFFBITS, "?"},
        {JTRC_QUANTVALS, "?"},
        {JTRC_JFIF, "JFIF APP0 marker: version ?, density ?"},
        {JTRC_JFIF_THUMBNAIL, "with ? x ? thumbnail image"},
        {JTRC_SOF_COMPONENT, "Component ?: ?hx?v q=?"},
        {JTRC_SOS_COMPONENT, "Component ?: dc=? ac=?"},
        {JTRC_SOS_PARAMS, "Ss=?, Se=?, Ah=?, Al=?"},
        {JWRN_JFIF_MAJOR, "Warning: unknown JFIF revision number ?"},
        {JWRN_MUST_RESYNC, "Corrupt JPEG data: found marker ? instead of RST?"},
        {JMSG_COPYRIGHT, ""},
        {JMSG_VERSION, ""},
    };
    return m;
}

std::string Plain(const char* Format)
{
    std::string out;
    for (const char* p = Format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* q = p + 1;
        if (*q == '%') {
            out += '%';
            p = q + 1;
            continue;
        }
        std::string modifiers;
        while (*q && std::strchr("-+ #0123456789.lhz", *q))
            modifiers += *q++;
        const char conv = *q ? *q++ : '\0';
        // "0x%02x" and "0x%04x" read as one value; "0x%x" keeps its prefix.
        if ((conv == 'x' || conv == 'X') && (modifiers == "02" || modifiers == "04") && out.size() >= 2 &&
            out.compare(out.size() - 2, 2, "0x") == 0)
            out.erase(out.size() - 2);
        out += '?';
        p = q;
    }
    return out;
}

}  // namespace

std::string KXJpegMessageText(int Code)
{
    const auto& r = Reworded();
    if (const auto it = r.find(Code); it != r.end())
        return it->second;
    for (const TMsg& m : kLibraryMessages)
        if (m.Code == Code)
            return m.Text ? Plain(m.Text) : std::string();
    return "Corrupted";
}

}  // namespace Jpegfilt
