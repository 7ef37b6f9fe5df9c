// The frame an AVI file's end cuts short (an unfinished download or recording): GStreamer's
// AVI demultiplexer leaves out a chunk the file does not hold whole, where ffmpeg hands on
// what there is of it, and its decoder shows a frame of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kxgst {

// Whether FileName is an AVI file whose end falls inside a chunk of its first video stream:
// true with the bytes of that chunk the file holds in Bytes.
bool KXAviCutFrame(const std::string& FileName, std::vector<uint8_t>& Bytes);

}  // namespace Kxgst
