// Process-wide settings of the image library.
#include "core/coredefs.h"

int gRedToGrayCoef = 21;
int gGreenToGrayCoef = 71;
int gBlueToGrayCoef = 8;
TCriticalSection gThreadCS;
std::atomic<bool> gAVIFILEinit{false};
std::string kxMessages[kxLanguageCount][kxWordCount];
const uint16_t KXTAGSIZE[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
int64_t kxgMaxImageBytes = int64_t(16) << 30;
int64_t kxgMaxImagePixels = int64_t(1) << 28;
int64_t kxgMaxAnimationPixels = int64_t(1) << 32;
int64_t kxgMaxDownloadBytes = int64_t(256) << 20;
int kxgHttpConnectTimeout = 30;
int kxgHttpLowSpeedLimit = 1024;
int kxgHttpLowSpeedTime = 60;
std::string DefTEMPPATH;
