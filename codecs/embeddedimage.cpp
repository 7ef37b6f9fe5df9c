#include "codecs/embeddedimage.h"

namespace Kestrixio {

TKXEmbeddedImages KXEmbeddedImages;

}  // namespace Kestrixio
