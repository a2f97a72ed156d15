# Writes the configuration source of a launcher that trusts a release key kept in the build tree (made once,
# on the first build): the given configuration with that key's public half, so the whole-road test and the
# demo can publish releases their launcher accepts. vl_keyed_config (CMakeLists.txt) runs it.
#   cmake -DPUBLISH=... -DKEY=... -DCONFIG=... -DTEMPLATE=... -DOUT=... -P keyed_config.cmake
if(EXISTS "${KEY}")
  execute_process(COMMAND "${PUBLISH}" pubkey "${KEY}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
else()
  execute_process(COMMAND "${PUBLISH}" keygen "${KEY}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vl-publish could not make or read ${KEY}")
endif()
string(REGEX REPLACE "\n.*" "" VL_PUBLIC_KEY "${out}")
set(VL_GAME_TOKEN "VLM7Q2K9XA")
file(READ "${CONFIG}" text)
string(CONFIGURE "${text}" VL_CONFIG_TEXT @ONLY)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
