// Built without the CUDA toolkit: the backend exists but can never start.
#include "core/compute/CudaBackend.h"

#if !TWK_HAVE_CUDA

namespace twk {

namespace {

bool notBuilt(std::string& error) {
    error = "CUDA support not built";
    return false;
}

} // namespace

bool initCudaBackend(std::string& error) { return notBuilt(error); }

bool cudaBackendBuilt() { return false; }

bool cudaTextureRows(const TextureParams&, Image&, std::int32_t, std::int32_t, std::string& error) {
    return notBuilt(error);
}

bool cudaNormalMap(const Image&, float, Image&, std::string& error) { return notBuilt(error); }

} // namespace twk

#endif
