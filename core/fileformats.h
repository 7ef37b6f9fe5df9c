// Numeric ids of the image file formats, shared by the image model, the codecs and the
// I/O components.
#pragma once

enum TKXFileFormatId : int {
    ioUnknown = 0,
    ioTIFF = 1,
    ioGIF = 2,
    ioJPEG = 3,
    ioPCX = 4,
    ioBMP = 5,
    ioICO = 6,
    ioCUR = 7,
    ioPNG = 8,
    ioWMF = 9,
    ioEMF = 10,
    ioTGA = 11,
    ioPXM = 12,
    ioJP2 = 13,
    ioJ2K = 14,
    ioAVI = 15,  // no registry row: known by its extension and its RIFF header
    ioWBMP = 16,
    ioPS = 17,
    ioPDF = 18,
    ioDCX = 19,
    ioRAW = 20,
    ioRAWPIXELS = 21,  // headerless raw pixel data: no registry row
    ioUSER = 4096,     // plug-in formats from here up
};
