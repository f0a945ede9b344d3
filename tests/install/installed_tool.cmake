# Installs the build into a fresh DESTDIR, as a package is made, and runs the installed kvtconv
# there: it must find the module and the platform through its RUNPATH alone, and the manual page
# must be in place.
#   cmake -DBINARY_DIR=<build> -DWORK_DIR=<scratch folder> -DEXAMPLE=<a KVT text> -DMAIL=<a message>
#         [-DPRIVATE_LIBDIR=<the build's KVT_PRIVATE_LIBDIR>] [-DUNIT_DIR=<its KVT_SYSTEMD_UNIT_DIR>]
#         -P installed_tool.cmake
set(prefix /usr)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}
                        ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

include(GNUInstallDirs)
set(root ${WORK_DIR}${prefix})
if(NOT PRIVATE_LIBDIR)
  set(PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
if(NOT UNIT_DIR)
  set(UNIT_DIR lib/systemd/system)
endif()
if(IS_ABSOLUTE ${UNIT_DIR})
  set(unit_file ${WORK_DIR}${UNIT_DIR}/kvtgate.service)
else()
  set(unit_file ${root}/${UNIT_DIR}/kvtgate.service)
endif()
foreach(file ${CMAKE_INSTALL_BINDIR}/kvtconv
             ${PRIVATE_LIBDIR}/libkalvero_conversion.so
             ${PRIVATE_LIBDIR}/libvelto_platform.so
             ${PRIVATE_LIBDIR}/kvtconv/kvtconv-ics.so
             ${PRIVATE_LIBDIR}/kvtconv/kvtconv-route.so
             ${CMAKE_INSTALL_INCLUDEDIR}/kalvero_conversion/entry_points.h
             ${CMAKE_INSTALL_MANDIR}/man1/kvtconv.1)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# No library path from the environment: the installed files must find each other on their own.
set(tool ${root}/${CMAKE_INSTALL_BINDIR}/kvtconv)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${tool} --version
                RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT version MATCHES "^kvtconv [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installed kvtconv --version: status ${status}\n${version}${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                        ${tool} to-notice --time-zone Europe/Berlin ${EXAMPLE}
                RESULT_VARIABLE status OUTPUT_VARIABLE notice ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT notice MATCHES "\"NoticeType\"")
  message(FATAL_ERROR "installed kvtconv to-notice: status ${status}\n${errors}")
endif()

find_program(READELF readelf REQUIRED)
# to-ics and route find their libraries in the tool's library folder; the tool itself needs neither
# the bridge's libraries nor the mail libraries.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                        ${tool} to-ics --time-zone Europe/Berlin --state ${WORK_DIR}/bridge.sqlite
                        ${EXAMPLE}
                RESULT_VARIABLE status OUTPUT_VARIABLE ics ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT ics MATCHES "BEGIN:VCALENDAR")
  message(FATAL_ERROR "installed kvtconv to-ics: status ${status}\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                        ${tool} route --state ${WORK_DIR}/bridge.sqlite --sender a@example.org
                        --recipient b@example.org ${MAIL}
                RESULT_VARIABLE status OUTPUT_VARIABLE routed ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT routed MATCHES "\"deliveries\"")
  message(FATAL_ERROR "installed kvtconv route: status ${status}\n${errors}")
endif()
execute_process(COMMAND ${READELF} -d ${tool} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "libgmime|libglib|libgpgme|libical|libicu|libsqlite")
  message(FATAL_ERROR "kvtconv itself needs the bridge's or the mail libraries:\n${dynamic}")
endif()

# The unit starts the daemon where this install put it, whatever prefix the build was configured
# with.
file(READ ${unit_file} unit)
if(NOT unit MATCHES "\nExecStart=${prefix}/${CMAKE_INSTALL_SBINDIR}/kvtgate "
   OR NOT EXISTS ${root}/${CMAKE_INSTALL_SBINDIR}/kvtgate)
  message(FATAL_ERROR "the unit does not start the installed kvtgate:\n${unit}")
endif()

# Their search path is relative to where they stand, not the build tree's.
foreach(file ${CMAKE_INSTALL_BINDIR}/kvtconv ${PRIVATE_LIBDIR}/libkalvero_conversion.so
             ${PRIVATE_LIBDIR}/kvtconv/kvtconv-ics.so
             ${PRIVATE_LIBDIR}/kvtconv/kvtconv-route.so
             ${CMAKE_INSTALL_SBINDIR}/kvtgate)
  execute_process(COMMAND ${READELF} -d ${root}/${file} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "\\((RPATH|RUNPATH)\\)[^\n]*" path "${dynamic}")
  if(NOT path MATCHES "\\$ORIGIN" OR path MATCHES "${BINARY_DIR}")
    message(FATAL_ERROR "${file}: search path '${path}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
