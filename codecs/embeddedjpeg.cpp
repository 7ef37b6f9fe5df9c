// The embedded JPEG reader the JPEG codec installs.
#include "codecs/embeddedjpeg.h"

namespace Kestrixio {

TKXEmbeddedJpeg KXEmbeddedJpeg;

}  // namespace Kestrixio
