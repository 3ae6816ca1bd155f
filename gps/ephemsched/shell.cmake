# ephemsched_shell: the shell's archives for Ephemsched.dll. The services host hands its modules
# the host layer (devices_export_host) but not the shell, so the module carries the shell's
# notifications and CeRunAppAtTime itself, with the drawing, menu and resource parts they sit
# beside; kernel, windows and registry stay those of svchost. The archives are linked by file:
# their CMake targets would bring a second host layer into the module.
find_package(PNG REQUIRED)
find_package(Freetype REQUIRED)
set(ephemsched_shell_archives platform_shell platform_ui_dialog platform_ui_menu platform_ui_resources
  platform_ui_gdi platform_ui_format)
set(ephemsched_shell_files)
foreach(archive IN LISTS ephemsched_shell_archives)
  list(APPEND ephemsched_shell_files $<TARGET_FILE:${archive}>)
endforeach()
list(JOIN ephemsched_shell_files "," ephemsched_shell_joined)
add_library(ephemsched_shell INTERFACE)
target_link_options(ephemsched_shell INTERFACE "LINKER:--start-group,${ephemsched_shell_joined},--end-group")
# The shell's connection entries name the connection manager's keys: the module carries it (with
# the RIL proxy it dials through) as objects, listed with the module's own sources.
target_link_libraries(ephemsched_shell INTERFACE PNG::PNG Freetype::Freetype)
