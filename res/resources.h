// The program's resources as one table, which its application object hands to the framework.
#pragma once

#include "platform/resource.h"

// The control bar and about box templates, the title string and the icon. Constant-initialised,
// so an application object may take it during static initialisation.
const platform::ModuleResources& AppResources();
