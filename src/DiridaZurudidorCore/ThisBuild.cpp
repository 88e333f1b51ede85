#include "DiridaZurudidorCore/ThisBuild.h"

#include "DiridaZurudidorCore/BuildVersion.h"

namespace dirida_zurudidor_core {

BuildInfo thisBuild() {
    // Both texts are written non-empty by the build, so make() always gives a value.
    return BuildInfo::make(VESK_BUILD_VERSION, VESK_BUILD_COMMIT).value_or(BuildInfo{"0", "local build"});
}

}  // namespace dirida_zurudidor_core
