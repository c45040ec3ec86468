# Included by the install script: installs the service unit and its
# settings file for the prefix of this installation, CMAKE_INSTALL_PREFIX
# (/usr for the package). The contrib unit names the /usr and /etc paths;
# another prefix gets them rewritten. Variables: zx_source, zx_bindir,
# zx_datadir (relative to the prefix), zx_work (a scratch directory).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zx_unitdir "/lib/systemd/system")
  set(zx_sysconfdir "/etc")
else()
  set(zx_unitdir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  set(zx_sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()

file(READ "${zx_source}/zavrik-exporter.service" zx_unit)
string(REPLACE "/usr/bin/" "${CMAKE_INSTALL_PREFIX}/${zx_bindir}/" zx_unit "${zx_unit}")
string(REPLACE "/usr/share/" "${CMAKE_INSTALL_PREFIX}/${zx_datadir}/" zx_unit "${zx_unit}")
string(REPLACE "/etc/default/" "${zx_sysconfdir}/default/" zx_unit "${zx_unit}")
string(REPLACE "/etc/zavrik-exporter" "${zx_sysconfdir}/zavrik-exporter" zx_unit "${zx_unit}")
file(READ "${zx_source}/zavrik-exporter.default" zx_settings)
string(REPLACE "/usr/share/" "${CMAKE_INSTALL_PREFIX}/${zx_datadir}/" zx_settings "${zx_settings}")
string(REPLACE "/etc/default/" "${zx_sysconfdir}/default/" zx_settings "${zx_settings}")
string(REPLACE "/etc/zavrik-exporter" "${zx_sysconfdir}/zavrik-exporter" zx_settings "${zx_settings}")

file(MAKE_DIRECTORY "${zx_work}")
file(WRITE "${zx_work}/zavrik-exporter.service" "${zx_unit}")
file(WRITE "${zx_work}/zavrik-exporter" "${zx_settings}")
file(INSTALL "${zx_work}/zavrik-exporter.service" DESTINATION "${zx_unitdir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The package ships the settings text as a template; its postinst makes
# /etc/default/zavrik-exporter from it once (mode 0600) and never replaces
# it, so that no upgrade asks about an edited file.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(RENAME "${zx_work}/zavrik-exporter" "${zx_work}/zavrik-exporter.default")
  file(INSTALL "${zx_work}/zavrik-exporter.default" DESTINATION "${CMAKE_INSTALL_PREFIX}/${zx_datadir}/zavrik-exporter"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Readable by root alone, as it may hold secrets. An edited copy from an
# earlier installation is kept.
elseif(EXISTS "$ENV{DESTDIR}${zx_sysconfdir}/default/zavrik-exporter")
  message(STATUS "Keeping: $ENV{DESTDIR}${zx_sysconfdir}/default/zavrik-exporter")
else()
  file(INSTALL "${zx_work}/zavrik-exporter" DESTINATION "${zx_sysconfdir}/default"
       PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
