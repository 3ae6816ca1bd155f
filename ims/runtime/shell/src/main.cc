// Sigcore: the process that owns the IMS engine. One instance; a hidden service window on the
// main thread delivers the timers and the connection manager's statuses; the start sequence
// runs before the message loop.
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "ims/call/call.h"
#include "ims/call/nm.h"
#include "ims/signalling/modules.h"
#include "ims/engine/es.h"
#include "ims/engine/init.h"
#include "ims/runtime/shell/host_services.h"
#include "ims/runtime/shell/ims_manager.h"
#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/platform.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/wrapper.h"
#include "platform/kernel/instance_lock.h"
#include "platform/window/window.h"

namespace {

using namespace ims::shell;

constexpr char16_t kInstanceMutex[] = u"CD5FE4A9-FEB4-45f5-84BE-F7F6EB23C6C2";
constexpr char16_t kWindowClass[] = u"SigcoreServiceWindow";
constexpr DWORD kServiceWindowStyle = 0x8000080;

// Members are destroyed in reverse order of declaration, and the teardown relies on it: platform
// unregisters from nw and pdp, isim detaches from ril, and ril closes link, so each must go before
// the object it refers to. A new member belongs below whatever it points at.
struct Service {
  UINT connmgr_message = 0;
  HWND window = nullptr;
  std::unique_ptr<RilLink> link;
  std::unique_ptr<RILCtrl> ril;
  std::unique_ptr<ISIM> isim;
  std::unique_ptr<ConfigManager> config;
  std::unique_ptr<ConnectionManager> connections;
  std::unique_ptr<PowerManager> power;
  std::unique_ptr<WakeupScheduler> wakeup;
  std::unique_ptr<TimerHost> timers;
  std::unique_ptr<NameResolver> resolver;
  Services services;
  std::unique_ptr<System> system;
  std::unique_ptr<PDPMonitor> pdp;
  std::unique_ptr<NWMonitor> nw;
  std::unique_ptr<Platform> platform;
};

Service* g_service = nullptr;

// Until g_service is set, and again once it is cleared, every message falls through to
// DefWindowProc.
LRESULT ServiceWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Service* s = g_service;
  if (s && msg == WM_TIMER) {
    s->system->OnTimer(static_cast<uint32_t>(wparam));
    return 0;
  }
  // CreateWindow sends WM_CREATE before it returns, so the handle is recorded here and main does
  // not need the return value. The system object must therefore exist before the window is
  // created.
  if (s && msg == WM_CREATE) {
    s->window = hwnd;
    s->system->SetWindow(hwnd);
    return 0;
  }
  // The number is assigned at run time, so it cannot be a switch case. Zero means the registration
  // failed, and then no message is taken for a status.
  if (s && s->connmgr_message != 0 && msg == s->connmgr_message) {
    OnConnMgrStatus(*s->pdp, static_cast<uint32_t>(wparam));
    return 0;
  }
  return DefWindowProc(hwnd, msg, wparam, lparam);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // signed char above 127 would give.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// True when the command line asks for self-registration or unregistration, which the service
// (an empty server) does by ending at once.
bool RegistrationRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view token = argv[i];
    // Both switch styles count, in either case: "/regserver" leaves "regserver", which matches. A
    // lone "-" is too short and is skipped.
    if (token.size() < 2 || (token[0] != '-' && token[0] != '/')) continue;
    const std::string_view word = token.substr(1);
    if (EqualsNoCase(word, "RegServer") || EqualsNoCase(word, "UnregServer")) return true;
  }
  return false;
}

// The call and signalling modules take their slots in the module table before the engine starts
// its modules.
int EngineBody() {
  ovx_call_install_modules();
  ovx_nm_install_module(ovx_nm_pltfm_st{&ovx_port_plftm_init, &ovx_port_pltfm_get_device_params,
                                        &ovx_port_pltfm_get_access_nw_info, &ovx_port_pltfm_activate_pdp,
                                        &ovx_port_pltfm_deactivate_pdp, &ovx_port_pltfm_run_aka_procedure});
  ovx_signalling_install_modules();
  ovx_mph_install_module(&ovx_ssa_compute_digest_response);
  return ovx_es_main();
}

}  // namespace

