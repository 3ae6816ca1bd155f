// The media framework's registries with the file source (1) and the "Writer" (17) of this
// library in place of their stand-ins; every other row as the framework has it. Pass it to
// MFW_InitWithConfig (or to MFW_ComponentCreate) so that graphs create the real components.
#pragma once

#include "media/manager/framework/config.h"

MFW_Config* MFW_FileComponentsConfig();
