// Installs the configuration module (7) and the SIP stack adapter (8) in the runtime's module
// table and the configuration's application lookup in the routing manager.
#pragma once

void ovx_signalling_install_modules();
