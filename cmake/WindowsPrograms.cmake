# Windows programs shipped beside the launcher or published in test releases (the game's stand-in client, the
# starter that runs a Windows client under Wine). They are cross-built with MinGW-w64 by a custom command,
# not as targets of this build's own toolchain, and land in <build>/bin with the ".exe" suffix.
#
#   vl_add_windows_program(NAME SOURCES src... [HEADERS h...] [LIBS lib...] [GUI] [OUTPUT file-name])
#
# OUTPUT names the program when the target's name is taken by a Linux build of the same tool; HEADERS are
# included files whose change rebuilds it.
#
# Without MinGW-w64 on the machine nothing is built and VL_HAVE_MINGW is OFF; scripts/install-deps.sh installs it.

find_program(VL_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(VL_MINGW_CXX)
  set(VL_HAVE_MINGW ON)
else()
  set(VL_HAVE_MINGW OFF)
endif()

function(vl_add_windows_program name)
  cmake_parse_arguments(W "GUI" "OUTPUT" "SOURCES;LIBS;HEADERS" ${ARGN})
  if(NOT VL_HAVE_MINGW)
    return()
  endif()
  set(file "${name}")
  if(W_OUTPUT)
    set(file "${W_OUTPUT}")
  endif()
  set(out "${CMAKE_BINARY_DIR}/bin/${file}.exe")
  set(srcs "")
  foreach(s ${W_SOURCES})
    if(IS_ABSOLUTE "${s}")
      list(APPEND srcs "${s}")
    else()
      list(APPEND srcs "${CMAKE_CURRENT_SOURCE_DIR}/${s}")
    endif()
  endforeach()
  set(subsystem -mconsole)
  if(W_GUI)
    set(subsystem -mwindows)
  endif()
  set(libs "")
  foreach(l ${W_LIBS})
    list(APPEND libs "-l${l}")
  endforeach()
  # Each source is compiled on its own, through the build's compiler launcher (ccache where the build uses
  # it), so a rebuild or another build folder compiles nothing unchanged; then the program is linked.
  # Static runtime: the program needs no MinGW DLL beside it in a Wine prefix. The target depends on a stamp,
  # not on the program: CMake reads a dependency "<tool>.exe" as the Linux target <tool>'s own file.
  set(objs "")
  foreach(s ${srcs})
    get_filename_component(stem "${s}" NAME_WE)
    set(obj "${CMAKE_CURRENT_BINARY_DIR}/${file}.exe.${stem}.o")
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} "${VL_MINGW_CXX}" -std=c++20 -O2 -Wall -Wextra -municode -c "${s}"
              -o "${obj}"
      DEPENDS "${s}" ${W_HEADERS}
      COMMENT "Cross-compiling ${stem} for ${file}.exe"
      VERBATIM)
    list(APPEND objs "${obj}")
  endforeach()
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${file}.exe.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/bin"
    COMMAND "${VL_MINGW_CXX}" -municode ${subsystem} -static -s -o "${out}" ${objs} ${libs}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${objs}
    COMMENT "Cross-linking ${file}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${stamp}")
endfunction()
