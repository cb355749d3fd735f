# What goes on the board. `cmake --install <build> --prefix <staging>` lays out the tree
# that is unpacked at / on the board (scripts/release makes the tarball of it):
#   home/app/                 working directory: mxswitch, images/, help/, mxswitch-run,
#                             README.md (how to install the tree on a board)
#   home/app/config/, home/app/data/   the stores' folders (they do not create them)
#   etc/init.d/S90mxswitch    start script for the board's init; S91mxweb and S92mxbridge
#                             start the web interface and the MQTT bridge beside it
# The folders of the stores are shipped empty, so unpacking a new release over an old
# one keeps the unit's settings, captions and scenes.

# Without an explicit prefix the install goes into the build folder, never into the
# PC's own /home/app or /etc.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/stage CACHE PATH "Staging folder of the board tree" FORCE)
endif()

set(MX_BOARD_APP_DIR home/app)

install(TARGETS mxswitch RUNTIME DESTINATION ${MX_BOARD_APP_DIR})
# Programs that run on the board beside the unit.
foreach(t mxpasswd mxconfigure mxweb mxbridge)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${MX_BOARD_APP_DIR})
  endif()
endforeach()

# The generated picture set and help pages, from beside the executable.
install(DIRECTORY ${MX_DATA_DIR}/images ${MX_DATA_DIR}/help
  DESTINATION ${MX_BOARD_APP_DIR} OPTIONAL)
# The font the pages are drawn in, with its licence (tools/fonts).
install(DIRECTORY ${MX_DATA_DIR}/fonts DESTINATION ${MX_BOARD_APP_DIR})
# The web interface's page, beside mxweb (without the build's copy marker).
install(DIRECTORY ${MX_DATA_DIR}/web DESTINATION ${MX_BOARD_APP_DIR} OPTIONAL PATTERN .copied EXCLUDE)

install(DIRECTORY DESTINATION ${MX_BOARD_APP_DIR}/config)
install(DIRECTORY DESTINATION ${MX_BOARD_APP_DIR}/data)

install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/../packaging/mxswitch-run DESTINATION ${MX_BOARD_APP_DIR})
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/../packaging/S90mxswitch DESTINATION etc/init.d)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/../packaging/S91mxweb DESTINATION etc/init.d)
if(TARGET mxbridge)
  install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/../packaging/S92mxbridge DESTINATION etc/init.d)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/README.md DESTINATION ${MX_BOARD_APP_DIR})

# Everything the install step takes from the build (a partial build for the board,
# such as the CI's, builds this instead of all).
add_custom_target(mxboard)
add_dependencies(mxboard mxswitch)
foreach(t mxpasswd mxconfigure mxweb mxbridge mxwebpage mximages mxhelp mxfonts mxqemufix)
  if(TARGET ${t})
    add_dependencies(mxboard ${t})
  endif()
endforeach()

# The cross build runs its build-time generators from a host build of this tree;
# there this target builds every program defined under tools/ and nothing else.
function(mx_collect_tools dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  foreach(d ${subdirs})
    mx_collect_tools(${d} sub)
    list(APPEND found ${sub})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
add_custom_target(mxhosttools)
mx_collect_tools(${CMAKE_SOURCE_DIR}/tools MX_HOST_TOOL_LIST)
if(MX_HOST_TOOL_LIST)
  add_dependencies(mxhosttools ${MX_HOST_TOOL_LIST})
endif()
