// Helpers of the lossless-transform tests: running a transform on bytes, reading every
// coefficient of a JPEG with libjpeg, and comparing two files' coefficient data.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/jpeg/jpeg.h"
#include "platform/canvas.h"
#include "platform/stream.h"

namespace jpegtest {

struct XformResult {
    bool Aborted = false;
    std::string Bytes;
};

inline XformResult Xform(const std::string& In, Jpegfilt::TKXJpegTransform T, bool Grey = false,
                         Jpegfilt::TKXJpegCopyMarkers Copy = Jpegfilt::jcCopyNone, TRect R = {})
{
    TMemoryStream src, dst;
    if (!In.empty())
        src.WriteBuffer(In.data(), static_cast<int64_t>(In.size()));
    src.SetPosition(0);
    std::atomic<bool> abort{false};
    TProgressRec pr;
    pr.Aborting = &abort;
    Jpegfilt::KXJpegLosslessTransform(&src, &dst, pr, T, Grey, Copy, R);
    return {abort.load(), std::string(static_cast<const char*>(dst.Memory()), static_cast<size_t>(dst.GetSize()))};
}

// What a lossless transform must keep or produce: sizes, sampling, tables and every
// coefficient of the real blocks (not the padding of partial MCUs).
struct Coefs {
    int W = 0, H = 0, N = 0;
    J_COLOR_SPACE Space = JCS_UNKNOWN;
    bool Progressive = false;
    std::vector<int> Hs, Vs, Wb, Hb;
    std::vector<std::vector<int>> Q;         // each component's table, natural order
    std::vector<std::vector<JCOEF>> Blocks;  // each component's blocks, row by row
};

inline Coefs ReadCoefs(const std::string& Bytes)
{
    Coefs r;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(Bytes.data()), static_cast<unsigned long>(Bytes.size()));
    jpeg_read_header(&c, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&c);
    r.W = static_cast<int>(c.image_width);
    r.H = static_cast<int>(c.image_height);
    r.N = c.num_components;
    r.Space = c.jpeg_color_space;
    r.Progressive = c.progressive_mode != 0;
    for (int k = 0; k < c.num_components; ++k) {
        const jpeg_component_info& ci = c.comp_info[k];
        r.Hs.push_back(ci.h_samp_factor);
        r.Vs.push_back(ci.v_samp_factor);
        r.Wb.push_back(static_cast<int>(ci.width_in_blocks));
        r.Hb.push_back(static_cast<int>(ci.height_in_blocks));
        r.Q.emplace_back(ci.quant_table->quantval, ci.quant_table->quantval + DCTSIZE2);
        std::vector<JCOEF> blocks;
        for (JDIMENSION y = 0; y < ci.height_in_blocks; ++y) {
            JBLOCKARRAY row = c.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&c), arrays[k], y, 1, FALSE);
            for (JDIMENSION x = 0; x < ci.width_in_blocks; ++x)
                blocks.insert(blocks.end(), row[0][x], row[0][x] + DCTSIZE2);
        }
        r.Blocks.push_back(std::move(blocks));
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return r;
}

// Empty when A and B agree; else what differs first.
inline std::string CoefDiff(const Coefs& A, const Coefs& B)
{
    if (A.W != B.W || A.H != B.H)
        return "size " + std::to_string(A.W) + "x" + std::to_string(A.H) + " vs " + std::to_string(B.W) + "x" +
               std::to_string(B.H);
    if (A.N != B.N || A.Space != B.Space)
        return "components or colour space";
    if (A.Hs != B.Hs || A.Vs != B.Vs)
        return "sampling";
    if (A.Q != B.Q)
        return "quantization tables";
    for (int k = 0; k < A.N; ++k) {
        const auto& a = A.Blocks[static_cast<size_t>(k)];
        const auto& b = B.Blocks[static_cast<size_t>(k)];
        if (a.size() != b.size())
            return "block count of component " + std::to_string(k);
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return "component " + std::to_string(k) + " block " + std::to_string(i / DCTSIZE2) + " coefficient " +
                       std::to_string(i % DCTSIZE2) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
    return "";
}

// The COM and APPn segments before the first scan, as (type, data).
inline std::vector<std::pair<int, std::string>> Markers(const std::string& Bytes)
{
    std::vector<std::pair<int, std::string>> out;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(Bytes.data()), static_cast<unsigned long>(Bytes.size()));
    jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&c, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&c, TRUE);
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        out.emplace_back(m->marker, std::string(reinterpret_cast<const char*>(m->data), m->data_length));
    jpeg_destroy_decompress(&c);
    return out;
}

}  // namespace jpegtest
