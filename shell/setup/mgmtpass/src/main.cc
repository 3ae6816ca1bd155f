// \Windows\Mgmtpass.exe: the device-management accounts (shell/setup/mgmtpass.h), the IMEI from the
// telephony line API, the documents to the configuration manager.
#include "shell/setup/mgmtpass.h"

int main() {
  shell::setup::MgmtpassContext context;
  context.read_imei = shell::setup::ReadLineImei;
  context.apply = shell::setup::ApplyWithConfigManager;
  context.form = shell::setup::DmPasswordForm::FromSettings();
  return shell::setup::RunMgmtpass(context);
}
