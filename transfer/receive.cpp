#include "transfer/receive.h"

namespace zt::transfer {

void HandOffFileReception(net::Core&, net::FrameBuffer&) {}

}  // namespace zt::transfer
