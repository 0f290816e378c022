#pragma once
// The front end that this build carries (generated from QUILLOMAT_UI_DIST at build time).
#include "app/assets.h"

namespace q::app {

EmbeddedAssets bundled_assets();

}  // namespace q::app