int main(int argc, char** argv) {
  // One engine per device; a registration run changes only the registry and needs none.
  std::optional<platform::InstanceLock> one_copy;
  if (!RegistrationRequested(argc, argv)) {
    one_copy = platform::TakeServiceLock("Sigcore");
    // A second copy ends at once and without error, as the engine's instance mutex has it.
    if (!one_copy) return 0;
  }
  Service service;
  // This must come before CreateWindow, or the window procedure would miss WM_CREATE and the
  // window handle would stay null.
  g_service = &service;
  service.connmgr_message = RegisterWindowMessage(u"CONNMGR_STATUS_CHANGE_NOTIFICATION_MSG");
  // CreateMutex also succeeds when the name already exists and reports that only through the last
  // error, so the error is read at once, before another call can overwrite it.
  HANDLE instance = CreateMutex(nullptr, FALSE, reinterpret_cast<LPCWSTR>(kInstanceMutex));
  const DWORD instance_error = GetLastError();

  // The order of construction follows the references: ril takes the link, isim takes ril, and
  // system takes both the services table and ril.
  service.link = MakeProxyRilLink();
  service.ril = std::make_unique<RILCtrl>(*service.link);
  service.isim = std::make_unique<ISIM>(*service.ril);
  service.config = MakeRegistryConfigManager();
  service.connections = MakeHostConnectionManager();
  service.power = MakeHostPowerManager();
  service.wakeup = MakeHostWakeupScheduler();
  // The timers get the address of the handle, not its value, because the window does not exist yet
  // and WM_CREATE fills it in later.
  service.timers = MakeWindowTimers(&service.window);
  service.resolver = MakeAresResolver();
  service.services = Services{service.connections.get(), service.config.get(),
                              service.power.get(), service.wakeup.get(),
                              service.timers.get(), service.resolver.get(), nullptr};
  service.system = std::make_unique<System>(service.services, *service.ril);
  SetLogEnabled(ReadEnableLog());

  int code = 0;
  // A copy that finds the mutex taken and a registration run both skip the window and the engine,
  // yet pass through the same cleanup below and exit with 0.
  if (instance_error == ERROR_ALREADY_EXISTS) {
    code = 0;
  } else if (RegistrationRequested(argc, argv)) {
    code = 0;
  } else {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &ServiceWindowProc;
    window_class.lpszClassName = kWindowClass;
    RegisterClass(&window_class);
    CreateWindow(kWindowClass, u"RIZARA", kServiceWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);

    // Both monitors must exist before the Platform, whose constructor registers with them.
    service.pdp = std::make_unique<PDPMonitor>(service.ril.get());
    service.nw = std::make_unique<NWMonitor>(service.ril.get());
    service.platform = std::make_unique<Platform>(service.services, service.isim.get(),
                                                  service.ril.get(), service.pdp.get(),
                                                  service.nw.get());
    SetWrapperContext(WrapperContext{service.platform.get(), service.system.get(),
                                     service.config.get()});
    ovx_port_set_pltfm_hooks(ovx_pltfm_hooks_st{&ovx_port_pltfm_get_host_ip,
                                                &ovx_port_pltfm_set_wakeup_time});
    ovx_es_set_media_manager_dll(u"\\Windows\\Mediaflow.dll");

    // The manager is created last, since its context points at objects built above. It gets the
    // engine's entry as a plain function pointer.
    ManagerContext context;
    context.services = service.services;
    context.ril = service.ril.get();
    context.system = service.system.get();
    context.pdp_monitor = service.pdp.get();
    context.nw_monitor = service.nw.get();
    context.engine_body = &EngineBody;
    auto manager = std::make_unique<IMSManager>(context);

    MSG msg;
    // GetMessage returns 0 for WM_QUIT and -1 for an error. Testing for more than 0 ends the loop
    // on both, where a plain truth test would spin on the error.
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    // The manager goes while the wrapper context and the objects behind it are still valid. The
    // context is then emptied so that it does not keep pointers to objects that die with the
    // service.
    manager.reset();
    SetWrapperContext(WrapperContext{});
  }
  if (LogEnabled()) ServiceLog::Instance().Close();
  // Cleared before the local service goes out of scope, so that the window procedure cannot reach
  // a destroyed object.
  g_service = nullptr;
  if (instance) CloseHandle(instance);
  return code;
}
